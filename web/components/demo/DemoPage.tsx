'use client';

import Link from 'next/link';
import { useEffect, useReducer } from 'react';
import { ArrowRight, Sparkles } from 'lucide-react';
import { Navbar } from '@/components/Navbar';
import { Badge } from '@/components/ui/badge';
import { consoleButtonClasses } from '@/components/ui/button-classes';
import { DemoErrorBoundary } from './DemoErrorBoundary';
import { DemoPanel } from './DemoPanel';
import { INITIAL_DEMO, demoReducer } from './demo-state';
import { TICK_MS } from './script';

export function DemoPage() {
  // The run lives here, outside the error boundary, so "Reload Simulation" keeps it.
  const [state, dispatch] = useReducer(demoReducer, INITIAL_DEMO);

  useEffect(() => {
    if (!state.running) return;
    const timer = setInterval(() => dispatch({ type: 'tick' }), TICK_MS);
    return () => clearInterval(timer);
  }, [state.running]);

  return (
    <>
      <Navbar variant="landing" />
      <main className="pt-28 pb-20 px-6">
        <section className="text-center max-w-3xl mx-auto mb-12 space-y-4">
          <Badge variant="info" className="inline-flex items-center gap-1.5">
            <Sparkles size={12} aria-hidden="true" />
            Live Demo Environment
          </Badge>
          <h1 className="text-4xl md:text-5xl font-bold text-white font-display">See MORV in Action</h1>
          <p className="text-lg text-white/60">Watch the reconciliation engine process sample data in real-time.</p>
          <p className="text-sm text-white/40">(This is a simulation. No files are uploaded.)</p>
        </section>
        <div className="max-w-[72rem] mx-auto" data-testid="demo-panel">
          <DemoErrorBoundary>
            <DemoPanel state={state} dispatch={dispatch} />
          </DemoErrorBoundary>
        </div>
        <section className="text-center mt-16 space-y-5" data-testid="demo-cta">
          <h2 className="text-2xl font-semibold text-white">Ready to run this on your own files?</h2>
          <div className="flex flex-wrap justify-center gap-3">
            <Link href="/login?mode=signup" className={consoleButtonClasses('primary', 'lg')}>
              Get Started
              <ArrowRight size={16} aria-hidden="true" />
            </Link>
            <Link href="/login" className={consoleButtonClasses('ghost', 'lg')}>
              Access Dashboard
            </Link>
          </div>
        </section>
      </main>
    </>
  );
}

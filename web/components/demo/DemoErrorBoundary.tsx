'use client';

import { Component, type ErrorInfo, type ReactNode } from 'react';
import { AlertTriangle } from 'lucide-react';
import { Button } from '@/components/ui/button';

interface State {
  error: Error | null;
}

export class DemoErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: Error): State {
    return { error };
  }

  componentDidCatch(error: Error, info: ErrorInfo) {
    console.error('Demo Crash:', error, info.componentStack);
  }

  render() {
    if (!this.state.error) return this.props.children;
    return (
      <div className="flex flex-col items-center justify-center text-center gap-4 p-10 border border-white/[0.08] rounded-xl" role="alert">
        <span className="w-12 h-12 flex items-center justify-center rounded-lg bg-crimson-500/10 border border-crimson-500/20">
          <AlertTriangle className="w-6 h-6 text-crimson-400" aria-hidden="true" />
        </span>
        <h2 className="text-lg font-semibold text-white">Demo Temporarily Unavailable</h2>
        <p className="text-sm text-white/50 max-w-md">
          The simulation engine encountered an unexpected state. This has been logged for our engineering team.
        </p>
        <Button variant="secondary" onClick={() => this.setState({ error: null })}>
          Reload Simulation
        </Button>
      </div>
    );
  }
}

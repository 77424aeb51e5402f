import type { Metadata } from 'next';
import Link from 'next/link';
import { ArrowRight, Code, Download, Layers, Rocket, type LucideIcon } from 'lucide-react';
import { Badge } from '@/components/ui/badge';
import { consoleButtonClasses } from '@/components/ui/button-classes';
import { Box } from '@/components/docs/Prose';
import { HighPerformanceBox } from '@/components/docs/DocsPage';

export const metadata: Metadata = {
  title: { absolute: 'Documentation | MORV' },
  description: 'How MORV reconciles data rooms against ledgers: quick start, matching pipeline, API, certificate and security.',
};

const CARDS: ReadonlyArray<{ title: string; text: string; href: string; icon: LucideIcon }> = [
  { title: 'Quickstart', text: 'Get up and running in under 5 minutes.', href: '/docs/quickstart', icon: Rocket },
  { title: 'Matching Pipeline', text: 'How the 5-pass deterministic matching engine works.', href: '/docs/assay', icon: Layers },
  { title: 'API Reference', text: 'Endpoints, payloads, and SSE events.', href: '/docs/api', icon: Code },
  { title: 'Installation', text: 'Run MORV as a native app with GPU acceleration.', href: '/docs/installation', icon: Download },
];

export default function DocsOverview() {
  return (
    <article className="max-w-3xl">
      <header className="mb-10">
        <Badge variant="muted" className="mb-4">
          Documentation
        </Badge>
        <h1 className="text-4xl font-bold text-white mb-4">MORV Documentation</h1>
        <p className="text-lg text-white/60">
          Everything you need to reconcile a virtual data room against your ledger with the Veracity Engine.
        </p>
      </header>
      <div className="grid sm:grid-cols-2 gap-4 mb-12">
        {CARDS.map(({ title, text, href, icon: Icon }) => (
          <Link key={href} href={href} className="card block hover:border-accent/40 transition-colors">
            <div className="w-10 h-10 mb-4 flex items-center justify-center rounded-lg bg-accent/10">
              <Icon size={18} className="text-accent" aria-hidden="true" />
            </div>
            <h2 className="text-white font-semibold mb-1">{title}</h2>
            <p className="text-sm text-white/50">{text}</p>
          </Link>
        ))}
      </div>
      <section className="mb-12">
        <h2 className="text-2xl font-semibold mb-4">Key Concepts</h2>
        <div className="space-y-4">
          <Box title="The Veracity Engine">
            <p>The deterministic reconciliation engine at the heart of MORV. It runs on your device, so your files stay with you.</p>
          </Box>
          <Box title="5-Pass Matching Pipeline">
            <p>Anchor → Fuzzy → Semantic → Float → Redline: each pass takes the matches it is sure of and hands the rest on.</p>
          </Box>
          <Box title="Audit Certificate">
            <p>Every run ends with a certificate that records the dataset hash, the thresholds and the results.</p>
          </Box>
        </div>
      </section>
      <HighPerformanceBox />
      <div className="rounded-xl p-8 border border-white/[0.08] bg-white/[0.02] text-center">
        <h2 className="text-xl font-semibold text-white mb-4">Ready to start?</h2>
        <Link href="/docs/quickstart" className={consoleButtonClasses('primary', 'md')}>
          Get Started
          <ArrowRight size={14} aria-hidden="true" />
        </Link>
      </div>
    </article>
  );
}

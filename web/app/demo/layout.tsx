import type { Metadata } from 'next';
import type { ReactNode } from 'react';
import { DEFAULT_OPEN_GRAPH } from '@/lib/site-metadata';

export const metadata: Metadata = {
  title: { absolute: 'Live Demo | MORV' },
  description:
    "Try MORV's 5-pass reconciliation engine in a live sandbox. Upload sample PDFs and CSVs to see deterministic matching, discrepancy detection, and audit certificates in action.",
  openGraph: {
    ...DEFAULT_OPEN_GRAPH,
    title: 'MORV Live Demo — Try the Reconciliation Engine',
    description: 'Interactive sandbox: upload sample data, watch the 5-pass assay, and explore audit-ready results.',
  },
};

// The banner stays at the top of the page and the navigation bar below it, in a browser (where
// the bar is fixed) and in the window (where both stick to the top of the page's scroller). The
// tint is the accent at 10 % over the void, opaque so that the page scrolling under it stays hidden.
export default function DemoLayout({ children }: { children: ReactNode }) {
  return (
    <div className="[--navbar-offset:1.75rem]">
      <div
        data-testid="demo-banner"
        className="sticky top-0 z-[60] h-7 flex items-center justify-center w-full text-[10px] font-mono tracking-wider text-accent bg-[#0c111e]"
      >
        DEMO MODE — SANDBOX ENVIRONMENT
      </div>
      {children}
    </div>
  );
}

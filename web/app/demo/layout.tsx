import type { Metadata } from 'next';
import type { ReactNode } from 'react';

export const metadata: Metadata = {
  title: { absolute: 'Live Demo | MORV' },
  description:
    "Try MORV's 5-pass reconciliation engine in a live sandbox. Upload sample PDFs and CSVs to see deterministic matching, discrepancy detection, and audit certificates in action.",
  openGraph: {
    title: 'MORV Live Demo — Try the Reconciliation Engine',
    description: 'Interactive sandbox: upload sample data, watch the 5-pass assay, and explore audit-ready results.',
  },
};

export default function DemoLayout({ children }: { children: ReactNode }) {
  return (
    <>
      <div className="w-full py-1.5 text-center text-[10px] font-mono tracking-wider text-accent bg-accent/10 relative z-[60]">
        DEMO MODE — SANDBOX ENVIRONMENT
      </div>
      {children}
    </>
  );
}

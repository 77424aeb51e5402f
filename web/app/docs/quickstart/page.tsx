import type { Metadata } from 'next';
import Link from 'next/link';
import type { ReactNode } from 'react';
import { ChevronRight } from 'lucide-react';
import { DocsPage, HighPerformanceBox } from '@/components/docs/DocsPage';
import { Callout, DocsSection } from '@/components/docs/Prose';
import { generateTOC } from '@/components/docs/toc';

export const metadata: Metadata = {
  title: 'Quickstart Guide',
  description: 'Run your first MORV reconciliation in a few minutes.',
};

const TOC = generateTOC([
  { id: 'overview', text: 'Overview', level: 2 },
  { id: 'start-processing', text: 'Start Processing', level: 2 },
  { id: 'upload-data', text: 'Upload Your Ledger', level: 2 },
  { id: 'review-results', text: 'Review Results', level: 2 },
  { id: 'next-steps', text: 'Next Steps', level: 2 },
]);

function Step({ n, title, children }: { n: number; title: string; children: ReactNode }) {
  return (
    <div className="flex gap-4">
      <span className="w-8 h-8 flex-shrink-0 rounded-full bg-accent/10 border border-accent/30 text-accent flex items-center justify-center text-sm font-semibold">
        {n}
      </span>
      <div>
        <h3 className="text-white font-semibold mb-1">{title}</h3>
        <div className="text-sm text-white/60 space-y-2">{children}</div>
      </div>
    </div>
  );
}

const FIGURES = ['Source Lines', 'Target Lines', 'Matches Found', 'Processing Time'];
const NEXT = [
  { text: 'How the Matching Pipeline Works', href: '/docs/assay' },
  { text: 'Review Security Model', href: '/docs/security' },
  { text: 'Learn About Audit Certificates', href: '/docs/certificate' },
];

export default function QuickstartPage() {
  return (
    <DocsPage
      breadcrumb="Quickstart"
      badge="3 min read"
      badgeVariant="info"
      title="Quickstart"
      displayFont
      intro="Connect a data room, add your ledger and run your first audit."
      toc={TOC}
    >
      <DocsSection id="overview" title="Overview">
        <p>A MORV audit compares the documents of a virtual data room with the lines of your ledger.</p>
        <Callout type="note">
          You need OAuth access to a Box or Dropbox data room and a local ledger as a CSV or Excel file.
        </Callout>
        <HighPerformanceBox />
      </DocsSection>
      <DocsSection id="start-processing" title="Start Processing">
        <Step n={1} title="Navigate to Evidence Ingest">
          <p>
            Open{' '}
            <Link href="/app/dashboard/vdr-audit" className="text-accent hover:underline">
              Evidence Ingest
            </Link>{' '}
            from the dashboard.
          </p>
        </Step>
        <Step n={2} title="Connect Your VDR">
          <p>
            Choose <strong className="text-white">Connect Box</strong> or <strong className="text-white">Connect Dropbox</strong> and grant
            read access.
          </p>
        </Step>
      </DocsSection>
      <DocsSection id="upload-data" title="Upload Your Ledger">
        <Step n={3} title="Upload Your Local Ledger">
          <p>
            <strong className="text-white">CSV / TXT / TSV</strong>: any delimiter-separated transaction file.{' '}
            <strong className="text-white">Excel (.xlsx)</strong>: the first sheet is used. Date, amount and description columns are
            detected for you.
          </p>
        </Step>
        <Step n={4} title="Run the Audit">
          <p>
            Press <strong className="text-white">Start Audit</strong>; results stream in as they are found.
          </p>
        </Step>
      </DocsSection>
      <DocsSection id="review-results" title="Review Results">
        <div className="grid grid-cols-2 gap-3">
          {FIGURES.map((figure) => (
            <div key={figure} className="rounded-lg p-4 border border-white/[0.08] bg-white/[0.02] text-sm text-white">
              {figure}
            </div>
          ))}
        </div>
        <p>
          When you are done, use <strong className="text-white">Export Audit Log</strong> to keep the record.
        </p>
      </DocsSection>
      <DocsSection id="next-steps" title="Next Steps">
        <div className="space-y-2">
          {NEXT.map((link) => (
            <Link
              key={link.href}
              href={link.href}
              className="flex items-center justify-between rounded-lg p-4 border border-white/[0.08] hover:border-accent/40 text-white"
            >
              {link.text}
              <ChevronRight size={16} aria-hidden="true" />
            </Link>
          ))}
        </div>
      </DocsSection>
    </DocsPage>
  );
}

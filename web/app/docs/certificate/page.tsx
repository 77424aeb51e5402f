import type { Metadata } from 'next';
import { CheckCircle2 } from 'lucide-react';
import { DocsPage } from '@/components/docs/DocsPage';
import { CodeBlock } from '@/components/docs/CodeBlock';
import { Box, DocsSection } from '@/components/docs/Prose';
import { generateTOC } from '@/components/docs/toc';

export const metadata: Metadata = {
  title: 'Audit Certificate',
  description: 'What the MORV audit certificate records and how to verify it.',
};

const TOC = generateTOC([
  { id: 'what-is-certificate', text: 'What is an Audit Certificate?', level: 2 },
  { id: 'contents', text: 'Certificate Contents', level: 2 },
  { id: 'verification', text: 'Verification', level: 2 },
  { id: 'why-it-matters', text: 'Why It Matters', level: 2 },
  { id: 'export', text: 'Export Options', level: 2 },
]);

const CONFIG = `
similarity_threshold: 0.85
date_tolerance_days: 3
semantic_threshold: 0.85
`;

const STEPS = [
  'Compute the SHA-256 digest of the input files.',
  "Compare it with the certificate's dataset hash.",
  'Re-run the audit with the same files and thresholds.',
  'Compare the match counts and the discrepancy lists.',
];

export default function CertificatePage() {
  return (
    <DocsPage
      breadcrumb="Certificate"
      badge={
        <>
          <CheckCircle2 size={12} aria-hidden="true" />
          Audit-Ready
        </>
      }
      badgeVariant="success"
      title="Audit Certificate"
      intro="The record that every reconciliation leaves behind."
      toc={TOC}
    >
      <DocsSection id="what-is-certificate" title="What is an Audit Certificate?">
        <p>A structured document produced at the end of every reconciliation: the official record for sign-off.</p>
      </DocsSection>
      <DocsSection id="contents" title="Certificate Contents">
        <Box title="Dataset Hash">
          <p>The SHA-256 digest of the combined input files.</p>
          <p className="font-mono text-xs text-accent break-all">e3b0c44298fc1c149afbf4c8996fb924...</p>
        </Box>
        <Box title="Thresholds & Configuration">
          <CodeBlock filename="config">{CONFIG}</CodeBlock>
        </Box>
        <Box title="Summary Statistics">
          <dl className="grid grid-cols-2 gap-2 font-mono text-sm">
            <dt>Total PDF Rows:</dt>
            <dd className="text-white">127</dd>
            <dt>Total Ledger Rows:</dt>
            <dd className="text-white">134</dd>
            <dt>Matched:</dt>
            <dd className="text-signal-400">119 (93.7%)</dd>
            <dt>Discrepancies:</dt>
            <dd className="text-amber-400">12</dd>
          </dl>
        </Box>
        <Box title="Timestamp">
          <p>The completion time in ISO 8601.</p>
          <p className="font-mono text-xs text-white">2024-01-04T18:30:00.000Z</p>
        </Box>
      </DocsSection>
      <DocsSection id="verification" title="Verification">
        <ol className="space-y-2">
          {STEPS.map((step, index) => (
            <li key={step} className="flex gap-3">
              <span className="w-6 h-6 flex-shrink-0 rounded-full bg-accent/10 text-accent text-xs flex items-center justify-center">
                {index + 1}
              </span>
              {step}
            </li>
          ))}
        </ol>
        <p>
          <strong className="text-white">Reproducibility Promise:</strong> the same files and thresholds always give the same certificate.
        </p>
      </DocsSection>
      <DocsSection id="why-it-matters" title="Why It Matters">
        <div className="grid sm:grid-cols-2 gap-3">
          <Box title="Audit Trail"><p>Every decision links back to its evidence.</p></Box>
          <Box title="Regulatory Compliance"><p>Supports the record keeping that SOX and MiFID II expect.</p></Box>
          <Box title="Dispute Resolution"><p>Settle disagreements with a reproducible record.</p></Box>
          <Box title="Process Improvement"><p>Recurring discrepancies show where the process leaks.</p></Box>
        </div>
      </DocsSection>
      <DocsSection id="export" title="Boardroom Ready Reporting">
        <p>Results export as a multi-tab Excel workbook.</p>
        <div className="grid sm:grid-cols-2 gap-3">
          <Box title="Tab 1: Certification">
            <p>
              The audit&apos;s hash, the timestamp and the status: <span className="text-signal-400 font-mono">PASS</span> or{' '}
              <span className="text-amber-400 font-mono">ATTENTION REQUIRED</span>.
            </p>
          </Box>
          <Box title="Tab 2: Executive Summary"><p>The figures at a glance.</p></Box>
          <Box title="Tab 3: Discrepancies"><p>Every flagged item with its type.</p></Box>
          <Box title="Tab 4: Matched Ledger"><p>Every match with its pass and confidence.</p></Box>
        </div>
      </DocsSection>
    </DocsPage>
  );
}

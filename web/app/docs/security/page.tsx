import type { Metadata } from 'next';
import { Shield } from 'lucide-react';
import { Badge } from '@/components/ui/badge';
import { DocsPage } from '@/components/docs/DocsPage';
import { Box, DocsSection } from '@/components/docs/Prose';
import { generateTOC } from '@/components/docs/toc';

export const metadata: Metadata = {
  title: 'Security Architecture',
  description: 'How MORV keeps your files on your device and its results reproducible.',
};

const TOC = generateTOC([
  { id: 'overview', text: 'Overview', level: 2 },
  { id: 'data-handling', text: 'Data Handling', level: 2 },
  { id: 'deterministic-logic', text: 'Deterministic Logic', level: 2 },
  { id: 'ml-transparency', text: 'ML Transparency', level: 2 },
  { id: 'auditability', text: 'Auditability', level: 2 },
  { id: 'deployment', text: 'Deployment Options', level: 2 },
]);

const AUDIT_ITEMS = ['File Hash', 'Threshold Configuration', 'Match Log', 'Discrepancy List', 'Timestamp'];

export default function SecurityPage() {
  return (
    <DocsPage
      breadcrumb="Security"
      badge={
        <>
          <Shield size={12} aria-hidden="true" />
          Bank-Grade
        </>
      }
      badgeVariant="success"
      title="Security & Privacy"
      intro="Your files stay on your device, and every result can be reproduced."
      toc={TOC}
    >
      <DocsSection id="overview" title="Overview">
        <div className="grid sm:grid-cols-2 gap-3">
          <Box title="Zero Persistence"><p>Files are read in memory and never stored by us.</p></Box>
          <Box title="Full Transparency"><p>Every match states the rule that made it.</p></Box>
          <Box title="Deterministic First"><p>Exact rules run before any model is asked.</p></Box>
          <Box title="No Model Training"><p>Your data never trains a model.</p></Box>
        </div>
      </DocsSection>
      <DocsSection id="data-handling" title="Data Handling">
        <Box title="In-Memory Processing"><p>Documents are parsed in the memory of your browser or desktop app.</p></Box>
        <Box title="No Data Retention"><p>Nothing is kept once the session ends, unless you export it.</p></Box>
        <Box title="Stateless Architecture"><p>No server holds your files between runs.</p></Box>
      </DocsSection>
      <DocsSection id="deterministic-logic" title="Deterministic Logic">
        <ul className="space-y-2">
          <li>The same inputs always give the same outputs.</li>
          <li>The rule-based passes 1 to 3 run first, with exact thresholds: 85% similarity and ±3 days.</li>
          <li>Machine learning only scores similarity; it never decides on its own.</li>
        </ul>
        <p>
          <strong className="text-white">Reproducibility Guarantee:</strong> re-running an audit reproduces its certificate.
        </p>
      </DocsSection>
      <DocsSection id="ml-transparency" title="ML Transparency">
        <Box title="Model Used"><p className="font-mono text-xs">sentence-transformers/all-MiniLM-L6-v2</p></Box>
        <Box title="No Training on Your Data"><p>The model is frozen; your data never changes it.</p></Box>
        <Box title="No Hallucinations"><p>The model scores similarity; it generates no text.</p></Box>
      </DocsSection>
      <DocsSection id="auditability" title="Auditability">
        <p>Every certificate carries:</p>
        <ul className="space-y-1">
          {AUDIT_ITEMS.map((item) => (
            <li key={item} className="flex gap-2">
              <span className="text-accent">•</span>
              {item}
            </li>
          ))}
        </ul>
      </DocsSection>
      <DocsSection id="deployment" title="Deployment Options">
        <div className="grid sm:grid-cols-2 gap-3">
          <Box
            title={
              <span className="flex items-center gap-2">
                Self-Hosted <Badge variant="success">Recommended</Badge>
              </span>
            }
          >
            <p>The whole system on your own infrastructure with Docker Compose, with no outside calls.</p>
          </Box>
          <Box title="On-Premise"><p>An air-gapped deployment for the strictest environments.</p></Box>
        </div>
      </DocsSection>
    </DocsPage>
  );
}

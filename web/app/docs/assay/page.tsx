import type { Metadata } from 'next';
import { Badge } from '@/components/ui/badge';
import { DocsPage } from '@/components/docs/DocsPage';
import { Box, DocsSection } from '@/components/docs/Prose';
import { generateTOC } from '@/components/docs/toc';

export const metadata: Metadata = {
  title: 'Matching Pipeline',
  description: 'The five passes of the MORV matching pipeline, from exact anchors to redline triage.',
};

const TOC = generateTOC([
  { id: 'overview', text: 'Overview', level: 2 },
  { id: 'pass-1', text: 'Pass 1: Anchor', level: 2 },
  { id: 'pass-2', text: 'Pass 2: High-Confidence Fuzzy', level: 2 },
  { id: 'pass-25', text: 'Pass 2.5: Semantic Match', level: 2 },
  { id: 'pass-3', text: 'Pass 3: Float', level: 2 },
  { id: 'pass-4', text: 'Pass 4: Redline', level: 2 },
  { id: 'discrepancy-types', text: 'Discrepancy Types', level: 2 },
  { id: 'confidence-scores', text: 'Confidence Scores', level: 2 },
]);

const PILLS = [
  ['Pass 1: Anchor', 'text-signal-400 bg-signal-500/10 border-signal-500/20'],
  ['Pass 2: Fuzzy', 'text-accent bg-accent/10 border-accent/20'],
  ['Pass 2.5: Semantic', 'text-terminal-400 bg-terminal-500/10 border-terminal-500/20'],
  ['Pass 3: Float', 'text-amber-400 bg-amber-500/10 border-amber-500/20'],
  ['Pass 4: Redline', 'text-crimson-400 bg-crimson-500/10 border-crimson-500/20'],
] as const;

const PASSES = [
  {
    id: 'pass-1',
    title: 'Pass 1: Anchor',
    criteria: ['Exact amount (to the cent)', 'Exact date', 'Exact description after normalisation'],
    range: '100%',
    text: 'Perfect identity matches form the unambiguous foundation of the audit.',
  },
  {
    id: 'pass-2',
    title: 'Pass 2: High-Confidence Fuzzy',
    criteria: ['Exact amount', 'Exact date', 'Description similarity ≥ 85% (Levenshtein ratio)'],
    range: '85–99%',
    text: 'Catches small variations in wording such as abbreviations and suffixes.',
  },
  {
    id: 'pass-25',
    title: 'Pass 2.5: Semantic Match',
    criteria: ['Exact amount', 'Exact date', 'Semantic embedding similarity ≥ 85%'],
    range: '85–99%',
    text: 'Matches descriptions that mean the same thing in different words.',
  },
  {
    id: 'pass-3',
    title: 'Pass 3: Float',
    criteria: ['Exact amount', 'Date within ±3 business days', 'Description similarity ≥ 70%'],
    range: '70–99%',
    text: 'Resolves timing differences from weekends, holidays and processing delays.',
  },
];

const KINDS = [
  ['Classification Errors', 'Same amount and date, description similarity below 40%.'],
  ['Amount Variance', 'Same date and description, different amounts.'],
  ['Timing Mismatch', 'Same amount and description, dates more than 3 days apart.'],
  ['Missing Entries', 'Present in one source with no candidate in the other.'],
];

const TYPES = [
  ['MISSING_ENTRY', 'error', 'A transaction in one source has no counterpart in the other.'],
  ['TIMING_MISMATCH', 'warning', 'Dates are more than 3 business days apart.'],
  ['AMOUNT_VARIANCE', 'error', 'The same transaction carries different amounts.'],
  ['CLASSIFICATION_ERROR', 'warning', 'The amounts and dates agree but the descriptions do not.'],
] as const;

const BANDS = [
  ['0.95 – 1.00', 'Very High', 'Anchor or near-exact matches', 'bg-signal-500'],
  ['0.85 – 0.94', 'High', 'Strong fuzzy or semantic matches', 'bg-accent'],
  ['0.70 – 0.84', 'Moderate', 'Float matches with date variance — warrant review', 'bg-amber-500'],
  ['< 0.70', 'Low', 'Flagged for auditor triage', 'bg-crimson-500'],
];

export default function AssayPage() {
  return (
    <DocsPage
      breadcrumb="Matching Pipeline"
      badge="Core Algorithm"
      badgeVariant="semantic"
      title="5-Pass Matching Pipeline"
      intro="How the Veracity Engine pairs documents with ledger lines, from certain to uncertain."
      toc={TOC}
    >
      <DocsSection id="overview" title="Overview">
        <p>
          The passes run one after another in order of decreasing certainty, and each pass removes its matches from the candidate pool.
          Deterministic rules run first; machine learning only helps with the edge cases.
        </p>
        <p>
          <strong className="text-white">Important:</strong> the outputs are technical records of a matching process, not audit opinions,
          and need review by a qualified professional.
        </p>
        <div className="flex flex-wrap gap-2">
          {PILLS.map(([label, look]) => (
            <span key={label} className={`px-3 py-1 rounded-full border text-xs font-mono ${look}`}>
              {label}
            </span>
          ))}
        </div>
      </DocsSection>
      {PASSES.map((pass) => (
        <DocsSection key={pass.id} id={pass.id} title={pass.title}>
          <Box title={`Confidence: ${pass.range}`}>
            <ul className="space-y-1">
              {pass.criteria.map((criterion) => (
                <li key={criterion} className="flex gap-2">
                  <span className="text-accent">•</span>
                  {criterion}
                </li>
              ))}
            </ul>
            <p>{pass.text}</p>
          </Box>
          {pass.id === 'pass-25' && (
            <p>
              <strong className="text-white">ML Note:</strong> the frozen model all-MiniLM-L6-v2 runs in your browser and produces similarity
              scores only.
            </p>
          )}
        </DocsSection>
      ))}
      <DocsSection id="pass-4" title="Pass 4: Redline">
        <p>The transactions left unmatched are sorted into four kinds for triage:</p>
        <div className="grid sm:grid-cols-2 gap-3">
          {KINDS.map(([title, text]) => (
            <Box key={title} title={title}>
              <p>{text}</p>
            </Box>
          ))}
        </div>
      </DocsSection>
      <DocsSection id="discrepancy-types" title="Discrepancy Types">
        <div className="grid sm:grid-cols-2 gap-3">
          {TYPES.map(([name, variant, text]) => (
            <div key={name} className="rounded-xl p-4 border border-white/[0.08]">
              <Badge variant={variant}>{name}</Badge>
              <p className="text-sm mt-2">{text}</p>
            </div>
          ))}
        </div>
        <p>
          <strong className="text-white">Auditor&apos;s Responsibility:</strong> every flagged item needs a human decision.
        </p>
      </DocsSection>
      <DocsSection id="confidence-scores" title="Confidence Scores">
        <p>Every match carries a score from 0.0 to 1.0.</p>
        <div className="space-y-3">
          {BANDS.map(([band, label, meaning, bar]) => (
            <div key={band} className="flex items-center gap-4">
              <span className={`w-1.5 h-10 rounded ${bar}`} aria-hidden="true" />
              <span className="w-28 font-mono text-sm text-white">{band}</span>
              <span className="w-24 text-sm text-white">{label}</span>
              <span className="text-sm">{meaning}</span>
            </div>
          ))}
        </div>
      </DocsSection>
    </DocsPage>
  );
}

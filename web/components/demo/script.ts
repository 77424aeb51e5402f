import { AlertTriangle, BrainCircuit, FileCheck, Scale, Search, ShieldCheck, Terminal, type LucideIcon } from 'lucide-react';

export type DemoLineType = 'info' | 'success' | 'pass' | 'warn';

export interface DemoStepDetails {
  title: string;
  description: string;
  tech_note: string;
  icon: LucideIcon;
}

export interface DemoLogEntry {
  text: string;
  type: DemoLineType;
  details?: DemoStepDetails;
}

export interface DemoLedgerRow {
  pdf: string;
  ledger: string;
  amount: string;
  status: 'matched' | 'flagged';
  reason: string;
}

export const TICK_MS = 600;

const D: Record<string, DemoStepDetails> = {
  init: {
    icon: Terminal,
    title: 'Engine Initialization',
    description: 'MORV boots up its deterministic reconciliation engine. No data leaves your device.',
    tech_note: 'Runtime: Edge-compatible WebAssembly',
  },
  vdr: {
    icon: FileCheck,
    title: 'VDR Connection',
    description: 'Streaming VDR file index from Box. Ledger file parsed client-side into normalized canonical rows.',
    tech_note: 'Parser: CSV/Excel normalization — no data leaves your device',
  },
  anchor: {
    icon: Search,
    title: 'Pass 1: The Anchor',
    description: 'Perfect identity matches: exact amount, exact date, exact description. These form the unambiguous foundation.',
    tech_note: 'Match Criteria: Amount=100% + Date=100% + Description=100%',
  },
  fuzzy: {
    icon: Search,
    title: 'Pass 2: High Confidence Fuzzy',
    description:
      "Catches minor description variations using Levenshtein distance. Example: 'AWS' vs 'AWS Inc' or 'Wire Transfer' vs 'Wire Xfer'.",
    tech_note: 'Match Criteria: Amount=100% + Date=100% + Levenshtein ≥85%',
  },
  semantic: {
    icon: BrainCircuit,
    title: 'Pass 2.5: Semantic Match',
    description:
      "Uses ML embeddings (sentence-transformers) to match conceptually similar descriptions. Example: 'AWS' ↔ 'Amazon Web Services'.",
    tech_note: 'Model: all-MiniLM-L6-v2 (Local) | Similarity ≥85%',
  },
  float: {
    icon: Scale,
    title: 'Pass 3: The Float',
    description:
      'Handles timing differences caused by weekends, holidays, or processing delays. Example: Friday bank transaction appears Monday in ledger.',
    tech_note: 'Match Criteria: Amount=100% + Date ±3 days + Description ≥70%',
  },
  redline: {
    icon: AlertTriangle,
    title: 'Pass 4: Redline Analysis',
    description: 'Final pass: classify remaining unmatched transactions as discrepancies and flag for human review.',
    tech_note: 'Flags: MISSING_ENTRY | AMOUNT_VARIANCE | TIMING_MISMATCH | CLASSIFICATION_ERROR',
  },
  variance: {
    icon: AlertTriangle,
    title: 'Amount Variance Detected',
    description: "Same description and date, but amounts don't match. PDF shows $5,000.00 but ledger shows $4,850.00.",
    tech_note: 'Severity: CRITICAL | Action: Flag for investigation',
  },
  proof: {
    icon: ShieldCheck,
    title: 'Cryptographic Proof',
    description:
      'A SHA-256 hash of the audit results ensures immutability and auditability. Every match decision is evidence-linked.',
    tech_note: 'Algorithm: SHA-256 | Includes: dataset hash, thresholds, match counts, discrepancy types',
  },
};

export const DEMO_SCRIPT: readonly DemoLogEntry[] = [
  { type: 'info', text: 'Initializing MORV Veracity Engine v2.5...', details: D.init },
  { type: 'info', text: 'Connecting to VDR: Box — Q4 Data Room', details: D.vdr },
  { type: 'info', text: 'VDR indexed: 14,200 transactions across 9 files' },
  { type: 'success', text: 'Ledger loaded: 12,847 rows normalized' },
  { type: 'pass', text: 'Starting Pass 1: The Anchor', details: D.anchor },
  { type: 'success', text: '  → Anchor matches: 9,140 found (100% confidence)' },
  { type: 'pass', text: 'Starting Pass 2: High Confidence Fuzzy', details: D.fuzzy },
  { type: 'success', text: '  → Fuzzy matches: 1,870 found (85-99% confidence)' },
  { type: 'pass', text: 'Starting Pass 2.5: Semantic Match', details: D.semantic },
  { type: 'success', text: '  → Semantic matches: 940 found (85-99% confidence)' },
  { type: 'pass', text: 'Starting Pass 3: The Float', details: D.float },
  { type: 'success', text: '  → Float matches: 490 resolved (70-99% confidence)' },
  { type: 'pass', text: 'Starting Pass 4: Redline Analysis', details: D.redline },
  { type: 'info', text: '  → Analyzing 1,760 remaining transactions...' },
  { type: 'warn', text: '  ⚠ Discrepancy: Invoice #1042 (AMOUNT_VARIANCE)', details: D.variance },
  { type: 'warn', text: '  ⚠ Discrepancy: Missing entry for DN-962959 (MISSING_ENTRY)' },
  { type: 'success', text: '  → 1,687 unmatched transactions confirmed absent' },
  { type: 'warn', text: '  → 73 discrepancies flagged for review' },
  { type: 'success', text: 'Reconciliation complete: 14,200 processed, 12,440 matched, 73 flagged.' },
  { type: 'info', text: 'Certificate generated: SHA256:a7f3c9b2...', details: D.proof },
];

export const DEMO_LEDGER: readonly DemoLedgerRow[] = [
  {
    pdf: 'AWS Invoice Dec',
    ledger: 'AWS Services',
    amount: '$12,450.00',
    status: 'matched',
    reason: 'Pass 1: Anchor (100% confidence) — Exact match on amount, date, and description',
  },
  {
    pdf: 'Office Supplies Inc',
    ledger: 'Office Supplies Co',
    amount: '$847.23',
    status: 'matched',
    reason: 'Pass 2: Fuzzy (92% confidence) — High Levenshtein similarity on description',
  },
  {
    pdf: 'Amazon Web Services',
    ledger: 'AWS Cloud',
    amount: '$3,200.00',
    status: 'matched',
    reason: 'Pass 2.5: Semantic (88% confidence) — ML embeddings detected conceptual match',
  },
  {
    pdf: 'Wire Transfer #4821',
    ledger: 'Wire Xfer #4821',
    amount: '$15,000.00',
    status: 'matched',
    reason: 'Pass 3: Float (76% confidence) — Date variance of 2 business days within tolerance',
  },
  {
    pdf: 'Invoice #1042',
    ledger: 'Invoice #1042 (partial)',
    amount: '$5,000.00 / $4,850.00',
    status: 'flagged',
    reason: 'Pass 4: Redline — AMOUNT_VARIANCE detected (PDF: $5,000.00, Ledger: $4,850.00)',
  },
];

export const DEMO_FIGURES = { matches: '117', flagged: '2', matchRate: '98.3%' } as const;

/** "00:ii:ss" with ss = 32 × i mod 60. */
export function timeLabel(index: number): string {
  const two = (value: number) => String(value).padStart(2, '0');
  return `00:${two(index)}:${two((32 * index) % 60)}`;
}

/** Scrolled away: 100 px or more between the view's bottom and the content's end. */
export function isScrolledAway(scrollTop: number, clientHeight: number, scrollHeight: number): boolean {
  return scrollHeight - (scrollTop + clientHeight) >= 100;
}

type RandomSource = {
  randomUUID?: () => string;
  getRandomValues?: <T extends ArrayBufferView | null>(array: T) => T;
};

/**
 * A random UUID. `crypto.randomUUID` exists only in secure contexts, so the version-4 layout is
 * built from `getRandomValues` where it is missing.
 */
export function randomId(source: RandomSource | undefined = globalThis.crypto): string {
  if (source && typeof source.randomUUID === 'function') return source.randomUUID();
  const bytes = new Uint8Array(16);
  if (source && typeof source.getRandomValues === 'function') source.getRandomValues(bytes);
  else for (let i = 0; i < bytes.length; i += 1) bytes[i] = Math.floor(Math.random() * 256);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

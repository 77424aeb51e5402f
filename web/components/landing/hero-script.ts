export type HeroLevel = 'info' | 'success' | 'pass' | 'warn' | 'error';
export type HeroPass = 'anchor' | 'semantic' | 'float' | 'redline';

export interface HeroLogLine {
  level: HeroLevel;
  message: string;
  pass?: HeroPass;
}

export const HERO_SCRIPT: readonly HeroLogLine[] = [
  { level: 'info', message: 'Initializing Veracity Engine v2.5...' },
  { level: 'success', message: 'VDR connected: 14,200 transactions indexed' },
  { level: 'pass', pass: 'anchor', message: '▸ PASS 1: The Anchor' },
  { level: 'info', message: '  → 9,140 exact matches found' },
  { level: 'pass', pass: 'semantic', message: '▸ PASS 2: High-Confidence Fuzzy' },
  { level: 'info', message: "  'AWS Inc' ↔ 'AWS Services'" },
  { level: 'success', message: '  → 1,870 fuzzy matches (91% avg)' },
  { level: 'pass', pass: 'float', message: '▸ PASS 3: The Float' },
  { level: 'warn', message: '  → 490 timing matches (±1-3 days)' },
  { level: 'pass', pass: 'redline', message: '▸ PASS 4: Redline Analysis' },
  { level: 'error', message: '  → 73 discrepancies flagged for review' },
  { level: 'success', message: 'MATCH COMPLETE ✓ — 12,440 matched, 73 flagged' },
];

export const TICK_MS = 350;
export const REPLAY_WAIT_MS = 3000;
export const MAX_LINES = 12;

export const PASS_STEPS: ReadonlyArray<{ label: string; number: string; pass: HeroPass }> = [
  { label: 'Anchor', number: '1', pass: 'anchor' },
  { label: 'Semantic', number: '2', pass: 'semantic' },
  { label: 'Float', number: '3', pass: 'float' },
  { label: 'Redline', number: '4', pass: 'redline' },
];

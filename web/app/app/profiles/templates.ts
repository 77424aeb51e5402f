export interface ProfileTemplate {
  name: string;
  role: string;
  tags: string[];
  mark: string;
}

export const QUICK_START_TEMPLATES: ProfileTemplate[] = [
  { name: 'IB Analyst', role: 'Reconciliation', tags: ['Investment Banking', 'M&A'], mark: 'IB' },
  { name: 'PE Ops', role: 'Cash Movement', tags: ['Private Equity', 'Portfolio'], mark: 'PE' },
  { name: 'Fund Admin', role: 'Month-End Close', tags: ['Fund Administration', 'NAV'], mark: 'FA' },
];

export const WORKFLOW_PRESETS: Array<{ role: string; tags: string[] }> = [
  { role: 'Reconciliation', tags: ['Investment Banking', 'M&A'] },
  { role: 'Cash Movement', tags: ['Private Equity', 'Portfolio'] },
  { role: 'Month-End Close', tags: ['Fund Administration', 'NAV'] },
  { role: 'Audit Prep', tags: ['Compliance', 'Risk'] },
];

export const TAG_CHOICES = [
  'Investment Banking',
  'Private Equity',
  'Fund Administration',
  'Hedge Fund',
  'M&A',
  'Due Diligence',
  'Portfolio',
  'NAV',
  'Accounting',
  'Compliance',
  'Risk',
];

// The name's rules, shared by the new-profile form and renaming in place.
export const PROFILE_NAME_LABEL = 'Profile Name *';
export const PROFILE_NAME_PLACEHOLDER = "e.g., John's IB Workflow";

/** A name or a role counts once it holds a character other than white space; it is written trimmed. */
export const isFilled = (value: string): boolean => value.trim() !== '';

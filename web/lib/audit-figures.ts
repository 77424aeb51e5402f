import type { RecentAuditRecord } from './recent-audits';

export interface AuditFigures {
  total: number;
  matched: number;
  open: number;
  rate: string;
  active: number;
  closed: number;
}

const count = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

/** A record's unresolved flags; a record resolving more than it flagged adds none. */
export function openFlags(record: RecentAuditRecord): number {
  return Math.max(0, count(record.discrepancyCount) - count(record.resolvedCount));
}

export function auditFigures(records: RecentAuditRecord[]): AuditFigures {
  const matched = records.reduce((sum, record) => sum + count(record.matchedCount), 0);
  const open = records.reduce((sum, record) => sum + openFlags(record), 0);
  return {
    total: records.length,
    matched,
    open,
    rate: matched + open > 0 ? ((matched / (matched + open)) * 100).toFixed(1) : '0.0',
    active: records.filter((record) => record.status === 'running').length,
    closed: records.filter((record) => record.status === 'complete').length,
  };
}

/** The Situation panel's rate colour: green from 95, amber from 80, else crimson. */
export function rateTone(rate: string): 'signal' | 'amber' | 'crimson' {
  const value = Number(rate);
  if (value >= 95) return 'signal';
  if (value >= 80) return 'amber';
  return 'crimson';
}

const SHORT_DATE = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric' });

export function auditDate(createdAt: unknown): string {
  if (typeof createdAt !== 'string' && typeof createdAt !== 'number') return 'Now';
  const date = new Date(createdAt);
  return Number.isNaN(date.getTime()) ? 'Now' : SHORT_DATE.format(date);
}

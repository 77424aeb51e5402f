export type ActivityType = 'system' | 'audit' | 'security' | 'data_room';
export type ActivitySeverity = 'success' | 'info' | 'warning' | 'critical';

export interface ActivityEvent {
  id: string;
  type: ActivityType;
  severity: ActivitySeverity;
  title: string;
  description: string;
  timestamp: string;
}

export const ACTIVITY_FEED: ActivityEvent[] = [
  { id: '1', type: 'system', severity: 'success', title: 'System Operational', description: 'All MORV systems are online. Engine v2.5 is active and processing normally.', timestamp: '2 minutes ago' },
  { id: '2', type: 'audit', severity: 'info', title: 'Audit Created: Q4 Reconciliation', description: 'New forensic audit initiated with 2 evidence sources attached.', timestamp: '15 minutes ago' },
  { id: '3', type: 'security', severity: 'info', title: 'Session Authenticated', description: 'Operator signed in from new device. IP verified against allowlist.', timestamp: '1 hour ago' },
  { id: '4', type: 'data_room', severity: 'success', title: 'Evidence Ingested', description: 'December Wires ledger processed. 1,247 transactions indexed.', timestamp: '2 hours ago' },
  { id: '5', type: 'audit', severity: 'warning', title: 'Discrepancy Detected', description: '3 unmatched entries found in Q4 Reconciliation audit. Review recommended.', timestamp: '3 hours ago' },
  { id: '6', type: 'system', severity: 'info', title: 'Engine Version Updated', description: 'Matching engine upgraded to v2.5. Improved fuzzy matching accuracy by 12%.', timestamp: '5 hours ago' },
  { id: '7', type: 'security', severity: 'critical', title: 'Failed Authentication Attempt', description: '3 failed login attempts detected. Account lock threshold not reached.', timestamp: '8 hours ago' },
  { id: '8', type: 'data_room', severity: 'success', title: 'VDR Provider Connected', description: 'Box integration authenticated. 4 shared folders now accessible.', timestamp: '12 hours ago' },
  { id: '9', type: 'audit', severity: 'success', title: 'Audit Completed: November Review', description: 'All 892 transactions reconciled. 0 discrepancies. Certificate generated.', timestamp: '1 day ago' },
  { id: '10', type: 'system', severity: 'info', title: 'Scheduled Maintenance Complete', description: 'Database optimization completed. Query performance improved by 18%.', timestamp: '2 days ago' },
];

export const ACTIVITY_TABS: Array<{ label: string; type: ActivityType | null }> = [
  { label: 'All', type: null },
  { label: 'System', type: 'system' },
  { label: 'Audits', type: 'audit' },
  { label: 'Security', type: 'security' },
];

export function filterActivity(type: ActivityType | null, feed: ActivityEvent[] = ACTIVITY_FEED): ActivityEvent[] {
  return type === null ? feed : feed.filter((event) => event.type === type);
}

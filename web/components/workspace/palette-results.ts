import type { RecentAuditRecord } from '@/lib/recent-audits';
import { auditLink } from '@/lib/recent-audits';

export type PaletteIcon = 'dashboard' | 'shield' | 'settings' | 'book' | 'user' | 'file';

export interface PaletteEntry {
  icon: PaletteIcon;
  label: string;
  link: string;
  section: string;
}

export const PALETTE_COMMANDS: PaletteEntry[] = [
  { icon: 'dashboard', label: 'Go to Dashboard', link: '/app/dashboard', section: 'Navigation' },
  { icon: 'shield', label: 'New VDR Audit', link: '/app/dashboard/vdr-audit', section: 'Navigation' },
  { icon: 'settings', label: 'Settings', link: '/app/settings', section: 'Navigation' },
  { icon: 'book', label: 'Documentation', link: '/docs', section: 'Navigation' },
  { icon: 'user', label: 'Profile Settings', link: '/app/profiles', section: 'Account' },
];

const MAX_AUDITS = 5;

/** The matching commands, then up to five matching recent audits, grouped by section in order of first appearance. */
export function paletteResults(query: string, audits: RecentAuditRecord[]): Array<{ section: string; entries: PaletteEntry[] }> {
  const q = query.toLowerCase();
  const commands = PALETTE_COMMANDS.filter((entry) => entry.label.toLowerCase().includes(q));
  const recent = audits
    .filter((record) => typeof record.name === 'string' && record.name.length > 1 && record.name.toLowerCase().includes(q))
    .slice(0, MAX_AUDITS)
    .map<PaletteEntry>((record) => ({ icon: 'file', label: record.name, link: auditLink(record.id), section: 'Recent Audits' }));
  const groups: Array<{ section: string; entries: PaletteEntry[] }> = [];
  for (const entry of [...commands, ...recent]) {
    let group = groups.find((candidate) => candidate.section === entry.section);
    if (!group) groups.push((group = { section: entry.section, entries: [] }));
    group.entries.push(entry);
  }
  return groups;
}

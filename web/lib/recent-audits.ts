// The browser's list of recent audits under `morv_recent_audits`. Every reader goes through
// `readRecentAudits`, so a damaged value shows as nothing instead of throwing inside an effect.

export const RECENT_AUDITS_KEY = 'morv_recent_audits';
export const AUDIT_UPDATED_EVENT = 'audit_updated';

export interface RecentAuditRecord {
  id: string;
  name: string;
  status: string;
  userId?: string;
  createdAt?: string;
  matchedCount?: number;
  discrepancyCount?: number;
  resolvedCount?: number;
  [key: string]: unknown;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function isRecord(value: unknown): value is RecentAuditRecord {
  return isObject(value) && typeof value.id === 'string' && typeof value.name === 'string' && typeof value.status === 'string';
}

/** Parses a stored value, skipping malformed elements; throws on invalid JSON or a non-array. */
export function parseRecentAuditsStrict(text: string): RecentAuditRecord[] {
  const parsed: unknown = JSON.parse(text);
  if (!Array.isArray(parsed)) throw new TypeError('the stored recent audits are not a list');
  return parsed.filter(isRecord);
}

/** Parses a stored value: invalid JSON or a non-array gives an empty list; malformed elements are skipped. */
export function parseRecentAudits(text: string): RecentAuditRecord[] {
  try {
    return parseRecentAuditsStrict(text);
  } catch {
    return [];
  }
}

function storedText(): string | null {
  return window.localStorage.getItem(RECENT_AUDITS_KEY);
}

/** The stored records, or null when the key is absent; throws when the value is not a list. */
export function readRecentAuditsStrict(): RecentAuditRecord[] | null {
  const text = storedText();
  return text === null ? null : parseRecentAuditsStrict(text);
}

/** The stored records in stored order, or null when the key is absent (or storage is unusable). */
export function readRecentAudits(): RecentAuditRecord[] | null {
  let text: string | null;
  try {
    text = storedText();
  } catch {
    return null;
  }
  return text === null ? null : parseRecentAudits(text);
}

/**
 * Removes every element whose `id` is the given id and writes the others back as they were
 * stored, readable or not. A value that is not a list is left alone. Answers what the readers
 * show afterwards, or null when the key is absent.
 */
export function removeRecentAudit(id: string): RecentAuditRecord[] | null {
  let text: string | null;
  try {
    text = storedText();
  } catch {
    return null;
  }
  if (text === null) return null;
  let stored: unknown;
  try {
    stored = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(stored)) return [];
  const kept = stored.filter((element: unknown) => !(isObject(element) && element.id === id));
  try {
    window.localStorage.setItem(RECENT_AUDITS_KEY, JSON.stringify(kept));
  } catch {
    // A full or refused store keeps its value; the list still shows the removal.
  }
  return kept.filter(isRecord);
}

/** The link of an audit's report page. */
export function auditLink(id: string): string {
  return `/app/dashboard/audits/${encodeURIComponent(id)}`;
}

/** Compares a router path with a link target, a trailing slash disregarded. */
export function samePath(path: string | null | undefined, link: string): boolean {
  const normal = (value: string) => {
    const bare = value.length > 1 && value.endsWith('/') ? value.slice(0, -1) : value;
    try {
      return decodeURIComponent(bare);
    } catch {
      return bare;
    }
  };
  return path != null && normal(path) === normal(link);
}

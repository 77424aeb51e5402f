'use client';

import { useCallback, useEffect, useState } from 'react';
import { AUDIT_UPDATED_EVENT, readRecentAudits, removeRecentAudit, type RecentAuditRecord } from '@/lib/recent-audits';

/** Every stored recent audit, followed on "audit_updated"; `remove` drops all records of an id. */
export function useRecentAudits() {
  const [records, setRecords] = useState<RecentAuditRecord[]>([]);

  useEffect(() => {
    const load = () => {
      const stored = readRecentAudits();
      if (stored !== null) setRecords(stored);
    };
    load();
    window.addEventListener(AUDIT_UPDATED_EVENT, load);
    return () => window.removeEventListener(AUDIT_UPDATED_EVENT, load);
  }, []);

  const remove = useCallback((id: string) => {
    const kept = removeRecentAudit(id);
    if (kept !== null) setRecords(kept);
  }, []);

  return { records, remove };
}

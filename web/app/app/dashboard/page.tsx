'use client';

import { Suspense, useEffect, useState } from 'react';
import Link from 'next/link';
import { useRouter, useSearchParams } from 'next/navigation';
import { Activity, AlertTriangle, BookOpen, ChevronRight, Clock, Plus, Terminal, X, type LucideIcon } from 'lucide-react';
import { CountedPanel } from '@/components/workspace/CountedPanel';
import { consoleButtonClasses } from '@/components/ui/button-classes';
import { auditDate, auditFigures, openFlags, rateTone } from '@/lib/audit-figures';
import { AUDIT_UPDATED_EVENT, auditLink, readRecentAuditsStrict, type RecentAuditRecord } from '@/lib/recent-audits';
import { cn } from '@/lib/utils';

const DASHBOARD_ERROR_TEXT = 'An error occurred. Please try again.';

const loadClient = () => import('@/lib/supabase/client').then((module) => module.createClient());

const TONE = { signal: 'text-signal-500', amber: 'text-amber-500', crimson: 'text-crimson-500' } as const;

/** The signed-in user's records; the stored list itself may hold every user's. */
function useUserAudits() {
  const [userId, setUserId] = useState<string | null>(null);
  const [records, setRecords] = useState<RecentAuditRecord[]>([]);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    let active = true;
    loadClient()
      .then((client) => client.auth.getUser())
      .then(({ data }) => {
        if (active) setUserId(data.user?.id ?? null);
      })
      .catch(() => undefined);
    return () => {
      active = false;
    };
  }, []);

  useEffect(() => {
    if (!userId) return;
    // A new user never sees the previous user's list, even for one render.
    setRecords([]);
    const load = () => {
      try {
        const stored = readRecentAuditsStrict();
        if (stored !== null) setRecords(stored.filter((record) => record.userId === userId));
      } catch (error) {
        console.warn('Failed to load audits:', error);
      }
      setLoading(false);
    };
    load();
    window.addEventListener(AUDIT_UPDATED_EVENT, load);
    return () => window.removeEventListener(AUDIT_UPDATED_EVENT, load);
  }, [userId]);

  return { records, loading };
}

/** The error notice follows `?error=`: a fixed text, never the parameter's value. */
function ErrorNotice() {
  const query = useSearchParams().toString();
  const [message, setMessage] = useState<string | null>(null);
  useEffect(() => {
    if (new URLSearchParams(query).get('error')) setMessage(DASHBOARD_ERROR_TEXT);
  }, [query]);
  if (!message) return null;
  return (
    <div role="alert" className="flex items-center gap-3 px-4 py-2.5 border border-amber-500/30 bg-amber-500/10 text-sm text-amber-400">
      <AlertTriangle className="w-4 h-4 shrink-0" aria-hidden="true" />
      <span className="flex-1">{message}</span>
      <button type="button" aria-label="Dismiss" onClick={() => setMessage(null)} className="text-amber-400/70 hover:text-amber-300">
        <X className="w-4 h-4" />
      </button>
    </div>
  );
}

const OPERATIONS: Array<{ icon: LucideIcon; label: string; line: string; href: string | null }> = [
  { icon: Terminal, label: 'Initialize Forensic Scan', line: 'VDR evidence ingestion', href: '/app/dashboard/vdr-audit' },
  { icon: BookOpen, label: 'Reference Documentation', line: 'API specs, integration guides', href: '/docs' },
  { icon: Clock, label: 'Schedule Recurring Scan', line: 'Automated reconciliation', href: null },
];

const STATUS_SQUARE: Record<string, string> = {
  complete: 'bg-signal-500',
  running: 'bg-accent animate-pulse',
  pending: 'bg-white/20',
};

export default function DashboardPage() {
  const router = useRouter();
  const { records, loading } = useUserAudits();
  const figures = auditFigures(records);
  const matchedText = figures.matched.toLocaleString();

  const tiles = [
    { label: 'Total Audits', value: String(figures.total), tone: 'text-white/80' },
    { label: 'Matched Txns', value: matchedText, tone: 'text-signal-500' },
    { label: 'Discrepancies', value: String(figures.open), tone: figures.open > 0 ? 'text-amber-500' : 'text-white/80' },
    { label: 'Match Rate', value: `${figures.rate}%`, tone: 'text-accent' },
  ];

  const situation = [
    { label: 'Active Cases', value: String(figures.active), tone: figures.active > 0 ? 'text-accent' : 'text-white/40' },
    { label: 'Completed', value: String(figures.closed), tone: 'text-signal-500' },
    { label: 'Unresolved Flags', value: String(figures.open), tone: figures.open > 0 ? 'text-amber-500' : 'text-white/40' },
    { label: 'Match Rate', value: `${figures.rate}%`, tone: TONE[rateTone(figures.rate)] },
  ];

  return (
    <div className="max-w-[1200px] mx-auto flex flex-col gap-5">
      <Suspense fallback={null}>
        <ErrorNotice />
      </Suspense>

      <div className="flex items-center justify-between gap-4">
        <div className="flex items-center gap-3">
          <Activity className="w-5 h-5 text-accent" aria-hidden="true" />
          <h1 className="text-xl font-semibold text-white">Control Room</h1>
        </div>
        <div className="hidden md:flex items-center gap-3 text-[11px] font-mono text-white/50" data-testid="head-counts">
          <span>{`${figures.active} active`}</span>
          <span>|</span>
          <span>{`${figures.closed} closed`}</span>
          <span>|</span>
          <span className={figures.open > 0 ? 'text-amber-500' : undefined}>{`${figures.open} flags`}</span>
        </div>
        <Link href="/app/dashboard/vdr-audit" className={consoleButtonClasses('primary', 'md')}>
          <Terminal className="w-3.5 h-3.5" aria-hidden="true" />
          Initialize Scan
        </Link>
      </div>

      <div className="grid gap-5 lg:grid-cols-[1fr_280px]">
        <div className="flex flex-col gap-5 min-w-0">
          <div className="grid grid-cols-4 divide-x divide-white/[0.06] border border-white/[0.06]" data-testid="tiles">
            {tiles.map((tile) => (
              <div key={tile.label} className="p-4" data-tile={tile.label}>
                <div className={cn('text-2xl font-mono font-semibold', tile.tone)}>{tile.value}</div>
                <div className="mt-1 text-[10px] uppercase tracking-wider text-white/40">{tile.label}</div>
              </div>
            ))}
          </div>

          <CountedPanel title="Case Log" count={`${records.length} records`} testId="dashboard-case-log">
            {loading ? (
              <p className="p-6 text-center text-sm text-white/40">Loading cases...</p>
            ) : records.length === 0 ? (
              <div className="p-8 flex flex-col items-center gap-4">
                <p className="text-sm text-white/40">No audit records found</p>
                <Link href="/app/dashboard/new" className={consoleButtonClasses('secondary', 'sm')}>
                  <Plus className="w-3.5 h-3.5" aria-hidden="true" />
                  Create First Audit
                </Link>
              </div>
            ) : (
              // A real table, so that assistive technology reads rows and cells. The record's link
              // sits in the first cell, one stop for the keyboard; a click elsewhere on the row
              // follows it too (a link stretched over a row needs a positioned row, which WebKit
              // does not make).
              <table className="w-full table-fixed text-xs" data-testid="case-table">
                <colgroup>
                  <col />
                  <col className="w-[100px]" />
                  <col className="w-20" />
                  <col className="w-24" />
                </colgroup>
                <thead>
                  <tr className="text-[10px] uppercase tracking-wider text-white/30">
                    <th scope="col" className="pl-4 py-2 text-left font-normal">Case Name</th>
                    <th scope="col" className="py-2 text-left font-normal">Date</th>
                    <th scope="col" className="py-2 text-right font-normal">Matched</th>
                    <th scope="col" className="pr-4 py-2 text-right font-normal">Flags</th>
                  </tr>
                </thead>
                <tbody>
                  {records.slice(0, 10).map((record, index) => {
                    const flags = openFlags(record);
                    return (
                      <tr
                        key={`${record.id}-${index}`}
                        onClick={(event) => {
                          if (!(event.target as Element).closest('a')) router.push(auditLink(record.id));
                        }}
                        className="cursor-pointer border-t border-white/[0.04] hover:bg-white/[0.02]"
                      >
                        <td className="pl-4 py-2">
                          <Link href={auditLink(record.id)} className="flex items-center gap-2 min-w-0">
                            <span className={cn('w-2 h-2 shrink-0', STATUS_SQUARE[record.status] ?? 'bg-white/20')} aria-hidden="true" />
                            <span className="truncate text-white/80">{record.name}</span>
                          </Link>
                        </td>
                        <td className="py-2 text-white/50">{auditDate(record.createdAt)}</td>
                        <td className="py-2 text-right font-mono text-signal-500">
                          {typeof record.matchedCount === 'number' ? record.matchedCount : 0}
                        </td>
                        <td className={cn('pr-4 py-2 text-right font-mono', flags > 0 ? 'text-amber-500' : 'text-white/30')}>
                          {flags}
                        </td>
                      </tr>
                    );
                  })}
                </tbody>
              </table>
            )}
          </CountedPanel>
        </div>

        <div className="flex flex-col gap-5">
          <section className="border border-white/[0.06]">
            <h2 className="px-4 py-3 border-b border-white/[0.06] text-xs uppercase tracking-wider text-white/70">Operations</h2>
            {OPERATIONS.map(({ icon: Icon, label, line, href }) => {
              const body = (
                <>
                  <Icon className="w-4 h-4 text-accent shrink-0" aria-hidden="true" />
                  <span className="flex-1 min-w-0">
                    <span className="block text-xs text-white/80">{label}</span>
                    <span className="block text-[10px] text-white/40">{line}</span>
                  </span>
                  {href ? (
                    <ChevronRight className="w-3.5 h-3.5 text-white/30" aria-hidden="true" />
                  ) : (
                    <span className="text-[9px] uppercase tracking-wider text-white/40 border border-white/[0.1] px-1">Soon</span>
                  )}
                </>
              );
              const row = 'flex items-center gap-3 px-4 py-3 border-t border-white/[0.04] first-of-type:border-t-0';
              return href ? (
                <Link key={label} href={href} className={cn(row, 'hover:bg-white/[0.02]')}>
                  {body}
                </Link>
              ) : (
                <div key={label} aria-disabled="true" className={cn(row, 'opacity-35 cursor-not-allowed')}>
                  {body}
                </div>
              );
            })}
          </section>

          <section className="border border-white/[0.06]" data-testid="situation">
            <h2 className="px-4 py-3 border-b border-white/[0.06] text-xs uppercase tracking-wider text-white/70">Situation</h2>
            {situation.map((row) => (
              <div key={row.label} className="flex items-center justify-between px-4 py-2 text-xs" data-situation={row.label}>
                <span className="text-white/50">{row.label}</span>
                <span className={cn('font-mono', row.tone)}>{row.value}</span>
              </div>
            ))}
          </section>
        </div>
      </div>
    </div>
  );
}

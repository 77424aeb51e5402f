'use client';

import { useEffect, useState, useSyncExternalStore } from 'react';
import Link from 'next/link';
import { ChevronUp, Loader2, Square } from 'lucide-react';
import { cn } from '@/lib/utils';
import { AuditRunStore, progressPercent, type AuditRunStatus } from '@/lib/audit-run-store';

const HIDE_AFTER_MS = 30_000;
const isTerminal = (status: AuditRunStatus) => status === 'completed' || status === 'cancelled' || status === 'error';

const TERMINAL_LABEL: Record<string, string> = {
  completed: 'Audit Complete',
  cancelled: 'Audit Cancelled',
  error: 'Audit Failed',
};

const DOT: Record<string, string> = {
  completed: 'bg-signal-500',
  cancelled: 'bg-amber-500',
  error: 'bg-crimson-500',
};

// No run can be stopped yet: nothing in the workspace starts one.
const stopRun = () => {};

export function AuditBanner() {
  const run = useSyncExternalStore(AuditRunStore.subscribe, AuditRunStore.getSnapshot, AuditRunStore.getSnapshot);
  const [collapsed, setCollapsed] = useState(false);
  const [hidden, setHidden] = useState(false);
  const [elapsed, setElapsed] = useState(0);
  const running = run.status === 'running';
  const terminal = isTerminal(run.status);

  useEffect(() => {
    if (!running || run.startedAt == null) {
      setElapsed(0);
      return;
    }
    const startedAt = run.startedAt;
    const tick = () => setElapsed(Math.max(0, Math.floor((Date.now() - startedAt) / 1000)));
    tick();
    const interval = window.setInterval(tick, 1000);
    return () => window.clearInterval(interval);
  }, [running, run.startedAt]);

  useEffect(() => {
    if (!terminal) {
      setHidden(false);
      return;
    }
    const timer = window.setTimeout(() => setHidden(true), HIDE_AFTER_MS);
    return () => window.clearTimeout(timer);
  }, [terminal]);

  if (run.status === 'idle' || hidden) return null;

  if (collapsed) {
    return (
      <button
        type="button"
        aria-label="Expand audit progress"
        onClick={() => setCollapsed(false)}
        className="block w-full h-[3px] shrink-0 bg-accent/40 hover:bg-accent/60"
      />
    );
  }

  const percent = progressPercent(run.progress);
  const label = running
    ? run.progress
      ? `${run.progress.phase} — ${percent}%`
      : 'Starting audit'
    : (TERMINAL_LABEL[run.status] ?? '');

  return (
    <div className="shrink-0 border-b border-white/[0.06] bg-obsidian" data-testid="audit-banner">
      <div className="flex items-center gap-3 px-6 h-10">
        {running ? (
          <Loader2 className="w-4 h-4 text-accent animate-spin" aria-hidden="true" data-testid="banner-spinner" />
        ) : (
          <span className={cn('w-2 h-2 rounded-full', DOT[run.status])} data-testid="banner-dot" />
        )}
        <span className="truncate text-[10px] uppercase tracking-wider text-white/70">{label}</span>
        {run.progress && run.progress.matchesFound > 0 && (
          <span className="text-[10px] text-signal-500/60">{`${run.progress.matchesFound} matches`}</span>
        )}
        {running && elapsed > 0 && <span className="text-[10px] font-mono text-white/40">{`${elapsed}s`}</span>}
        <span className="ml-auto flex items-center gap-3">
          {running && (
            <button type="button" onClick={stopRun} className="flex items-center gap-1 text-[10px] uppercase text-crimson-500">
              <Square className="w-2.5 h-2.5" aria-hidden="true" />
              Stop
            </button>
          )}
          <Link href="/app/dashboard/vdr-audit" className="text-[10px] uppercase text-accent">
            View
          </Link>
          <button
            type="button"
            aria-label="Collapse audit banner"
            onClick={() => setCollapsed(true)}
            className="text-white/40 hover:text-white"
          >
            <ChevronUp className="w-4 h-4" />
          </button>
        </span>
      </div>
      {running && (
        <div className="h-0.5 bg-white/[0.04]">
          <div
            data-testid="banner-bar"
            className="h-full bg-accent transition-[width] duration-300"
            style={{ width: `${percent}%` }}
          />
        </div>
      )}
    </div>
  );
}

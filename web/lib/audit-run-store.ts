// The state of one audit run, read by the banner through React's external-store subscription.
// Nothing writes it yet: a writer must replace the whole record, then call every listener.

export type AuditRunStatus = 'idle' | 'running' | 'completed' | 'cancelled' | 'error';

export interface AuditRunProgress {
  phase: string;
  filesProcessed: number;
  totalFiles: number;
  matchesFound: number;
}

export interface AuditRunState {
  status: AuditRunStatus;
  progress: AuditRunProgress | null;
  results: unknown;
  error: unknown;
  startedAt: number | null;
  completedAt: number | null;
  auditName: string;
}

export const INITIAL_AUDIT_RUN_STATE: AuditRunState = {
  status: 'idle',
  progress: null,
  results: null,
  error: null,
  startedAt: null,
  completedAt: null,
  auditName: '',
};

const state: { current: AuditRunState } = { current: INITIAL_AUDIT_RUN_STATE };
const listeners = new Set<() => void>();

export const AuditRunStore = {
  getSnapshot(): AuditRunState {
    return state.current;
  },
  subscribe(listener: () => void): () => void {
    listeners.add(listener);
    return () => {
      listeners.delete(listener);
    };
  },
};

/** Progress in whole percent within 0-100 (halves up); 0 without a usable count. */
export function progressPercent(progress: AuditRunProgress | null | undefined): number {
  if (!progress) return 0;
  const { filesProcessed, totalFiles } = progress;
  if (!Number.isFinite(totalFiles) || !Number.isFinite(filesProcessed) || totalFiles <= 0) return 0;
  const percent = Math.floor((filesProcessed / totalFiles) * 100 + 0.5);
  return Math.min(100, Math.max(0, percent));
}

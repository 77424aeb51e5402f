// The page's one road to the native commands. The shell's page-side interface is loaded the first
// time a command runs inside the desktop window, never with the page.

import { isDesktopShell } from './desktop';

/** One file as the native side sees it; `id` is the path for scanned files. */
export interface NativeFileMetadata {
  id: string;
  name: string;
  path: string;
  size: number;
  /** 64 lower-case hexadecimal digits of SHA-256, or null when not computed or unreadable. */
  hash: string | null;
  /** Milliseconds since 1970-01-01 UTC; null for a time before 1970. */
  modifiedAt: number | null;
}

export interface ScanResult {
  files: NativeFileMetadata[];
  totalFiles: number;
  totalBytes: number;
  elapsedMs: number;
}

export type ReconcileEngine = 'gpu' | 'cpu';

export interface Discrepancy {
  /** "L0-n" for a missing file, "L1-n" for a duplicate, numbered from 1. */
  id: string;
  type: 'MISSING' | 'DUPLICATE';
  severity: 'CRITICAL' | 'HIGH';
  sourceFile: NativeFileMetadata | null;
  targetFile: NativeFileMetadata | null;
  description: string;
  discoveredAt: number;
  /** 0 for missing, 1 for duplicate. */
  layer: number;
}

export interface ReconcileReport {
  totalSourceFiles: number;
  totalTargetFiles: number;
  eliminatedCount: number;
  eliminatedPercent: number;
  discrepancies: Discrepancy[];
  unresolvedSourceIds: string[];
  unresolvedTargetIds: string[];
  durationMs: number;
  engine: ReconcileEngine;
}

export interface FileChunk {
  /** The path the bytes were read from. */
  fileId: string;
  offset: number;
  /** One value from 0 to 255 per byte read. */
  data: number[];
  bytesRead: number;
}

export interface ReconcileStarted {
  filesProcessed: 0;
  phase: 'L0_BLOOM';
  totalFiles: number;
}

export interface ReconcileCompleted {
  discrepancies: number;
  durationMs: number;
  eliminated: number;
  engine: ReconcileEngine;
  filesProcessed: number;
  phase: 'COMPLETE';
  totalFiles: number;
}

/** The payload of the progress event: one when a reconciliation starts, one when it completes. */
export type ReconcileProgress = ReconcileStarted | ReconcileCompleted;

export interface GpuInfo {
  adapter: string;
  available: boolean;
  backend: string;
}

export const RECONCILE_PROGRESS_EVENT = 'morv://reconcile-progress';

type ShellModule = typeof import('./shell');
let shellModule: Promise<ShellModule> | null = null;

// A load that failed (a chunk that did not arrive) is forgotten, so that the next call tries again.
function loadShell(): Promise<ShellModule> {
  if (!shellModule) {
    const loading = import('./shell');
    shellModule = loading;
    loading.catch(() => {
      if (shellModule === loading) shellModule = null;
    });
  }
  return shellModule;
}

function outsideError(command: string): Error {
  return new Error(`Native command "${command}" is only available in the desktop app.`);
}

async function run<T>(command: string, args: Record<string, unknown>): Promise<T> {
  if (!isDesktopShell()) throw outsideError(command);
  const shell = await loadShell();
  // The shell's plain error text passes through as the rejection reason.
  return shell.invoke<T>(command, args);
}

function checkRange(key: string, value: number, command: string): void {
  if (!Number.isSafeInteger(value) || value < 0) {
    throw `invalid args \`${key}\` for command \`${command}\`: expected a non-negative safe integer`;
  }
}

export const NativeBridge = {
  isAvailable(): boolean {
    return isDesktopShell();
  },

  scanLocalFolder(path: string, computeHashes = true): Promise<ScanResult> {
    return run('scan_local_folder', { path, computeHashes });
  },

  reconcile(sourceFiles: NativeFileMetadata[], targetFiles: NativeFileMetadata[]): Promise<ReconcileReport> {
    return run('native_reconcile', { sourceFiles, targetFiles });
  },

  async readFileBytes(path: string, offset: number, length: number): Promise<FileChunk> {
    if (!isDesktopShell()) throw outsideError('read_file_bytes');
    // Above 2^53 a number no longer holds the integer it names, so the read would hit other bytes.
    checkRange('offset', offset, 'read_file_bytes');
    checkRange('length', length, 'read_file_bytes');
    return run('read_file_bytes', { path, offset, length });
  },

  getGpuInfo(): Promise<GpuInfo> {
    return run('get_gpu_info', {});
  },

  async onReconcileProgress(callback: (progress: ReconcileProgress) => void): Promise<() => void> {
    if (!isDesktopShell()) return () => {};
    const shell = await loadShell();
    return shell.listen<ReconcileProgress>(RECONCILE_PROGRESS_EVENT, (event) => callback(event.payload));
  },
};

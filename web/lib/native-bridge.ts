// The page's one road to the native commands. The shell's page-side interface is loaded the first
// time a command runs inside the desktop window, never with the page.

import { isDesktopShell } from './desktop';

export interface NativeFileMetadata {
  path: string;
  name: string;
  size: number;
  hash?: string | null;
  [key: string]: unknown;
}

export interface ScanResult {
  files: NativeFileMetadata[];
  [key: string]: unknown;
}

export interface FileChunk {
  [key: string]: unknown;
}

export type ReconcileReport = Record<string, unknown>;
export type ReconcileProgress = Record<string, unknown>;

export interface GpuInfo {
  adapter: string;
  available: boolean;
  backend: string;
}

export const RECONCILE_PROGRESS_EVENT = 'morv://reconcile-progress';

type ShellModule = typeof import('./shell');
let shellModule: Promise<ShellModule> | null = null;
const loadShell = () => (shellModule ??= import('./shell'));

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

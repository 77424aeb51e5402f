// What the storage connectors share: the records that cross the connector contract, the
// workflow enumerations, the MIME table, the answer checks both services share and the wait helpers.
export type ProviderId = 'box' | 'dropbox';

export interface VdrConnection {
  providerId: ProviderId;
  accessToken: string;
  refreshToken?: string;
  expiresAt: number;
  scope: string[];
  userId?: string;
  email?: string;
}

export interface VdrFile {
  id: string;
  name: string;
  path: string;
  size: number;
  mimeType: string;
  modifiedAt: Date;
  hash?: string;
  etag?: string;
  versionNumber?: number;
  isFolder: false;
  parentId?: string;
}

export interface VdrFolder {
  id: string;
  name: string;
  path: string;
  parentId?: string;
}

export interface VdrListOptions {
  folderId?: string;
  maxFiles?: number;
  cursor?: string;
  recursive?: boolean;
  fileTypes?: string[];
}

export interface VdrListResult {
  files: VdrFile[];
  folders: VdrFolder[];
  nextCursor?: string;
  hasMore: boolean;
  totalCount?: number;
}

export interface VdrStreamOptions {
  chunkSize?: number;
  onProgress?: (received: number, total: number) => void;
  signal?: AbortSignal;
  knownSize?: number;
}

export interface VdrDeltaResult {
  changed: VdrFile[];
  deleted: string[];
  newCursor: string;
  hasMore: boolean;
}

export interface VdrConnector {
  readonly type: ProviderId;
  readonly displayName: string;
  readonly icon: string;
  readonly supportedFileTypes: readonly string[];
  pkceVerifier: string;
  getAuthUrl(state: string, redirectUri: string): Promise<string>;
  startAuth(state: string, redirectUri: string): Promise<string>;
  /** `state` must be one this connector started with getAuthUrl or startAuth. */
  exchangeCode(code: string, redirectUri: string, state: string): Promise<VdrConnection>;
  refreshToken(connection: VdrConnection): Promise<VdrConnection>;
  revokeAccess(connection: VdrConnection): Promise<void>;
  listFiles(connection: VdrConnection, options?: VdrListOptions): Promise<VdrListResult>;
  getFile(connection: VdrConnection, fileId: string, etag?: string): Promise<VdrFile>;
  streamFileContent(connection: VdrConnection, fileId: string, options?: VdrStreamOptions): AsyncGenerator<Uint8Array>;
  getFileTextContent(connection: VdrConnection, fileId: string, knownSize?: number): Promise<string>;
  getFirstBytes(connection: VdrConnection, fileId: string, count?: number): Promise<Uint8Array>;
  getDirectDownloadUrl(connection: VdrConnection, fileId: string): Promise<string>;
  prefetchDirectUrls(connection: VdrConnection, fileIds: string[], batchSize?: number): Promise<void>;
  getDeltaCursor(connection: VdrConnection, folderId?: string): Promise<string>;
  listFilesDelta(connection: VdrConnection, cursor: string): Promise<VdrDeltaResult>;
  getUserInfo(accessToken: string): Promise<unknown>;
  getMimeType(name: string): string;
}

export const VdrSourceKind = { PDF: 'pdf', LEDGER: 'ledger' } as const;
export type VdrSourceKind = (typeof VdrSourceKind)[keyof typeof VdrSourceKind];

export const DiscrepancyType = {
  MISSING_ENTRY: 'MISSING_ENTRY',
  TIMING_MISMATCH: 'TIMING_MISMATCH',
  AMOUNT_VARIANCE: 'AMOUNT_VARIANCE',
  CLASSIFICATION_ERROR: 'CLASSIFICATION_ERROR',
} as const;
export type DiscrepancyType = (typeof DiscrepancyType)[keyof typeof DiscrepancyType];

export const MatchTier = {
  EXACT: 'EXACT',
  HIGH_CONFIDENCE: 'FUZZY_HIGH',
  FLOAT: 'FLOAT',
  SEMANTIC: 'SEMANTIC',
} as const;
export type MatchTier = (typeof MatchTier)[keyof typeof MatchTier];

export const SUPPORTED_FILE_TYPES = Object.freeze(['pdf', 'xlsx', 'xls', 'csv', 'doc', 'docx', 'txt'] as const);

export class NotModifiedError extends Error {
  readonly fileId: string;
  constructor(fileId: string) {
    super(`File ${fileId} not modified (304)`);
    this.name = 'NotModifiedError';
    this.fileId = fileId;
  }
}

export const TEXT_DOWNLOAD_LIMIT = 50 * 1_048_576;
export const megabytes = (bytes: number) => Math.round(bytes / 1_048_576);

// A Map, so that a name ending in ".constructor" or ".__proto__" finds nothing inherited.
const MIME_TYPES = new Map<string, string>([
  ['pdf', 'application/pdf'],
  ['xlsx', 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet'],
  ['xls', 'application/vnd.ms-excel'],
  ['csv', 'text/csv'],
  ['doc', 'application/msword'],
  ['docx', 'application/vnd.openxmlformats-officedocument.wordprocessingml.document'],
  ['txt', 'text/plain'],
]);

/** The text after the last ".", lower-cased; a name without "." is its own extension. */
export function extensionOf(name: string): string {
  return name.slice(name.lastIndexOf('.') + 1).toLowerCase();
}

export function getMimeType(name: string): string {
  return MIME_TYPES.get(extensionOf(name)) ?? 'application/octet-stream';
}

/**
 * The key of a cached download address: the connection's account (its token when the account
 * is unknown) and the file. An address is issued to one account, and two accounts can name
 * different files, or files the other may not read, with one id or path.
 */
export function downloadCacheKey(connection: VdrConnection, file: string): string {
  const account = connection.userId ? `account:${connection.userId}` : `token:${connection.accessToken}`;
  return `${account}\n${file}`;
}

/** The listings' file-type filter: an empty or absent list keeps every file. */
export function passesFileTypes(name: string, fileTypes?: string[]): boolean {
  if (!fileTypes || fileTypes.length === 0) return true;
  const ext = extensionOf(name);
  return ext !== '' && fileTypes.includes(ext);
}

export function sortFilesById(files: VdrFile[]): VdrFile[] {
  return files.sort((a, b) => a.id.localeCompare(b.id));
}

/** application/x-www-form-urlencoded, keys in the order given. */
export function formEncode(params: Array<[string, string]>): string {
  return new URLSearchParams(params).toString();
}

export function abortError(message = 'Aborted by caller'): Error {
  const error = new Error(message);
  error.name = 'AbortError';
  return error;
}

/** Waits `ms`, or fails with the abort error as soon as `signal` is set. */
export function wait(ms: number, signal?: AbortSignal | null): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) return reject(abortError());
    const onAbort = () => {
      clearTimeout(timer);
      reject(abortError());
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener('abort', onAbort);
      resolve();
    }, ms);
    signal?.addEventListener('abort', onAbort, { once: true });
  });
}

/** Up to n bytes of the body; the rest is never downloaded. */
export async function readFirstBytes(response: Response, n: number): Promise<Uint8Array> {
  const stream = response.body;
  if (!stream) return new Uint8Array(await response.arrayBuffer()).slice(0, n);
  const reader = stream.getReader();
  const parts: Uint8Array[] = [];
  let collected = 0;
  try {
    while (collected < n) {
      const { done, value } = await reader.read();
      if (done) break;
      const part = value.length > n - collected ? value.subarray(0, n - collected) : value;
      parts.push(part);
      collected += part.length;
    }
  } finally {
    await reader.cancel().catch(() => {});
  }
  const out = new Uint8Array(collected);
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

/**
 * The body of one range read, checked against what was asked: [start, end] inclusive of a file
 * of `size` bytes. A service that ignores the range, cuts it short or sends nothing must not
 * pass as data: it would duplicate, drop or never advance. `label` starts every message.
 */
export async function checkedRangeBody(response: Response, start: number, end: number, size: number, label: string): Promise<Uint8Array> {
  const body = new Uint8Array(await response.arrayBuffer());
  const wanted = end - start + 1;
  if (response.status === 200 && start > 0) {
    throw new Error(`${label}: the range at offset ${start} was answered with the whole file`);
  }
  if (body.length === 0) throw new Error(`${label}: empty answer at offset ${start}`);
  if (response.status === 200 && body.length === size) return body; // the whole file at offset 0
  if (body.length !== wanted) {
    throw new Error(`${label}: expected ${wanted} bytes at offset ${start}, received ${body.length}`);
  }
  return body;
}

/**
 * One chunk of a range stream: a failed read fails with `Failed to stream <label> file`, and a
 * whole-file answer past offset 0 is reported before the body check rejects it.
 */
export async function rangeChunkBody(response: Response, start: number, end: number, size: number, label: string): Promise<Uint8Array> {
  if (!response.ok && response.status !== 206) throw new Error(`Failed to stream ${label} file: ${response.status}`);
  if (response.status === 200 && start > 0) {
    console.warn(`[${label}] Range request returned 200 instead of 206 — server may not support Range`);
  }
  return checkedRangeBody(response, start, end, size, `Failed to stream ${label} file`);
}

/** The first `count` bytes from an answer to a range read of 0..count-1; a whole-file answer is cut off. */
export async function firstBytesBody(response: Response, count: number, label: string): Promise<Uint8Array> {
  if (!response.ok && response.status !== 206) throw new Error(`Failed to get ${label} file first bytes: ${response.status}`);
  if (response.status === 200) {
    console.warn(`[${label}] Range request returned 200 instead of 206 — reading first bytes via stream`);
    return readFirstBytes(response, count);
  }
  return new Uint8Array(await response.arrayBuffer());
}

/**
 * Fails before a text download above the limit, so the page does not run out of memory. The
 * size is the caller's when known, else the file's metadata; `endings` close the two messages.
 */
export async function checkTextDownloadSize(
  label: string,
  knownSize: number | undefined,
  loadFile: () => Promise<VdrFile>,
  endings: { knownSize: string; file: string },
): Promise<void> {
  const limit = `exceeds ${megabytes(TEXT_DOWNLOAD_LIMIT)}MB download limit`;
  if (knownSize !== undefined) {
    if (knownSize > TEXT_DOWNLOAD_LIMIT) throw new Error(`[${label}] File (known size ${megabytes(knownSize)}MB) — ${limit}${endings.knownSize}`);
    return;
  }
  const file = await loadFile();
  if (file.size > TEXT_DOWNLOAD_LIMIT) throw new Error(`[${label}] File "${file.name}" is ${megabytes(file.size)}MB — ${limit}${endings.file}`);
}

/** The whole body as UTF-8 text, or `Failed to get <label> file content`. */
export async function textBody(response: Response, label: string): Promise<string> {
  if (!response.ok) throw new Error(`Failed to get ${label} file content: ${response.status}`);
  return new TextDecoder().decode(await response.arrayBuffer());
}

// The Dropbox storage connector: path addressing, service-side recursive listing, offline
// tokens, temporary links cached for the page, and range streaming with one read ahead.
import { config } from '../config';
import {
  SUPPORTED_FILE_TYPES,
  type VdrConnection,
  type VdrConnector,
  type VdrDeltaResult,
  type VdrFile,
  type VdrFolder,
  type VdrListOptions,
  type VdrListResult,
  type VdrStreamOptions,
  checkTextDownloadSize,
  downloadCacheKey,
  firstBytesBody,
  getMimeType,
  passesFileTypes,
  rangeChunkBody,
  sortFilesById,
  textBody,
} from './contract';
import { type AccountFields, OAuthFlows, accountFieldsFrom } from './flows';
import { type OAuthClient, fetchWithRetryTimed } from './oauth';

export const DROPBOX_LINK_LIFETIME_MS = 12_600_000;
export const DROPBOX_PREFETCH_RENEW_MS = 300_000;
export const DROPBOX_DELTA_PAGE_CAP = 200;

export interface DropboxSettings {
  apiOrigin: string;
  authOrigin: string;
  appKey: string;
  /** How long one attempt waits for the answer's head. */
  headTimeoutMs: number;
}

type DropboxEntry = Record<string, any>;

/** Temporary links of the whole page, shared by every instance, keyed by account and path. */
export const temporaryLinkCache = new Map<string, { url: string; expiresAt: number }>();

export function dropboxEntryToFile(entry: DropboxEntry): VdrFile {
  return {
    id: entry.id,
    name: entry.name,
    path: entry.path_display,
    size: entry.size ?? 0,
    mimeType: getMimeType(entry.name),
    modifiedAt: new Date(entry.server_modified ?? entry.client_modified),
    hash: entry.content_hash,
    isFolder: false,
  };
}

export function folderPath(folderId?: string): string {
  if (!folderId) return '';
  return folderId.startsWith('/') ? folderId : `/${folderId}`;
}

export class DropboxConnector extends OAuthFlows implements VdrConnector {
  readonly type = 'dropbox' as const;
  readonly displayName = 'Dropbox';
  readonly icon = 'cloud';
  readonly supportedFileTypes = SUPPORTED_FILE_TYPES;
  protected readonly client: OAuthClient;
  private readonly settings: DropboxSettings;

  constructor(settings: Partial<DropboxSettings> = {}) {
    super();
    this.settings = {
      apiOrigin: settings.apiOrigin ?? config.dropboxApiOrigin,
      authOrigin: settings.authOrigin ?? config.dropboxAuthOrigin,
      appKey: settings.appKey ?? config.dropboxAppKey,
      headTimeoutMs: settings.headTimeoutMs ?? 30_000,
    };
    this.client = {
      providerId: 'dropbox',
      label: 'Dropbox',
      tokenEndpoint: `${this.settings.apiOrigin}/oauth2/token`,
      clientId: this.settings.appKey,
      scope: ['files.metadata.read', 'files.content.read'],
    };
  }

  get apiBase(): string {
    return `${this.settings.apiOrigin}/2`;
  }

  protected authorizeEndpoint(): string {
    return `${this.settings.authOrigin}/oauth2/authorize`;
  }

  protected authParams(state: string, redirectUri: string, challenge: string): Array<[string, string]> {
    return [
      ['response_type', 'code'],
      ['client_id', this.settings.appKey],
      ['redirect_uri', redirectUri],
      ['state', state],
      ['token_access_type', 'offline'],
      ['code_challenge', challenge],
      ['code_challenge_method', 'S256'],
      ['scope', 'files.metadata.read files.content.read'],
    ];
  }

  protected accountFields(account: any): AccountFields {
    return accountFieldsFrom(account, 'account_id', 'email');
  }

  getMimeType(name: string): string {
    return getMimeType(name);
  }

  private retrying(url: string, init: RequestInit): Promise<Response> {
    return fetchWithRetryTimed(url, init, 3, this.settings.headTimeoutMs, 'Dropbox');
  }

  private post(connection: VdrConnection, endpoint: string, body: unknown): Promise<Response> {
    return this.retrying(`${this.apiBase}${endpoint}`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${connection.accessToken}`, 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
  }

  async getUserInfo(accessToken: string): Promise<unknown> {
    const response = await fetch(`${this.apiBase}/users/get_current_account`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${accessToken}` },
    });
    if (!response.ok) throw new Error('Failed to get Dropbox user info');
    return response.json();
  }

  refreshToken(connection: VdrConnection): Promise<VdrConnection> {
    return this.refreshedConnection(connection, true);
  }

  async revokeAccess(connection: VdrConnection): Promise<void> {
    const response = await fetch(`${this.apiBase}/auth/token/revoke`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${connection.accessToken}` },
    });
    if (!response.ok) throw new Error(`Failed to revoke Dropbox access: ${response.status}`);
  }

  async listFiles(connection: VdrConnection, options: VdrListOptions = {}): Promise<VdrListResult> {
    const response = options.cursor
      ? await this.post(connection, '/files/list_folder/continue', { cursor: options.cursor })
      : await this.post(connection, '/files/list_folder', {
          path: folderPath(options.folderId),
          recursive: options.recursive ?? false,
          limit: Math.min(options.maxFiles || 2000, 2000),
          include_deleted: false,
          include_non_downloadable_files: false,
        });
    if (!response.ok) throw new Error(`Failed to list Dropbox files: ${response.status} - ${await response.text()}`);
    const data = await response.json();
    const entries: DropboxEntry[] = Array.isArray(data.entries) ? data.entries : [];
    console.log('[Dropbox] list_folder response:', entries.length, 'entries, has_more:', data.has_more);
    const files: VdrFile[] = [];
    const folders: VdrFolder[] = [];
    for (const entry of entries) {
      if (entry['.tag'] === 'file') {
        if (passesFileTypes(entry.name, options.fileTypes)) files.push(dropboxEntryToFile(entry));
      } else if (entry['.tag'] === 'folder') {
        folders.push({ id: entry.id, name: entry.name, path: entry.path_display });
      }
    }
    return {
      files: sortFilesById(files),
      folders,
      ...(data.has_more ? { nextCursor: data.cursor } : {}),
      hasMore: Boolean(data.has_more),
    };
  }

  async getFile(connection: VdrConnection, path: string): Promise<VdrFile> {
    const response = await this.post(connection, '/files/get_metadata', { path });
    if (!response.ok) throw new Error(`Failed to get Dropbox file: ${response.status}`);
    return dropboxEntryToFile(await response.json());
  }

  async getDirectDownloadUrl(connection: VdrConnection, path: string): Promise<string> {
    const cached = temporaryLinkCache.get(downloadCacheKey(connection, path));
    if (cached && cached.expiresAt > Date.now()) return cached.url;
    return this.requestLink(connection, path);
  }

  /** A new temporary link, cached on success only (a failed renewal keeps the old link). */
  private async requestLink(connection: VdrConnection, path: string): Promise<string> {
    const response = await this.post(connection, '/files/get_temporary_link', { path });
    if (!response.ok) throw new Error(`Failed to get Dropbox temporary link: ${response.status}`);
    const { link } = await response.json();
    if (typeof link !== 'string' || link === '') throw new Error('Failed to get Dropbox temporary link: the answer holds no link');
    temporaryLinkCache.set(downloadCacheKey(connection, path), { url: link, expiresAt: Date.now() + DROPBOX_LINK_LIFETIME_MS });
    return link;
  }

  async prefetchDirectUrls(connection: VdrConnection, paths: string[], concurrency = 10): Promise<void> {
    const now = Date.now();
    const todo = paths.filter((path) => {
      const cached = temporaryLinkCache.get(downloadCacheKey(connection, path));
      return !cached || cached.expiresAt - now <= DROPBOX_PREFETCH_RENEW_MS;
    });
    if (todo.length === 0) return;
    const step = Math.max(1, concurrency);
    console.log(`[Dropbox] Prefetching ${todo.length} temporary URLs (concurrency=${concurrency})...`);
    const started = Date.now();
    for (let i = 0; i < todo.length; i += step) {
      await Promise.allSettled(todo.slice(i, i + step).map((path) => this.requestLink(connection, path)));
    }
    console.log(`[Dropbox] Prefetched ${todo.length} URLs in ${Date.now() - started}ms`);
  }

  private async readChunk(link: string, start: number, end: number, size: number, signal: AbortSignal): Promise<Uint8Array> {
    const response = await this.retrying(link, { headers: { Range: `bytes=${start}-${end}` }, signal });
    return rangeChunkBody(response, start, end, size, 'Dropbox');
  }

  async *streamFileContent(connection: VdrConnection, path: string, options: VdrStreamOptions = {}): AsyncGenerator<Uint8Array> {
    const callerSignal = options.signal;
    if (callerSignal?.aborted) return;
    const chunkSize = options.chunkSize ?? 4_194_304;
    const [size, link] = await Promise.all([
      options.knownSize !== undefined ? Promise.resolve(options.knownSize) : this.getFile(connection, path).then((f) => f.size),
      this.getDirectDownloadUrl(connection, path),
    ]);
    if (size === 0) return;
    // The reads follow the caller's signal, and are stopped as well when the consumer leaves
    // early, so no download keeps running behind a finished sequence.
    const reads = new AbortController();
    const onCallerAbort = () => reads.abort(callerSignal?.reason);
    callerSignal?.addEventListener('abort', onCallerAbort, { once: true });
    const start = (offset: number) => {
      const read = this.readChunk(link, offset, Math.min(offset + chunkSize - 1, size - 1), size, reads.signal);
      read.catch(() => {}); // awaited below; a read ahead that fails after an early stop is dropped
      return read;
    };
    try {
      if (callerSignal?.aborted) return;
      let inFlight: Promise<Uint8Array> | null = start(0);
      let nextOffset = chunkSize;
      let received = 0;
      while (inFlight) {
        const chunk: Uint8Array = await inFlight;
        inFlight = null;
        if (nextOffset < size && !callerSignal?.aborted) {
          inFlight = start(nextOffset);
          nextOffset += chunkSize;
        }
        received += chunk.length;
        options.onProgress?.(received, size);
        yield chunk;
      }
    } finally {
      callerSignal?.removeEventListener('abort', onCallerAbort);
      reads.abort();
    }
  }

  async getFirstBytes(connection: VdrConnection, path: string, count = 10_240): Promise<Uint8Array> {
    const link = await this.getDirectDownloadUrl(connection, path);
    const response = await this.retrying(link, { headers: { Range: `bytes=0-${count - 1}` } });
    return firstBytesBody(response, count, 'Dropbox');
  }

  async getFileTextContent(connection: VdrConnection, path: string, knownSize?: number): Promise<string> {
    await checkTextDownloadSize('Dropbox', knownSize, () => this.getFile(connection, path), {
      knownSize: ' to prevent browser OOM.',
      file: ' to prevent browser OOM.',
    });
    const link = await this.getDirectDownloadUrl(connection, path);
    return textBody(await this.retrying(link, {}), 'Dropbox');
  }

  async getDeltaCursor(connection: VdrConnection, folderId?: string): Promise<string> {
    const response = await this.post(connection, '/files/list_folder/get_latest_cursor', {
      path: folderPath(folderId),
      recursive: true,
      include_deleted: true,
      include_non_downloadable_files: false,
    });
    if (!response.ok) throw new Error(`Failed to get Dropbox delta cursor: ${response.status}`);
    return (await response.json()).cursor;
  }

  async listFilesDelta(connection: VdrConnection, cursor: string): Promise<VdrDeltaResult> {
    const changed: VdrFile[] = [];
    const deleted: string[] = [];
    let position = cursor;
    for (let page = 0; page < DROPBOX_DELTA_PAGE_CAP; page += 1) {
      const response = await this.post(connection, '/files/list_folder/continue', { cursor: position });
      if (!response.ok) throw new Error(`Failed to list Dropbox file deltas: ${response.status}`);
      const data = await response.json();
      for (const entry of Array.isArray(data.entries) ? (data.entries as DropboxEntry[]) : []) {
        if (entry['.tag'] === 'deleted') deleted.push(entry.path_lower ?? entry.name);
        else if (entry['.tag'] === 'file') changed.push(dropboxEntryToFile(entry));
      }
      const moved = typeof data.cursor === 'string' && data.cursor !== position;
      if (typeof data.cursor === 'string') position = data.cursor;
      if (!data.has_more || !moved) return { changed, deleted, newCursor: position, hasMore: false };
    }
    return { changed, deleted, newCursor: position, hasMore: true };
  }
}

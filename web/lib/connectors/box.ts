// The Box storage connector: folder listings by marker, conditional metadata reads, text from
// the service's extraction, range streaming through cached direct download addresses, and the
// change-event reader.
import { config } from '../config';
import {
  NotModifiedError,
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
  formEncode,
  getMimeType,
  passesFileTypes,
  rangeChunkBody,
  sortFilesById,
  textBody,
} from './contract';
import { type AccountFields, OAuthFlows, accountFieldsFrom } from './flows';
import { type OAuthClient, fetchWithRetry } from './oauth';

export const BOX_DIRECT_URL_LIFETIME_MS = 600_000;
export const BOX_SUBFOLDER_CONCURRENCY = 4;
export const BOX_DELTA_PAGE_CAP = 200;

const ITEM_FIELDS = 'id,name,size,modified_at,content_modified_at,sha1,etag,file_version,parent';
const LIST_FIELDS = 'id,name,type,size,modified_at,content_modified_at,sha1,etag,file_version,parent';
const CHANGE_EVENTS = new Set(['ITEM_CREATE', 'ITEM_UPLOAD', 'ITEM_RENAME', 'ITEM_MOVE', 'ITEM_COPY']);
const DELETE_EVENTS = new Set(['ITEM_TRASH', 'ITEM_DELETE']);

export interface BoxSettings {
  apiOrigin: string;
  authOrigin: string;
  clientId: string;
}

type BoxItem = Record<string, any>;

const enc = encodeURIComponent;

function itemPath(item: BoxItem): string {
  const parentName = item.parent?.name;
  return typeof parentName === 'string' && parentName !== '' ? `${parentName}/${item.name}` : item.name;
}

export function boxItemToFile(item: BoxItem): VdrFile {
  const versionId = item.file_version?.id;
  return {
    id: item.id,
    name: item.name,
    path: itemPath(item),
    size: item.size ?? 0,
    mimeType: getMimeType(item.name),
    modifiedAt: new Date(item.content_modified_at ?? item.modified_at),
    hash: item.sha1,
    etag: item.etag,
    ...(versionId !== undefined && versionId !== null ? { versionNumber: Number(versionId) } : {}),
    isFolder: false,
    parentId: item.parent?.id,
  };
}

function eventSourceToFile(source: BoxItem): VdrFile {
  const name = source.name ?? '';
  return {
    id: source.id,
    name: source.name,
    path: itemPath(source),
    size: source.size ?? 0,
    mimeType: getMimeType(name),
    modifiedAt: source.modified_at ? new Date(source.modified_at) : new Date(),
    hash: source.sha1,
    isFolder: false,
    parentId: source.parent?.id,
  };
}

/**
 * The answer of the events endpoint, with `next_stream_position` kept as its digits: the
 * service sends it as an unquoted number that can exceed 2^53, which a JS number would round
 * (1152922976252290886 becomes 1152922976252290800) and the next request would ask for the
 * wrong position. Within JSON text a key's quotes are never escaped, so the match cannot fall
 * inside a string value.
 */
export function parseEventsAnswer(text: string): BoxItem & { next_stream_position?: string } {
  const data = JSON.parse(text.replace(/("next_stream_position"\s*:\s*)(-?\d[\d.eE+-]*)/g, '$1"$2"'));
  // A null position is no position: the answer keeps no key for it, as when the service sent none.
  const { next_stream_position: position, ...rest } = data ?? {};
  return position === undefined || position === null ? rest : { ...rest, next_stream_position: String(position) };
}

/** At most `limit` calls of `job` running at once, across everything that shares it. */
function limiter(limit: number) {
  let running = 0;
  const waiting: Array<() => void> = [];
  return async <R>(job: () => Promise<R>): Promise<R> => {
    if (running >= limit) await new Promise<void>((resolve) => waiting.push(resolve));
    running += 1;
    try {
      return await job();
    } finally {
      running -= 1;
      waiting.shift()?.();
    }
  };
}

type Limit = ReturnType<typeof limiter>;

export class BoxConnector extends OAuthFlows implements VdrConnector {
  readonly type = 'box' as const;
  readonly displayName = 'Box';
  readonly icon = 'box';
  readonly supportedFileTypes = SUPPORTED_FILE_TYPES;
  /** Direct download addresses, keyed by account and file id (downloadCacheKey). */
  readonly directUrlCache = new Map<string, { url: string; expiresAt: number }>();
  protected readonly client: OAuthClient;
  private readonly settings: BoxSettings;
  // Set once a lookup came back as an opaque redirect: in a browser the address is never
  // readable, so lookups and prefetching stop asking for it.
  private redirectsHidden = false;

  constructor(settings: Partial<BoxSettings> = {}) {
    super();
    this.settings = {
      apiOrigin: settings.apiOrigin ?? config.boxApiOrigin,
      authOrigin: settings.authOrigin ?? config.boxAuthOrigin,
      clientId: settings.clientId ?? config.boxClientId,
    };
    this.client = {
      providerId: 'box',
      label: 'Box',
      tokenEndpoint: `${this.oauthBase}/token`,
      clientId: this.settings.clientId,
      scope: ['root_readonly'],
    };
  }

  get apiBase(): string {
    return `${this.settings.apiOrigin}/2.0`;
  }

  private get oauthBase(): string {
    return `${this.settings.authOrigin}/api/oauth2`;
  }

  protected authorizeEndpoint(): string {
    return `${this.oauthBase}/authorize`;
  }

  protected authParams(state: string, redirectUri: string, challenge: string, viaStartAuth: boolean): Array<[string, string]> {
    return [
      ['response_type', 'code'],
      ['client_id', this.settings.clientId],
      ['redirect_uri', redirectUri],
      ['state', state],
      ...(viaStartAuth ? [] : ([['scope', 'root_readonly']] as Array<[string, string]>)),
      ['code_challenge', challenge],
      ['code_challenge_method', 'S256'],
    ];
  }

  protected accountFields(account: any): AccountFields {
    return accountFieldsFrom(account, 'id', 'login');
  }

  getMimeType(name: string): string {
    return getMimeType(name);
  }

  private bearer(connection: VdrConnection, extra: Record<string, string> = {}): RequestInit {
    return { headers: { Authorization: `Bearer ${connection.accessToken}`, ...extra } };
  }

  private get(connection: VdrConnection, url: string, extra?: Record<string, string>, init: RequestInit = {}): Promise<Response> {
    return fetchWithRetry(url, { ...this.bearer(connection, extra), ...init }, 3, 'Box');
  }

  async getUserInfo(accessToken: string): Promise<unknown> {
    const response = await fetch(`${this.apiBase}/users/me`, { headers: { Authorization: `Bearer ${accessToken}` } });
    if (!response.ok) throw new Error('Failed to get Box user info');
    return response.json();
  }

  refreshToken(connection: VdrConnection): Promise<VdrConnection> {
    return this.refreshedConnection(connection, false);
  }

  async revokeAccess(connection: VdrConnection): Promise<void> {
    const response = await fetch(`${this.oauthBase}/revoke`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: formEncode([
        ['client_id', this.settings.clientId],
        ['token', connection.accessToken],
      ]),
    });
    if (!response.ok) throw new Error(`Failed to revoke Box access: ${response.status}`);
  }

  private async listPage(connection: VdrConnection, folderId: string, limit: number, marker: string | undefined, fileTypes?: string[]) {
    let url = `${this.apiBase}/folders/${enc(folderId)}/items?limit=${limit}&usemarker=true&fields=${LIST_FIELDS}`;
    if (marker) url += `&marker=${enc(marker)}`;
    const response = await this.get(connection, url);
    if (!response.ok) throw new Error(`Failed to list Box files: ${response.status} - ${await response.text()}`);
    const data = await response.json();
    const entries: BoxItem[] = Array.isArray(data.entries) ? data.entries : [];
    console.log('[Box] list_folder response:', entries.length, 'entries, next_marker:', Boolean(data.next_marker));
    const files: VdrFile[] = [];
    const folders: VdrFolder[] = [];
    for (const item of entries) {
      if (item.type === 'file') {
        if (passesFileTypes(item.name, fileTypes)) files.push(boxItemToFile(item));
      } else if (item.type === 'folder') {
        folders.push({ id: item.id, name: item.name, path: item.id, parentId: item.parent?.id });
      }
    }
    const nextMarker: string | undefined = data.next_marker ? String(data.next_marker) : undefined;
    return { files, folders, nextMarker, totalCount: data.total_count as number | undefined };
  }

  /** Every file under a folder, at every depth, every page of each folder. */
  private async listWholeTree(connection: VdrConnection, folderId: string, limit: number, fileTypes: string[] | undefined, run: Limit): Promise<VdrFile[]> {
    const files: VdrFile[] = [];
    const folders: VdrFolder[] = [];
    let marker: string | undefined;
    do {
      const at = marker;
      const page = await run(() => this.listPage(connection, folderId, limit, at, fileTypes));
      files.push(...page.files);
      folders.push(...page.folders);
      if (page.nextMarker !== undefined && page.nextMarker === marker) break; // a marker that does not move
      marker = page.nextMarker;
    } while (marker);
    const below = await Promise.all(folders.map((folder) => this.listWholeTree(connection, folder.id, limit, fileTypes, run)));
    for (const list of below) files.push(...list);
    return files;
  }

  async listFiles(connection: VdrConnection, options: VdrListOptions = {}): Promise<VdrListResult> {
    const folderId = options.folderId || '0';
    const limit = Math.min(options.maxFiles || 1000, 1000);
    const page = await this.listPage(connection, folderId, limit, options.cursor, options.fileTypes);
    const files = [...page.files];
    if (options.recursive && page.folders.length > 0) {
      const run = limiter(BOX_SUBFOLDER_CONCURRENCY);
      const below = await Promise.all(page.folders.map((folder) => this.listWholeTree(connection, folder.id, limit, options.fileTypes, run)));
      for (const list of below) files.push(...list);
    }
    return {
      files: sortFilesById(files),
      folders: page.folders,
      ...(page.nextMarker !== undefined ? { nextCursor: page.nextMarker } : {}),
      hasMore: page.nextMarker !== undefined,
      ...(page.totalCount !== undefined ? { totalCount: page.totalCount } : {}),
    };
  }

  async getFile(connection: VdrConnection, fileId: string, etag?: string): Promise<VdrFile> {
    const response = await this.get(
      connection,
      `${this.apiBase}/files/${enc(fileId)}?fields=${ITEM_FIELDS}`,
      etag ? { 'If-None-Match': etag } : {},
    );
    if (response.status === 304) throw new NotModifiedError(fileId);
    if (!response.ok) throw new Error(`Failed to get Box file: ${response.status}`);
    return boxItemToFile(await response.json());
  }

  /** The service's extracted text of the file, or undefined when there is none (never fails). */
  async getExtractedText(connection: VdrConnection, fileId: string): Promise<string | undefined> {
    try {
      const response = await this.get(connection, `${this.apiBase}/files/${enc(fileId)}?fields=representations`, {
        'x-rep-hints': '[extracted_text]',
      });
      if (!response.ok) return undefined;
      const entries: BoxItem[] | undefined = (await response.json())?.representations?.entries;
      if (!Array.isArray(entries) || entries.length === 0) return undefined;
      const entry = entries.find((e) => e.representation === 'extracted_text');
      if (!entry) return undefined;
      const state = entry.status?.state;
      const template = entry.content?.url_template;
      if (state === 'success' && typeof template === 'string') {
        const text = await this.get(connection, template.replace('{+asset_path}', ''));
        if (!text.ok) return undefined;
        console.log(`[Box] Used server-side text extraction for file ${fileId}`);
        return await text.text();
      }
      if (state === 'pending') console.log(`[Box] Text extraction pending for file ${fileId}, falling back to download`);
      return undefined;
    } catch {
      return undefined;
    }
  }

  /** The cached direct address of the file for this connection, unless it has expired. */
  private cachedDirectUrl(connection: VdrConnection, fileId: string): string | undefined {
    const cached = this.directUrlCache.get(downloadCacheKey(connection, fileId));
    return cached && cached.expiresAt > Date.now() ? cached.url : undefined;
  }

  private cacheDirectUrl(connection: VdrConnection, fileId: string, url: string): void {
    this.directUrlCache.set(downloadCacheKey(connection, fileId), { url, expiresAt: Date.now() + BOX_DIRECT_URL_LIFETIME_MS });
  }

  async getDirectDownloadUrl(connection: VdrConnection, fileId: string): Promise<string> {
    const cached = this.cachedDirectUrl(connection, fileId);
    if (cached) return cached;
    const contentUrl = `${this.apiBase}/files/${enc(fileId)}/content`;
    if (this.redirectsHidden) return contentUrl;
    const response = await this.get(connection, contentUrl, {}, { redirect: 'manual' });
    const location = response.headers.get('Location');
    if ((response.status === 302 || response.status === 301) && location) {
      this.cacheDirectUrl(connection, fileId, location);
      return location;
    }
    if (response.type === 'opaqueredirect') {
      // A browser: the redirect is there but hidden. Reads of the API address follow it.
      if (this.redirectsHidden) return contentUrl;
      this.redirectsHidden = true;
    }
    console.warn('[Box] Could not capture redirect URL, falling back to API download');
    return contentUrl;
  }

  async prefetchDirectUrls(connection: VdrConnection, fileIds: string[], batchSize = 20): Promise<void> {
    if (this.redirectsHidden) return;
    const todo = fileIds.filter((id) => this.cachedDirectUrl(connection, id) === undefined);
    if (todo.length === 0) return;
    console.log(`[Box] Prefetching ${todo.length} direct URLs (${fileIds.length - todo.length} already cached)`);
    // The first lookup alone: it tells whether addresses can be read here at all.
    await this.getDirectDownloadUrl(connection, todo[0]).catch(() => {});
    const step = Math.max(1, batchSize);
    for (let i = 1; i < todo.length && !this.redirectsHidden; i += step) {
      await Promise.allSettled(todo.slice(i, i + step).map((id) => this.getDirectDownloadUrl(connection, id)));
    }
  }

  /**
   * A read of a download address: the API's own carries the token, a direct one none. Where
   * the redirect could not be captured beforehand (browsers hide manual redirects), the
   * address it led to is cached once a read has followed it.
   */
  private async readUrl(connection: VdrConnection, fileId: string, url: string, headers: Record<string, string> = {}): Promise<Response> {
    if (!url.startsWith(this.apiBase)) return fetchWithRetry(url, { headers }, 3, 'Box');
    const response = await this.get(connection, url, headers);
    if (response.ok && response.redirected && response.url && !response.url.startsWith(this.apiBase)) {
      this.cacheDirectUrl(connection, fileId, response.url);
    }
    return response;
  }

  async *streamFileContent(connection: VdrConnection, fileId: string, options: VdrStreamOptions = {}): AsyncGenerator<Uint8Array> {
    const chunkSize = options.chunkSize ?? 1_048_576;
    const [file, firstUrl] = await Promise.all([this.getFile(connection, fileId), this.getDirectDownloadUrl(connection, fileId)]);
    let url = firstUrl;
    let offset = 0;
    while (offset < file.size) {
      // A direct address is used only while it lives; the API address (with the token) always.
      if (offset > 0) {
        url = this.cachedDirectUrl(connection, fileId) ?? (url.startsWith(this.apiBase) ? url : await this.getDirectDownloadUrl(connection, fileId));
      }
      const end = Math.min(offset + chunkSize - 1, file.size - 1);
      const response = await this.readUrl(connection, fileId, url, { Range: `bytes=${offset}-${end}` });
      const body = await rangeChunkBody(response, offset, end, file.size, 'Box');
      offset += body.length;
      options.onProgress?.(offset, file.size);
      yield body;
    }
  }

  async getFirstBytes(connection: VdrConnection, fileId: string, count = 10_240): Promise<Uint8Array> {
    const url = await this.getDirectDownloadUrl(connection, fileId);
    const response = await this.readUrl(connection, fileId, url, { Range: `bytes=0-${count - 1}` });
    return firstBytesBody(response, count, 'Box');
  }

  async getFileTextContent(connection: VdrConnection, fileId: string, knownSize?: number): Promise<string> {
    const extracted = await this.getExtractedText(connection, fileId);
    if (extracted) return extracted;
    await checkTextDownloadSize('Box', knownSize, () => this.getFile(connection, fileId), {
      knownSize: '.',
      file: '. Server-side text extraction unavailable for this file type.',
    });
    const url = await this.getDirectDownloadUrl(connection, fileId);
    return textBody(await this.readUrl(connection, fileId, url), 'Box');
  }

  async getDeltaCursor(connection: VdrConnection): Promise<string> {
    const response = await this.get(connection, `${this.apiBase}/events?stream_type=changes&stream_position=now`);
    if (!response.ok) throw new Error(`Failed to get Box delta cursor: ${response.status}`);
    const position = parseEventsAnswer(await response.text()).next_stream_position;
    // Without a position there is no cursor to keep; the text "undefined" would pass for one.
    if (position === undefined) throw new Error('Failed to get Box delta cursor: no stream position');
    return position;
  }

  async listFilesDelta(connection: VdrConnection, cursor: string): Promise<VdrDeltaResult> {
    const changed: VdrFile[] = [];
    const deleted: string[] = [];
    let position = cursor;
    for (let page = 0; page < BOX_DELTA_PAGE_CAP; page += 1) {
      const response = await this.get(connection, `${this.apiBase}/events?stream_type=changes&stream_position=${enc(position)}&limit=500`);
      if (!response.ok) throw new Error(`Failed to list Box file deltas: ${response.status}`);
      const data = parseEventsAnswer(await response.text());
      const entries: BoxItem[] = Array.isArray(data.entries) ? data.entries : [];
      for (const entry of entries) {
        const source = entry.source;
        if (!source || source.type !== 'file') continue;
        if (DELETE_EVENTS.has(entry.event_type)) deleted.push(source.id);
        else if (CHANGE_EVENTS.has(entry.event_type)) changed.push(eventSourceToFile(source));
      }
      const next = data.next_stream_position;
      // No position to move to: the range ends here, at the last position the service gave.
      if (next === undefined) return { changed, deleted, newCursor: position, hasMore: false };
      const moved = next !== position;
      position = next;
      if (entries.length === 0 || data.chunk_size === 0 || !moved) {
        return { changed, deleted, newCursor: position, hasMore: false };
      }
    }
    // Page cap reached: the caller continues from here.
    return { changed, deleted, newCursor: position, hasMore: true };
  }
}

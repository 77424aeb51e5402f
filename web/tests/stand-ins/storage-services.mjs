// Loopback stand-ins of the two storage services, real HTTP servers on the origins of the test
// export's settings (web/test-export.env). They answer cross-origin requests the way the real
// services do (their own CORS headers, preflights included), so a page policy or CORS fault
// shows in the browser. Behaviour is chosen by the names the tests use, so the same servers
// serve the Chromium tests (in-process) and the window tests (`node storage-services.mjs`).
//
// File names carry their behaviour: "<mode>-<size>[...]" where mode is how the download host
// answers range reads:
//   ok      206 with exactly the bytes asked for
//   plain   200 with the whole file to every read (no range support)
//   whole   206 at offset 0, then 200 with the whole file, ignoring the range
//   short   206 one byte short at any offset above 0
//   empty   206 with no body
//   gone    416
//   slow    the first answer's head is held back for 1.5 s
// Bytes depend on the account ("seed"), so two accounts reading one path get different bytes.
//
// As the real services do, the first service's event stream positions are unquoted JSON numbers
// above 2^53, and the API and sign-in hosts answer cross-origin requests only from the page
// origins the stand-ins are started for (the desktop window's, and the test server's): no other
// Origin is echoed, `null` included. The download hosts answer "*" (no credentials), as the
// second service's content host does; a read that followed a redirect arrives there with the
// Origin `null`.
import { createHash, randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

/** The test export's settings, NAME -> value. */
export function testExportSettings() {
  const out = {};
  for (const line of readFileSync(path.join(here, '..', '..', 'test-export.env'), 'utf8').split('\n')) {
    const match = /^([A-Z_]+)=(.*)$/.exec(line.trim());
    if (match) out[match[1]] = match[2];
  }
  return out;
}

export const BLOCKED_ORIGIN = 'http://127.0.0.1:31339';
/** The desktop window's page origin: its application scheme. */
export const WINDOW_ORIGIN = 'morv://localhost';
/** The first stream position the Box stand-in hands out: the service's own example, past 2^53. */
export const BOX_STREAM_START = 1152922976252290886n;

const ACCOUNTS = {
  box: { alice: { id: '1001', login: 'alice@example.test', seed: 1 }, bob: { id: '1002', login: 'bob@example.test', seed: 2 } },
  dropbox: { alice: { account_id: 'dbid:alice', email: 'alice@example.test', seed: 1 }, bob: { account_id: 'dbid:bob', email: 'bob@example.test', seed: 2 } },
};

export function fileBytes(size, seed) {
  const out = Buffer.alloc(size);
  for (let i = 0; i < size; i += 1) out[i] = (i * 7 + seed * 31) & 0xff;
  return out;
}

const base64url = (buf) => buf.toString('base64').replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');

function parseName(name) {
  const match = /^(ok|plain|whole|short|empty|gone|slow)-(\d+)/.exec(path.posix.basename(name));
  return match ? { mode: match[1], size: Number(match[2]) } : { mode: 'ok', size: 1000 };
}

function cors(pageOrigins, anyOrigin, req, res) {
  res.setHeader('Vary', 'Origin');
  if (anyOrigin) res.setHeader('Access-Control-Allow-Origin', '*');
  else if (pageOrigins.has(req.headers.origin)) res.setHeader('Access-Control-Allow-Origin', req.headers.origin);
  else return;
  res.setHeader('Access-Control-Expose-Headers', 'Location, Content-Range, ETag, Retry-After');
}

const DOWNLOAD_ROLES = new Set(['box-download', 'dropbox-link', 'blocked']);

function send(res, status, body = '', headers = {}) {
  const bytes = Buffer.isBuffer(body) ? body : Buffer.from(typeof body === 'string' ? body : JSON.stringify(body));
  const type = Buffer.isBuffer(body) ? 'application/octet-stream' : typeof body === 'string' ? 'text/plain' : 'application/json';
  res.writeHead(status, { 'Content-Type': type, 'Content-Length': String(bytes.length), ...headers });
  res.end(bytes);
}

/** The shared state of one set of stand-ins: issued codes and tokens, the request log. */
function createState() {
  return {
    requests: [],
    codes: new Map(), // code -> { challenge, clientId, redirectUri, account }
    tokens: new Map(), // access token -> { provider, account }
    refreshTokens: new Map(), // refresh token -> { provider, account }
    seen: new Map(), // first-time faults: key -> count
  };
}

function once(state, key) {
  const count = state.seen.get(key) ?? 0;
  state.seen.set(key, count + 1);
  return count === 0;
}

function issueTokens(state, provider, account) {
  const access = `${provider}-access-${randomBytes(6).toString('hex')}`;
  const refresh = `${provider}-refresh-${randomBytes(6).toString('hex')}`;
  state.tokens.set(access, { provider, account });
  state.refreshTokens.set(refresh, { provider, account });
  return { access_token: access, refresh_token: refresh, expires_in: 3600, token_type: 'bearer' };
}

function bearer(state, req, provider) {
  const token = /^Bearer (.+)$/.exec(req.headers.authorization ?? '')?.[1];
  const entry = token && state.tokens.get(token);
  return entry && entry.provider === provider ? entry.account : null;
}

// The authorize page: signs in the account named by login_hint (default alice) at once and
// sends the browser back with a code bound to the challenge.
function authorize(state, provider, url, res) {
  const q = url.searchParams;
  if (q.get('code_challenge_method') !== 'S256' || !q.get('code_challenge')) return send(res, 400, 'PKCE S256 required');
  const code = `code-${randomBytes(8).toString('hex')}`;
  state.codes.set(code, {
    provider,
    challenge: q.get('code_challenge'),
    clientId: q.get('client_id'),
    redirectUri: q.get('redirect_uri'),
    account: q.get('login_hint') ?? 'alice',
  });
  const back = new URL(q.get('redirect_uri'));
  back.searchParams.set('code', code);
  back.searchParams.set('state', q.get('state') ?? '');
  return send(res, 302, '', { Location: back.toString() });
}

function tokenEndpoint(state, provider, clientId, body, res) {
  const form = new URLSearchParams(body);
  if (form.get('client_id') !== clientId) return send(res, 401, { error: 'invalid_client' });
  if (form.get('grant_type') === 'authorization_code') {
    const grant = state.codes.get(form.get('code'));
    state.codes.delete(form.get('code'));
    if (!grant || grant.provider !== provider || grant.redirectUri !== form.get('redirect_uri')) return send(res, 400, { error: 'invalid_grant' });
    const verifier = form.get('code_verifier');
    if (!verifier || base64url(createHash('sha256').update(verifier).digest()) !== grant.challenge) {
      return send(res, 400, { error: 'invalid_grant', error_description: 'PKCE verification failed' });
    }
    return send(res, 200, issueTokens(state, provider, grant.account));
  }
  if (form.get('grant_type') === 'refresh_token') {
    const entry = state.refreshTokens.get(form.get('refresh_token'));
    if (!entry || entry.provider !== provider) return send(res, 400, { error: 'invalid_grant' });
    return send(res, 200, issueTokens(state, provider, entry.account));
  }
  return send(res, 400, { error: 'unsupported_grant_type' });
}

// A download host: /file/<seed>/<name>, answering ranges by the name's mode.
function download(state, req, url, res) {
  const match = /^\/file\/(\d+)\/(.+)$/.exec(url.pathname);
  if (!match) return send(res, 404, 'no such file');
  const seed = Number(match[1]);
  const name = decodeURIComponent(match[2]);
  const { mode, size } = parseName(name);
  const bytes = fileBytes(size, seed);
  const answer = () => {
    const range = /^bytes=(\d+)-(\d+)$/.exec(req.headers.range ?? '');
    if (!range || mode === 'plain') return send(res, 200, bytes);
    const start = Number(range[1]);
    if (mode === 'whole' && start > 0) return send(res, 200, bytes);
    const end = Math.min(Number(range[2]), size - 1);
    if (mode === 'gone' || start >= size) return send(res, 416, '', { 'Content-Range': `bytes */${size}` });
    if (mode === 'empty') return send(res, 206, Buffer.alloc(0), { 'Content-Range': `bytes ${start}-${end}/${size}` });
    const stop = mode === 'short' && start > 0 ? end : end + 1;
    return send(res, 206, bytes.subarray(start, stop), { 'Content-Range': `bytes ${start}-${stop - 1}/${size}` });
  };
  if (mode === 'slow' && once(state, `slow:${url.pathname}`)) return void setTimeout(answer, 1500);
  return answer();
}

const boxFileName = (id) => `${id}.pdf`;

// The first service's folders: "0" holds folder "A" and five files; "A" three files and "B";
// "B" three files. Pages are `limit` entries long, the marker is the offset.
const BOX_TREE = {
  0: [{ type: 'folder', id: 'A' }, ...['r1', 'r2', 'r3', 'r4', 'r5'].map((id) => ({ type: 'file', id: `ok-100-${id}` }))],
  A: [...['a1', 'a2', 'a3'].map((id) => ({ type: 'file', id: `ok-100-${id}` })), { type: 'folder', id: 'B' }],
  B: ['b1', 'b2', 'b3'].map((id) => ({ type: 'file', id: `ok-100-${id}` })),
  throttled: [{ type: 'file', id: 'ok-100-t1' }],
  unavailable: [{ type: 'file', id: 'ok-100-u1' }],
};

function boxItem(id, parent) {
  const { size } = parseName(id);
  return {
    type: 'file',
    id,
    name: boxFileName(id),
    size,
    modified_at: '2026-03-01T10:00:00Z',
    sha1: createHash('sha1').update(id).digest('hex'),
    etag: `e-${id}`,
    file_version: { id: '7' },
    parent: { id: parent, name: `Folder ${parent}` },
  };
}

function boxApi(state, origins, req, url, res) {
  const account = bearer(state, req, 'box');
  if (!account) return send(res, 401, { type: 'error', status: 401 });
  const seed = ACCOUNTS.box[account].seed;
  const p = url.pathname;
  if (p === '/2.0/users/me') return send(res, 200, { id: ACCOUNTS.box[account].id, login: ACCOUNTS.box[account].login });
  let m = /^\/2\.0\/folders\/([^/]+)\/items$/.exec(p);
  if (m) {
    const folder = decodeURIComponent(m[1]);
    if (folder === 'throttled' && once(state, 'throttled')) return send(res, 429, 'slow down', { 'Retry-After': '1' });
    if (folder === 'unavailable' && once(state, 'unavailable')) return send(res, 503, 'try later');
    const entries = BOX_TREE[folder];
    if (!entries) return send(res, 404, 'no such folder');
    const limit = Number(url.searchParams.get('limit'));
    const offset = Number(url.searchParams.get('marker') ?? 0);
    const page = entries.slice(offset, offset + limit).map((e) => (e.type === 'file' ? boxItem(e.id, folder) : { type: 'folder', id: e.id, name: `Folder ${e.id}`, parent: { id: folder } }));
    const next = offset + limit < entries.length ? { next_marker: String(offset + limit) } : {};
    return send(res, 200, { entries: page, total_count: entries.length, limit, ...next });
  }
  m = /^\/2\.0\/files\/([^/]+)\/content$/.exec(p);
  if (m) {
    const id = decodeURIComponent(m[1]);
    const host = id.startsWith('outside') ? BLOCKED_ORIGIN : origins.BOX_DOWNLOAD_ORIGIN;
    return send(res, 302, '', { Location: `${host}/file/${seed}/${encodeURIComponent(boxFileName(id))}` });
  }
  m = /^\/2\.0\/files\/([^/]+)$/.exec(p);
  if (m) {
    const id = decodeURIComponent(m[1]);
    if (url.searchParams.get('fields') === 'representations') {
      const state_ = id.startsWith('doc-ready') ? 'success' : id.startsWith('doc-pending') ? 'pending' : null;
      const entries = state_
        ? [{ representation: 'extracted_text', status: { state: state_ }, content: { url_template: `${origins.BOX_REPRESENTATION_ORIGIN}/rep/${encodeURIComponent(id)}/{+asset_path}` } }]
        : [];
      return send(res, 200, { type: 'file', id, representations: { entries } });
    }
    const item = boxItem(id, '0');
    if (req.headers['if-none-match'] === item.etag) return send(res, 304);
    return send(res, 200, item, { ETag: item.etag });
  }
  if (p === '/2.0/events') {
    // Positions are written as bare digits, never through a JS number, as the service sends them.
    const events = (position, chunk, entries) =>
      send(res, 200, `{"chunk_size":${chunk},"next_stream_position":${position},"entries":${JSON.stringify(entries)}}`, { 'Content-Type': 'application/json' });
    const asked = url.searchParams.get('stream_position');
    if (asked === 'now') return events(BOX_STREAM_START, 0, []);
    if (!/^\d+$/.test(asked ?? '')) return send(res, 400, { type: 'error', status: 400, code: 'bad_request' });
    if (BigInt(asked) === BOX_STREAM_START) {
      return events(BOX_STREAM_START + 1n, 2, [
        { event_type: 'ITEM_UPLOAD', source: boxItem('ok-100-new', '0') },
        { event_type: 'ITEM_TRASH', source: { type: 'file', id: 'ok-100-old' } },
      ]);
    }
    return events(asked, 0, []);
  }
  return send(res, 404, 'unknown');
}

function boxRepresentation(state, req, url, res) {
  if (!bearer(state, req, 'box')) return send(res, 401, 'token required');
  const m = /^\/rep\/([^/]+)\/$/.exec(url.pathname);
  return m ? send(res, 200, `extracted text of ${decodeURIComponent(m[1])}`) : send(res, 404, 'no such rendition');
}

function dropboxEntry(p) {
  const name = path.posix.basename(p);
  const { size } = parseName(name);
  return {
    '.tag': 'file',
    id: `id:${createHash('sha1').update(p.toLowerCase()).digest('hex').slice(0, 10)}`,
    name,
    path_display: p,
    path_lower: p.toLowerCase(),
    size,
    server_modified: '2026-03-02T10:00:00Z',
    content_hash: createHash('sha256').update(p).digest('hex'),
  };
}

// "/Deals" holds 5 files and "/Deals/Sub" (recursive listings return all 8 entries of depth).
const DROPBOX_TREE = {
  '/deals': ['/Deals/ok-100-1.pdf', '/Deals/ok-100-2.csv', '/Deals/ok-100-3.txt', '/Deals/ok-100-4.exe', '/Deals/ok-100-5.pdf'],
  '/deals/sub': ['/Deals/Sub/ok-100-6.pdf', '/Deals/Sub/ok-100-7.pdf'],
};

function dropboxListing(p, recursive) {
  const key = p.toLowerCase();
  const entries = (DROPBOX_TREE[key] ?? []).map(dropboxEntry);
  if (key === '/deals') {
    entries.push({ '.tag': 'folder', id: 'id:sub', name: 'Sub', path_display: '/Deals/Sub', path_lower: '/deals/sub' });
    if (recursive) entries.push(...DROPBOX_TREE['/deals/sub'].map(dropboxEntry));
  }
  return entries;
}

function dropboxApi(state, origins, req, url, res, body) {
  const p = url.pathname;
  if (p === '/oauth2/token') return tokenEndpoint(state, 'dropbox', origins.DROPBOX_APP_KEY, body, res);
  const account = bearer(state, req, 'dropbox');
  if (!account) return send(res, 401, { error_summary: 'invalid_access_token/' });
  const info = ACCOUNTS.dropbox[account];
  if (p === '/2/users/get_current_account') return send(res, 200, { account_id: info.account_id, email: info.email });
  if (p === '/2/auth/token/revoke') {
    state.tokens.delete(/^Bearer (.+)$/.exec(req.headers.authorization)[1]);
    return send(res, 200, 'null');
  }
  let args;
  try {
    args = JSON.parse(body || 'null');
  } catch {
    return send(res, 400, 'Error in call: request body is not JSON');
  }
  if (p === '/2/files/list_folder') {
    const entries = dropboxListing(args.path, args.recursive);
    const page = entries.slice(0, args.limit);
    const more = args.limit < entries.length;
    return send(res, 200, { entries: page, has_more: more, cursor: `list:${args.path}:${args.recursive}:${args.limit}:${args.limit}` });
  }
  if (p === '/2/files/list_folder/continue') {
    const delta = /^delta:(\d+)$/.exec(args.cursor);
    if (delta) {
      const step = Number(delta[1]);
      if (step === 0) return send(res, 200, { entries: [{ '.tag': 'deleted', name: 'Gone.pdf', path_lower: '/deals/gone.pdf' }, dropboxEntry('/Deals/ok-100-new.pdf')], has_more: true, cursor: 'delta:1' });
      return send(res, 200, { entries: [{ '.tag': 'deleted', name: 'NoPath.pdf' }], has_more: false, cursor: 'delta:2' });
    }
    const m = /^list:(.*):(true|false):(\d+):(\d+)$/.exec(args.cursor);
    if (!m) return send(res, 409, { error_summary: 'reset/' });
    const entries = dropboxListing(m[1], m[2] === 'true');
    const [limit, offset] = [Number(m[3]), Number(m[4])];
    const more = offset + limit < entries.length;
    return send(res, 200, { entries: entries.slice(offset, offset + limit), has_more: more, cursor: `list:${m[1]}:${m[2]}:${limit}:${offset + limit}` });
  }
  if (p === '/2/files/list_folder/get_latest_cursor') return send(res, 200, { cursor: 'delta:0' });
  if (p === '/2/files/get_metadata') return send(res, 200, dropboxEntry(args.path));
  if (p === '/2/files/get_temporary_link') {
    const name = path.posix.basename(args.path);
    const host = name.startsWith('outside') ? BLOCKED_ORIGIN : origins.DROPBOX_LINK_ORIGIN;
    return send(res, 200, { metadata: dropboxEntry(args.path), link: `${host}/file/${info.seed}/${encodeURIComponent(name)}` });
  }
  return send(res, 404, 'unknown');
}

/**
 * Starts every stand-in on the origins of `settings` (default: the test export's) plus the
 * blocked download host; cross-origin answers go to the window's origin and `pageOrigins`.
 * Resolves to { requests, close, settings }.
 */
export async function startStorageStandIns(settings = testExportSettings(), pageOrigins = []) {
  const state = createState();
  const allowed = new Set([WINDOW_ORIGIN, ...pageOrigins]);
  const origins = settings;
  const roles = [
    ['box-api', settings.BOX_API_ORIGIN, (req, url, res) => boxApi(state, origins, req, url, res)],
    ['box-auth', settings.BOX_AUTH_ORIGIN, (req, url, res, body) => {
      if (url.pathname === '/api/oauth2/authorize') return authorize(state, 'box', url, res);
      if (url.pathname === '/api/oauth2/token') return tokenEndpoint(state, 'box', settings.BOX_CLIENT_ID, body, res);
      if (url.pathname === '/api/oauth2/revoke') {
        const token = new URLSearchParams(body).get('token');
        return state.tokens.delete(token) ? send(res, 200, '') : send(res, 400, { error: 'invalid_token' });
      }
      return send(res, 404, 'unknown');
    }],
    ['box-download', settings.BOX_DOWNLOAD_ORIGIN, (req, url, res) => download(state, req, url, res)],
    ['box-representation', settings.BOX_REPRESENTATION_ORIGIN, (req, url, res) => boxRepresentation(state, req, url, res)],
    ['dropbox-api', settings.DROPBOX_API_ORIGIN, (req, url, res, body) => dropboxApi(state, origins, req, url, res, body)],
    ['dropbox-auth', settings.DROPBOX_AUTH_ORIGIN, (req, url, res) => (url.pathname === '/oauth2/authorize' ? authorize(state, 'dropbox', url, res) : send(res, 404, 'unknown'))],
    ['dropbox-link', settings.DROPBOX_LINK_ORIGIN, (req, url, res) => download(state, req, url, res)],
    ['blocked', BLOCKED_ORIGIN, (req, url, res) => download(state, req, url, res)],
  ];
  const servers = [];
  for (const [role, origin, handle] of roles) {
    const server = http.createServer((req, res) => {
      const chunks = [];
      req.on('data', (chunk) => chunks.push(chunk));
      req.on('end', () => {
        const body = Buffer.concat(chunks).toString('utf8');
        const url = new URL(req.url, origin);
        cors(allowed, DOWNLOAD_ROLES.has(role), req, res);
        if (url.pathname === '/__requests') return send(res, 200, state.requests);
        state.requests.push({ role, method: req.method, path: url.pathname, query: url.search, headers: req.headers, body });
        if (req.method === 'OPTIONS') {
          res.setHeader('Access-Control-Allow-Methods', 'GET, POST, OPTIONS');
          res.setHeader('Access-Control-Allow-Headers', 'Authorization, Content-Type, Range, If-None-Match, x-rep-hints');
          return send(res, 204);
        }
        try {
          handle(req, url, res, body);
        } catch (error) {
          send(res, 500, String(error?.stack ?? error));
        }
      });
    });
    const { hostname, port } = new URL(origin);
    await new Promise((resolve, reject) => {
      server.once('error', reject);
      server.listen(Number(port), hostname, resolve);
    });
    servers.push(server);
  }
  return {
    settings,
    requests: state.requests,
    close: () => Promise.all(servers.map((s) => new Promise((resolve) => s.close(resolve)))),
  };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const standIns = await startStorageStandIns();
  console.log('storage stand-ins ready');
  const stop = async () => {
    await standIns.close();
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

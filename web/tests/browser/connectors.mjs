// The storage connectors in Chromium: the test export (web/out-test) served with the shell's
// rules and page policy, the connectors taken from its harness route, and real loopback
// stand-ins of both services on the test export's origins. No request interception: the
// stand-ins' own CORS answers and the page policy decide what gets through.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { resolveSettings } from '../../settings.mjs';
import { startServer } from '../../scripts/serve.mjs';
import { fileBytes, startStorageStandIns, testExportSettings } from '../stand-ins/storage-services.mjs';
import { runSuite } from './browser.mjs';

const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const settings = resolveSettings(testExportSettings());
const REDIRECT = 'http://127.0.0.1:9/callback';

let browser;
let server;
let standIns;
let page;
const consoleLines = [];
const tests = [];
const test = (name, fn) => tests.push({ name, fn });

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const requestsOf = (role, method) => standIns.requests.filter((r) => r.role === role && (!method || r.method === method));

/** Follows the authorize address the page built, as the service's page would, and returns the code. */
async function authorize(url, account = 'alice') {
  const target = new URL(url);
  target.searchParams.set('login_hint', account);
  const answer = await fetch(target, { redirect: 'manual' });
  assert.equal(answer.status, 302, await answer.text());
  const back = new URL(answer.headers.get('location'));
  return { code: back.searchParams.get('code'), state: back.searchParams.get('state') };
}

/** Signs `account` in on a fresh connector of `kind` in the page; kept as window.__conn[name]. */
async function signIn(kind, name, account = 'alice') {
  const url = await page.evaluate(
    async ({ kind, name }) => {
      const { BoxConnector, DropboxConnector } = window.morvConnectors;
      window.__connectors ??= {};
      window.__connectors[name] = kind === 'box' ? new BoxConnector() : new DropboxConnector();
      return window.__connectors[name].getAuthUrl(`state-${name}`, 'http://127.0.0.1:9/callback');
    },
    { kind, name },
  );
  const { code, state } = await authorize(url, account);
  return page.evaluate(
    async ({ name, code, state, redirect }) => {
      window.__conn ??= {};
      window.__conn[name] = await window.__connectors[name].exchangeCode(code, redirect, state);
      return window.__conn[name];
    },
    { name, code, state, redirect: REDIRECT },
  );
}

/** Runs `body(connector, connection, args)` in the page and returns its result or its error text. */
function inPage(name, body, args = {}) {
  return page.evaluate(
    async ({ name, source, args }) => {
      const fn = new Function(`return (${source})`)();
      try {
        return { value: await fn(window.__connectors[name], window.__conn[name], args, window.morvConnectors) };
      } catch (error) {
        return { error: `${error?.name}: ${error?.message}` };
      }
    },
    { name, source: body.toString(), args },
  );
}

const streamDigest = async (connector, conn, args) => {
  const progress = [];
  const parts = [];
  for await (const chunk of connector.streamFileContent(conn, args.id, { ...args.options, onProgress: (n, total) => progress.push([n, total]) })) parts.push(chunk);
  const all = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    all.set(p, at);
    at += p.length;
  }
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', all));
  return { progress, chunks: parts.length, size: all.length, sha: Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('') };
};

// ---------------------------------------------------------------------------------------------

test('Box: PKCE sign-in against the service, refresh through the fallback, unknown state refused', async () => {
  const conn = await signIn('box', 'box');
  assert.equal(conn.providerId, 'box');
  assert.equal(conn.userId, '1001');
  assert.equal(conn.email, 'alice@example.test');
  assert.deepEqual(conn.scope, ['root_readonly']);
  const tokenCalls = requestsOf('box-auth').filter((r) => r.path === '/api/oauth2/token');
  assert.equal(tokenCalls.length, 1);
  assert.match(new URLSearchParams(tokenCalls[0].body).get('code_verifier'), /^[0-9a-f]{64}$/);

  const before = requestsOf('box-auth').length;
  const forged = await inPage('box', (c) => c.exchangeCode('stolen-code', 'http://127.0.0.1:9/callback', 'forged-state'));
  assert.equal(forged.error, 'Error: OAuth state unknown or expired: start the sign-in again');
  assert.equal(requestsOf('box-auth').length, before, 'nothing is sent for an unknown state');

  // Inside the served export /api/ paths answer the landing page: the relay counts as failing.
  const refreshed = await inPage('box', async (c, conn) => {
    const next = await c.refreshToken(conn);
    return { changed: next.accessToken !== conn.accessToken, refresh: next.refreshToken !== conn.refreshToken, userId: next.userId };
  });
  assert.deepEqual(refreshed.value, { changed: true, refresh: true, userId: '1001' });
  assert.ok(server.requests.some((r) => r.method === 'POST' && r.url === '/api/vdr/token-refresh'));
  assert.ok(consoleLines.includes('[Box] Server relay error, falling back to client-side refresh'));
});

test('Box: recursive listing drains every page; 429 and 503 are waited out', async () => {
  const listed = await inPage('box', async (c, conn) => {
    const all = await c.listFiles(conn, { recursive: true, maxFiles: 2 });
    const throttled = await c.listFiles(conn, { folderId: 'throttled' });
    const unavailable = await c.listFiles(conn, { folderId: 'unavailable' });
    return { ids: all.files.map((f) => f.id), folders: all.folders.map((f) => f.id), hasMore: all.hasMore, next: all.nextCursor, t: throttled.files.length, u: unavailable.files.length };
  });
  // The first page holds "A" and one file; "A" and "B" below it take two pages each.
  assert.deepEqual(listed.value.ids, ['ok-100-a1', 'ok-100-a2', 'ok-100-a3', 'ok-100-b1', 'ok-100-b2', 'ok-100-b3', 'ok-100-r1']);
  assert.deepEqual(listed.value.folders, ['A']);
  assert.equal(listed.value.next, '2');
  assert.equal(listed.value.t, 1);
  assert.equal(listed.value.u, 1);
  assert.equal(requestsOf('box-api').filter((r) => r.path === '/2.0/folders/throttled/items' && r.method === 'GET').length, 2);
});

test('Box: metadata with entity tags, extracted text, download fallback', async () => {
  const result = await inPage('box', async (c, conn, _a, lib) => {
    const file = await c.getFile(conn, 'ok-100-x');
    let notModified = null;
    try {
      await c.getFile(conn, 'ok-100-x', file.etag);
    } catch (error) {
      notModified = { isIt: error instanceof lib.NotModifiedError, message: error.message };
    }
    return {
      file: { name: file.name, size: file.size, etag: file.etag, versionNumber: file.versionNumber, mimeType: file.mimeType },
      notModified,
      ready: await c.getFileTextContent(conn, 'doc-ready-1'),
      pending: (await c.getFileTextContent(conn, 'doc-pending-1')).length,
    };
  });
  assert.deepEqual(result.value.file, { name: 'ok-100-x.pdf', size: 100, etag: 'e-ok-100-x', versionNumber: 7, mimeType: 'application/pdf' });
  assert.deepEqual(result.value.notModified, { isIt: true, message: 'File ok-100-x not modified (304)' });
  assert.equal(result.value.ready, 'extracted text of doc-ready-1');
  assert.equal(result.value.pending, new TextDecoder().decode(fileBytes(1000, 1)).length);
  assert.ok(consoleLines.includes('[Box] Text extraction pending for file doc-pending-1, falling back to download'));
});

test('Box: 1 MiB ranges through the download host; faulty range answers fail', async () => {
  const good = await inPage('box', streamDigest, { id: 'ok-2500000-f' });
  assert.equal(good.value.sha, sha256(fileBytes(2_500_000, 1)));
  assert.deepEqual(good.value.progress, [[1_048_576, 2_500_000], [2_097_152, 2_500_000], [2_500_000, 2_500_000]]);
  const ranges = requestsOf('box-download', 'GET').filter((r) => r.path.includes('ok-2500000-f')).map((r) => r.headers.range);
  assert.deepEqual(ranges, ['bytes=0-1048575', 'bytes=1048576-2097151', 'bytes=2097152-2499999']);
  // The browser hides redirects (the instance learnt it at its first lookup): the first read
  // goes through the API address, and the address its redirect led to serves the rest.
  const lookups = requestsOf('box-api', 'GET').filter((r) => r.path === '/2.0/files/ok-2500000-f/content');
  assert.equal(lookups.length, 1, 'one read through the API address, no lookup that cannot be read');

  const plain = await inPage('box', streamDigest, { id: 'plain-3000000-f' });
  assert.equal(plain.value.chunks, 1, 'a 200 to the first range is the whole file');
  assert.equal(plain.value.sha, sha256(fileBytes(3_000_000, 1)));

  const cases = [
    ['whole-3000000-f', 'Error: Failed to stream Box file: the range at offset 1048576 was answered with the whole file'],
    ['short-3000000-f', 'Error: Failed to stream Box file: expected 1048576 bytes at offset 1048576, received 1048575'],
    ['empty-100-f', 'Error: Failed to stream Box file: empty answer at offset 0'],
    ['gone-100-f', 'Error: Failed to stream Box file: 416'],
  ];
  for (const [id, message] of cases) {
    assert.equal((await inPage('box', streamDigest, { id })).error, message, id);
  }
});

test('Box: a download host outside the page policy is blocked', async () => {
  const blocked = await inPage('box', streamDigest, { id: 'outside-100-f' });
  assert.ok(blocked.error, 'the read fails');
  assert.equal(requestsOf('blocked').length, 0, 'nothing reached the blocked host');
});

test('Box: one instance, two accounts, one file id: each reads its own bytes; prefetch asks once and stays quiet', async () => {
  await signIn('box', 'box-bob', 'bob');
  const warnedBefore = consoleLines.filter((line) => line.startsWith('[Box] Could not capture')).length;
  const lookupsBefore = requestsOf('box-api', 'GET').filter((r) => r.path.endsWith('/content')).length;
  const result = await inPage('box', async (_c, alice, _a, lib) => {
    const shared = new lib.BoxConnector();
    const bob = window.__conn['box-bob'];
    const ids = Array.from({ length: 30 }, (_, i) => `ok-100-p${i}`);
    await shared.prefetchDirectUrls(alice, ids);
    await shared.prefetchDirectUrls(alice, ids);
    const first = async (conn) => Array.from(await shared.getFirstBytes(conn, 'ok-100-same', 8));
    return { alice: await first(alice), bob: await first(bob), again: await first(alice) };
  });
  assert.deepEqual(result.value.alice, [...fileBytes(100, 1).subarray(0, 8)]);
  assert.deepEqual(result.value.bob, [...fileBytes(100, 2).subarray(0, 8)]);
  assert.deepEqual(result.value.again, result.value.alice);
  const lookups = requestsOf('box-api', 'GET').filter((r) => r.path.endsWith('/content')).slice(lookupsBefore);
  // One lookup tells that the browser hides redirects; then reads go through the API address.
  assert.deepEqual(lookups.map((r) => r.path), ['/2.0/files/ok-100-p0/content', '/2.0/files/ok-100-same/content', '/2.0/files/ok-100-same/content']);
  assert.equal(consoleLines.filter((line) => line.startsWith('[Box] Could not capture')).length - warnedBefore, 1);
});

test('Box: change events and revoke', async () => {
  const result = await inPage('box', async (c, conn) => {
    const cursor = await c.getDeltaCursor(conn);
    const delta = await c.listFilesDelta(conn, cursor);
    await c.revokeAccess(conn);
    let again = null;
    try {
      await c.revokeAccess(conn);
    } catch (error) {
      again = error.message;
    }
    return { cursor, changed: delta.changed.map((f) => f.id), deleted: delta.deleted, newCursor: delta.newCursor, again };
  });
  // Positions past 2^53 travel as their digits: a JS number would give ...290800.
  assert.deepEqual(result.value, {
    cursor: '1152922976252290886',
    changed: ['ok-100-new'],
    deleted: ['ok-100-old'],
    newCursor: '1152922976252290887',
    again: 'Failed to revoke Box access: 400',
  });
  const asked = requestsOf('box-api', 'GET').filter((r) => r.path === '/2.0/events').map((r) => new URLSearchParams(r.query).get('stream_position'));
  assert.deepEqual(asked.slice(-3), ['now', '1152922976252290886', '1152922976252290887']);
});

test('Dropbox: sign-in, path listing with pages, change cursor', async () => {
  const conn = await signIn('dropbox', 'alice');
  assert.equal(conn.userId, 'dbid:alice');
  assert.deepEqual(conn.scope, ['files.metadata.read', 'files.content.read']);
  const result = await inPage('alice', async (c, conn) => {
    const first = await c.listFiles(conn, { folderId: 'Deals', recursive: true, maxFiles: 5, fileTypes: ['pdf'] });
    const second = await c.listFiles(conn, { cursor: first.nextCursor, fileTypes: ['pdf'] });
    const cursor = await c.getDeltaCursor(conn, 'Deals');
    const delta = await c.listFilesDelta(conn, cursor);
    return {
      first: first.files.map((f) => f.path),
      folders: [...first.folders, ...second.folders].map((f) => f.path),
      more: [first.hasMore, second.hasMore],
      second: second.files.map((f) => f.path),
      deleted: delta.deleted,
      changed: delta.changed.map((f) => f.path),
      newCursor: delta.newCursor,
    };
  });
  assert.deepEqual(result.value.first.sort(), ['/Deals/ok-100-1.pdf', '/Deals/ok-100-5.pdf']);
  assert.deepEqual(result.value.folders, ['/Deals/Sub']);
  assert.deepEqual(result.value.more, [true, false]);
  assert.deepEqual(result.value.second.sort(), ['/Deals/Sub/ok-100-6.pdf', '/Deals/Sub/ok-100-7.pdf']);
  assert.deepEqual(result.value.deleted, ['/deals/gone.pdf', 'NoPath.pdf']);
  assert.deepEqual(result.value.changed, ['/Deals/ok-100-new.pdf']);
  assert.equal(result.value.newCursor, 'delta:2');
  const listBody = JSON.parse(requestsOf('dropbox-api').find((r) => r.path === '/2/files/list_folder' && r.method === 'POST').body);
  assert.deepEqual(listBody, { path: '/Deals', recursive: true, limit: 5, include_deleted: false, include_non_downloadable_files: false });
});

test('Dropbox: a 10 MiB file in 4 MiB ranges through its temporary link', async () => {
  const tenMiB = 10 * 1_048_576;
  const result = await inPage('alice', streamDigest, { id: '/Deals/ok-10485760.pdf' });
  assert.equal(result.value.sha, sha256(fileBytes(tenMiB, 1)));
  assert.deepEqual(result.value.progress, [[4_194_304, tenMiB], [8_388_608, tenMiB], [tenMiB, tenMiB]]);
  const ranges = requestsOf('dropbox-link', 'GET').filter((r) => r.path.includes('ok-10485760')).map((r) => r.headers.range);
  assert.deepEqual(ranges, ['bytes=0-4194303', 'bytes=4194304-8388607', 'bytes=8388608-10485759']);
  const fault = await inPage('alice', streamDigest, { id: '/Deals/short-9000000.pdf' });
  assert.equal(fault.error, 'Error: Failed to stream Dropbox file: expected 4194304 bytes at offset 4194304, received 4194303');
});

test('Dropbox: two accounts, one path, each its own bytes', async () => {
  await signIn('dropbox', 'bob', 'bob');
  const a = await inPage('alice', streamDigest, { id: '/Shared/ok-5000.pdf' });
  const b = await inPage('bob', streamDigest, { id: '/Shared/ok-5000.pdf' });
  assert.equal(a.value.sha, sha256(fileBytes(5000, 1)));
  assert.equal(b.value.sha, sha256(fileBytes(5000, 2)));
});

test('Dropbox: a head held back past the timeout is retried; a blocked link host fails', async () => {
  const result = await inPage('alice', async (_c, conn, _a, lib) => {
    const quick = new lib.DropboxConnector({ headTimeoutMs: 400 });
    const bytes = await quick.getFirstBytes(conn, '/Deals/slow-300.pdf', 10);
    return bytes.length;
  });
  assert.equal(result.value, 10);
  assert.equal(requestsOf('dropbox-link', 'GET').filter((r) => r.path.includes('slow-300')).length, 2);
  assert.ok(consoleLines.some((line) => line.startsWith('[Dropbox] Fetch error on attempt 1/4, retrying in')));
  const blocked = await inPage('alice', (c, conn) => c.getFirstBytes(conn, '/Deals/outside-100.pdf'));
  assert.ok(blocked.error);
  assert.equal(requestsOf('blocked').length, 0);
});

// ---------------------------------------------------------------------------------------------

const { passed, failed } = await runSuite(tests, {
  setUp: async () => {
    server = await startServer({ outDir: path.join(webDir, 'out-test'), settings });
    standIns = await startStorageStandIns(undefined, [new URL(server.url).origin]);
  },
  tearDown: async () => {
    await server?.close();
    await standIns?.close();
  },
  useBrowser: (launched) => {
    browser = launched;
    tests.unshift({
      name: 'the harness route puts the connectors on window',
      fn: async () => {
        const context = await browser.newContext();
        page = await context.newPage();
        page.on('console', (message) => consoleLines.push(message.text()));
        await page.goto(`${server.url}/harness/connectors/`);
        await page.getByText('connectors ready').waitFor();
        assert.equal(await page.evaluate(() => typeof window.morvConnectors?.BoxConnector), 'function');
      },
    });
  },
});
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);

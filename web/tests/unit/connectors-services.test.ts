import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BoxConnector, parseEventsAnswer } from '@/lib/connectors/box';
import { DropboxConnector, temporaryLinkCache } from '@/lib/connectors/dropbox';
import { NotModifiedError } from '@/lib/connectors/contract';
import { type RecordedCall, connection, fileBytes, hangingAnswer, json, rangeOf, stubFetch, text } from './connector-fetch';

const API = 'https://api.box.test/2.0';
const box = () => new BoxConnector({ apiOrigin: 'https://api.box.test', authOrigin: 'https://account.box.test', clientId: 'box-client' });
const dropbox = () => new DropboxConnector({ apiOrigin: 'https://api.dropbox.test', authOrigin: 'https://www.dropbox.test', appKey: 'dbx-key' });

beforeEach(() => {
  temporaryLinkCache.clear();
  for (const level of ['warn', 'error', 'log'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const fileItem = (id: string, name = `${id}.pdf`) => ({ type: 'file', id, name, size: 10, modified_at: '2026-01-02T03:04:05Z', parent: { id: 'p', name: 'Deals' } });
const folderItem = (id: string) => ({ type: 'folder', id, name: `folder ${id}`, parent: { id: '0' } });

/** Box folders as pages: folder id -> pages of entries; the marker is the page index. */
function boxTree(tree: Record<string, unknown[][]>) {
  return (call: RecordedCall) => {
    const url = new URL(call.url);
    const match = /\/folders\/([^/]+)\/items$/.exec(url.pathname);
    if (!match) return text('not found', 404);
    const pages = tree[decodeURIComponent(match[1])];
    const index = Number(url.searchParams.get('marker') ?? 0);
    const next = index + 1 < pages.length ? { next_marker: String(index + 1) } : {};
    return json({ entries: pages[index], total_count: pages.flat().length, ...next });
  };
}

describe('Box listing', () => {
  it('caps the page size and URL-encodes the folder and the marker', async () => {
    const calls = stubFetch(() => json({ entries: [] }));
    await box().listFiles(connection(), { folderId: 'a/b?c', maxFiles: 5000, cursor: 'm&n' });
    await box().listFiles(connection(), {});
    expect(calls[0].url).toBe(`${API}/folders/a%2Fb%3Fc/items?limit=1000&usemarker=true&fields=id,name,type,size,modified_at,content_modified_at,sha1,etag,file_version,parent&marker=m%26n`);
    expect(calls[1].url).toContain('/folders/0/items?limit=1000&');
    expect(calls[0].headers.authorization).toBe('Bearer token-a');
  });

  it('maps items, sorts files by id and reports the marker', async () => {
    stubFetch(() =>
      json({
        entries: [fileItem('20'), folderItem('f'), { ...fileItem('10', 'x.txt'), file_version: { id: '77' }, content_modified_at: '2025-05-05T00:00:00Z' }, { type: 'web_link', id: 'w' }],
        next_marker: 'next',
        total_count: 9,
      }),
    );
    const result = await box().listFiles(connection(), { fileTypes: ['pdf', 'txt'] });
    expect(result.files.map((f) => f.id)).toEqual(['10', '20']);
    expect(result.files[0]).toMatchObject({ path: 'Deals/x.txt', mimeType: 'text/plain', versionNumber: 77, parentId: 'p', isFolder: false });
    expect(result.files[0].modifiedAt.toISOString()).toBe('2025-05-05T00:00:00.000Z');
    expect(result.folders).toEqual([{ id: 'f', name: 'folder f', path: 'f', parentId: '0' }]);
    expect(result).toMatchObject({ nextCursor: 'next', hasMore: true, totalCount: 9 });
  });

  it('a recursive listing follows every page of every sub-folder, at every depth', async () => {
    const calls = stubFetch(
      boxTree({
        '0': [[fileItem('1'), folderItem('A'), folderItem('B')]],
        A: [[fileItem('2'), folderItem('C')], [fileItem('3')], [fileItem('4')]],
        B: [[fileItem('5')]],
        C: [[fileItem('6')], [fileItem('7')]],
      }),
    );
    const result = await box().listFiles(connection(), { recursive: true });
    expect(result.files.map((f) => f.id)).toEqual(['1', '2', '3', '4', '5', '6', '7']);
    expect(result.folders.map((f) => f.id)).toEqual(['A', 'B']);
    expect(result.hasMore).toBe(false);
    expect(calls).toHaveLength(7);
  });

  it('keeps at most four sub-folder requests in flight', async () => {
    let inFlight = 0;
    let peak = 0;
    const tree: Record<string, unknown[][]> = { '0': [Array.from({ length: 12 }, (_, i) => folderItem(`F${i}`))] };
    for (let i = 0; i < 12; i += 1) tree[`F${i}`] = [[fileItem(`x${i}`)], [fileItem(`y${i}`)]];
    const answer = boxTree(tree);
    stubFetch(async (call) => {
      inFlight += 1;
      peak = Math.max(peak, inFlight);
      await new Promise((resolve) => setTimeout(resolve, 2));
      inFlight -= 1;
      return answer(call);
    });
    const result = await box().listFiles(connection(), { recursive: true });
    expect(result.files).toHaveLength(24);
    expect(peak).toBeLessThanOrEqual(4);
  });

  it('fails the whole listing when a sub-folder fails', async () => {
    stubFetch((call) => (call.url.includes('/folders/A/') ? text('gone', 404) : json({ entries: [folderItem('A')] })));
    await expect(box().listFiles(connection(), { recursive: true })).rejects.toThrow('Failed to list Box files: 404 - gone');
  });
});

describe('Box metadata, text and downloads', () => {
  it('getFile sends the entity tag and turns 304 into NotModifiedError', async () => {
    const calls = stubFetch(() => new Response(null, { status: 304 }));
    const failure = await box().getFile(connection(), '55', '"e1"').catch((e) => e);
    expect(failure).toBeInstanceOf(NotModifiedError);
    expect(failure).toMatchObject({ name: 'NotModifiedError', fileId: '55', message: 'File 55 not modified (304)' });
    expect(calls[0].headers['if-none-match']).toBe('"e1"');
    stubFetch(() => text('', 404));
    await expect(box().getFile(connection(), '55')).rejects.toThrow('Failed to get Box file: 404');
  });

  const reps = (state: string) =>
    json({ representations: { entries: [{ representation: 'extracted_text', status: { state }, content: { url_template: 'https://public.box.test/rep/{+asset_path}' } }] } });

  it('takes the extracted text when it is ready, and downloads when it is pending', async () => {
    const ready = stubFetch((call) => (call.url.includes('fields=representations') ? reps('success') : text('extracted words')));
    expect(await box().getFileTextContent(connection(), '9')).toBe('extracted words');
    expect(ready[0].headers['x-rep-hints']).toBe('[extracted_text]');
    expect(ready[1]).toMatchObject({ url: 'https://public.box.test/rep/' });
    expect(ready[1].headers.authorization).toBe('Bearer token-a');

    const pending = stubFetch((call) => {
      if (call.url.includes('fields=representations')) return reps('pending');
      if (call.url.endsWith('/content')) return new Response(null, { status: 302, headers: { Location: 'https://dl.box.test/f9' } });
      if (call.url.startsWith('https://dl.box.test')) return text('downloaded words');
      return json({ ...fileItem('9'), size: 52_428_800 });
    });
    expect(await box().getFileTextContent(connection(), '9')).toBe('downloaded words');
    expect(pending.at(-1)!.headers.authorization).toBeUndefined();
  });

  it.each([
    [undefined, 52_428_801, '[Box] File "9.pdf" is 50MB — exceeds 50MB download limit. Server-side text extraction unavailable for this file type.'],
    [62_914_560, 0, '[Box] File (known size 60MB) — exceeds 50MB download limit.'],
  ])('refuses text downloads above 50 MiB (known size %s)', async (knownSize, size, message) => {
    stubFetch((call) => (call.url.includes('fields=representations') ? text('', 404) : json({ ...fileItem('9'), size })));
    await expect(box().getFileTextContent(connection(), '9', knownSize)).rejects.toThrow(message);
  });

  it('caches a captured redirect and falls back to the API address, read with the token', async () => {
    const connector = box();
    const calls = stubFetch((call) => (call.url.includes('/files/1/') ? new Response(null, { status: 302, headers: { Location: 'https://dl.box.test/1' } }) : new Response(null, { status: 200 })));
    expect(await connector.getDirectDownloadUrl(connection(), '1')).toBe('https://dl.box.test/1');
    expect(await connector.getDirectDownloadUrl(connection(), '1')).toBe('https://dl.box.test/1');
    expect(calls).toHaveLength(1);
    expect(calls[0].redirect).toBe('manual');
    expect(await connector.getDirectDownloadUrl(connection(), '2')).toBe(`${API}/files/2/content`);
    expect(connector.directUrlCache.size).toBe(1);
  });

  it('keys direct addresses by account: another connection never gets the address the first looked up', async () => {
    const calls = stubFetch((call) => new Response(null, { status: 302, headers: { Location: `https://dl.box.test/${call.headers.authorization}` } }));
    const connector = box();
    const alice = connection({ accessToken: 'ta', userId: 'alice' });
    const bob = connection({ accessToken: 'tb', userId: 'bob' });
    const anonymous = connection({ accessToken: 'tc', userId: undefined });
    expect(await connector.getDirectDownloadUrl(alice, 'X')).toBe('https://dl.box.test/Bearer ta');
    expect(await connector.getDirectDownloadUrl(bob, 'X')).toBe('https://dl.box.test/Bearer tb');
    expect(await connector.getDirectDownloadUrl(anonymous, 'X')).toBe('https://dl.box.test/Bearer tc');
    expect(await connector.getDirectDownloadUrl(alice, 'X')).toBe('https://dl.box.test/Bearer ta');
    expect(calls.map((c) => c.headers.authorization)).toEqual(['Bearer ta', 'Bearer tb', 'Bearer tc']);
  });

  /** What a browser gives a fetch with redirect "manual": status 0, no headers. */
  const opaqueRedirect = () => {
    const answer = new Response(null, { status: 200 });
    Object.defineProperty(answer, 'type', { value: 'opaqueredirect' });
    Object.defineProperty(answer, 'status', { value: 0 });
    return answer;
  };

  it('where redirects are hidden, prefetching asks once, warns once, and then stays quiet', async () => {
    const calls = stubFetch(() => opaqueRedirect());
    const connector = box();
    const ids = Array.from({ length: 45 }, (_, i) => `f${i}`);
    await connector.prefetchDirectUrls(connection(), ids);
    await connector.prefetchDirectUrls(connection(), ids);
    expect(calls).toHaveLength(1);
    expect(await connector.getDirectDownloadUrl(connection(), 'f3')).toBe(`${API}/files/f3/content`);
    expect(calls).toHaveLength(1);
    const warnings = vi.mocked(console.warn).mock.calls.filter(([text]) => String(text).startsWith('[Box] Could not capture'));
    expect(warnings).toHaveLength(1);
  });

  it('where redirects can be read, prefetching looks up each uncached id once, in batches', async () => {
    let inFlight = 0;
    let most = 0;
    const calls = stubFetch(async (call) => {
      most = Math.max(most, ++inFlight);
      await new Promise((resolve) => setTimeout(resolve, 1));
      inFlight -= 1;
      return new Response(null, { status: 302, headers: { Location: call.url.replace(API, 'https://dl.box.test') } });
    });
    const connector = box();
    const ids = Array.from({ length: 45 }, (_, i) => `f${i}`);
    await connector.prefetchDirectUrls(connection(), ids, 20);
    await connector.prefetchDirectUrls(connection(), ids, 20);
    expect(calls).toHaveLength(45);
    expect(most).toBe(20);
    expect(await connector.getDirectDownloadUrl(connection(), 'f44')).toBe('https://dl.box.test/files/f44/content');
    expect(calls).toHaveLength(45);
  });

  it('revoke posts the token and reports a failure answer', async () => {
    const calls = stubFetch(() => text('', 200));
    await box().revokeAccess(connection());
    expect(calls[0]).toMatchObject({ url: 'https://account.box.test/api/oauth2/revoke', body: 'client_id=box-client&token=token-a' });
    stubFetch(() => text('', 400));
    await expect(box().revokeAccess(connection())).rejects.toThrow('Failed to revoke Box access: 400');
  });
});

/** A download origin that answers ranges of `bytes` by `mode`. */
function rangeServer(bytes: Uint8Array, mode: (start: number, end: number) => 'ok' | 'whole' | 'short' | 'empty' | 'long' | 416 = () => 'ok') {
  return (call: RecordedCall) => {
    const [start, end] = rangeOf(call.headers.range);
    const how = mode(start, end);
    if (how === 416) return new Response(null, { status: 416 });
    if (how === 'whole') return new Response(bytes.slice(), { status: 200 });
    if (how === 'empty') return new Response(new Uint8Array(0), { status: 206 });
    const stop = how === 'short' ? end : how === 'long' ? end + 2 : end + 1;
    return new Response(bytes.slice(start, stop), { status: 206 });
  };
}

async function collect(chunks: AsyncIterable<Uint8Array>) {
  const out: Uint8Array[] = [];
  for await (const chunk of chunks) out.push(chunk);
  return out;
}

describe('range streaming', () => {
  const size = 2_500_000;
  const bytes = fileBytes(size);

  function boxDownload(mode?: Parameters<typeof rangeServer>[1]) {
    const ranges = rangeServer(bytes, mode);
    return stubFetch((call) => {
      if (call.url.endsWith('/content')) return new Response(null, { status: 302, headers: { Location: 'https://dl.box.test/f' } });
      if (call.url.startsWith('https://dl.box.test')) return ranges(call);
      return json({ ...fileItem('f'), size });
    });
  }

  it('Box reads 1 MiB ranges and reports progress', async () => {
    const calls = boxDownload();
    const progress: number[] = [];
    const chunks = await collect(box().streamFileContent(connection(), 'f', { onProgress: (n, total) => progress.push(n, total) }));
    expect(calls.filter((c) => c.headers.range).map((c) => c.headers.range)).toEqual(['bytes=0-1048575', 'bytes=1048576-2097151', 'bytes=2097152-2499999']);
    expect(progress).toEqual([1_048_576, size, 2_097_152, size, size, size]);
    expect(Buffer.concat(chunks).equals(Buffer.from(bytes))).toBe(true);
  });

  it('Box: without a captured redirect the first read through the API finds the direct address', async () => {
    const ranges = rangeServer(bytes);
    const calls = stubFetch((call) => {
      if (call.url.endsWith('/content') && call.redirect === 'manual') return new Response(null, { status: 200 });
      if (call.url.endsWith('/content')) {
        const followed = ranges(call);
        Object.defineProperty(followed, 'redirected', { value: true });
        Object.defineProperty(followed, 'url', { value: 'https://dl.box.test/f' });
        return followed;
      }
      if (call.url.startsWith('https://dl.box.test')) return ranges(call);
      return json({ ...fileItem('f'), size });
    });
    const chunks = await collect(box().streamFileContent(connection(), 'f'));
    expect(Buffer.concat(chunks).equals(Buffer.from(bytes))).toBe(true);
    const reads = calls.filter((c) => c.headers.range);
    expect(reads.map((c) => [c.url, c.headers.authorization])).toEqual([
      [`${API}/files/f/content`, 'Bearer token-a'],
      ['https://dl.box.test/f', undefined],
      ['https://dl.box.test/f', undefined],
    ]);
  });

  it('Box: an address that expires in the middle of a stream is looked up again, never read', async () => {
    vi.useFakeTimers({ now: new Date('2026-06-01T00:00:00Z'), toFake: ['Date'] });
    const ranges = rangeServer(bytes);
    let issued = 0;
    const calls = stubFetch((call) => {
      if (call.url.endsWith('/content')) return new Response(null, { status: 302, headers: { Location: `https://dl.box.test/${++issued}` } });
      if (call.url.startsWith('https://dl.box.test')) return ranges(call);
      return json({ ...fileItem('f'), size });
    });
    const reads: string[] = [];
    for await (const _chunk of box().streamFileContent(connection(), 'f')) {
      reads.push(calls.at(-1)!.url);
      vi.setSystemTime(Date.now() + 400_000); // the third chunk comes after the address's 600 s
    }
    expect(reads).toEqual(['https://dl.box.test/1', 'https://dl.box.test/1', 'https://dl.box.test/2']);
  });

  it('Box: a 200 to the first range is the whole file in one chunk', async () => {
    boxDownload(() => 'whole');
    const chunks = await collect(box().streamFileContent(connection(), 'f'));
    expect(chunks.map((c) => c.length)).toEqual([size]);
  });

  it.each([
    ['the whole file again', (s: number) => (s > 0 ? 'whole' : 'ok'), 'Failed to stream Box file: the range at offset 1048576 was answered with the whole file'],
    ['a short 206', (s: number) => (s > 0 ? 'short' : 'ok'), 'Failed to stream Box file: expected 1048576 bytes at offset 1048576, received 1048575'],
    ['a longer 206', () => 'long', 'Failed to stream Box file: expected 1048576 bytes at offset 0, received 1048577'],
    ['an empty 206', () => 'empty', 'Failed to stream Box file: empty answer at offset 0'],
    ['416', () => 416, 'Failed to stream Box file: 416'],
  ] as const)('Box fails on %s', async (_name, mode, message) => {
    boxDownload(mode as never);
    await expect(collect(box().streamFileContent(connection(), 'f'))).rejects.toThrow(message);
  });

  function dropboxDownload(fileSize: number, mode?: Parameters<typeof rangeServer>[1]) {
    const ranges = rangeServer(fileBytes(fileSize), mode);
    return stubFetch((call) => {
      if (call.url.endsWith('/files/get_temporary_link')) return json({ link: `https://dl.dropbox.test/${JSON.parse(call.body!).path}` });
      if (call.url.endsWith('/files/get_metadata')) return json({ '.tag': 'file', id: 'id:1', name: 'big.pdf', path_display: '/big.pdf', size: fileSize });
      return ranges(call);
    });
  }

  it('Dropbox reads a 10 MiB file in three 4 MiB ranges with their progress figures', async () => {
    const tenMiB = 10 * 1_048_576;
    const calls = dropboxDownload(tenMiB);
    const progress: number[] = [];
    const chunks = await collect(dropbox().streamFileContent(connection(), '/big.pdf', { onProgress: (n, total) => progress.push(n, total) }));
    expect(calls.filter((c) => c.headers.range).map((c) => c.headers.range)).toEqual(['bytes=0-4194303', 'bytes=4194304-8388607', 'bytes=8388608-10485759']);
    expect(progress).toEqual([4_194_304, tenMiB, 8_388_608, tenMiB, tenMiB, tenMiB]);
    expect(chunks.reduce((n, c) => n + c.length, 0)).toBe(tenMiB);
  });

  it('Dropbox with knownSize 0 delivers nothing and still asks for the link only', async () => {
    const calls = dropboxDownload(0);
    expect(await collect(dropbox().streamFileContent(connection(), '/big.pdf', { knownSize: 0 }))).toEqual([]);
    expect(calls.map((c) => c.url)).toEqual(['https://api.dropbox.test/2/files/get_temporary_link']);
  });

  it('Dropbox refuses a range answered with the whole file', async () => {
    dropboxDownload(5_000_000, (s) => (s > 0 ? 'whole' : 'ok'));
    await expect(collect(dropbox().streamFileContent(connection(), '/big.pdf'))).rejects.toThrow(
      'Failed to stream Dropbox file: the range at offset 4194304 was answered with the whole file',
    );
  });

  it('Dropbox stops the read ahead when the consumer leaves early', async () => {
    let aheadSignal: AbortSignal | undefined;
    const ranges = rangeServer(fileBytes(3 * 1024));
    stubFetch((call) => {
      if (call.url.endsWith('/files/get_temporary_link')) return json({ link: 'https://dl.dropbox.test/x' });
      const [start] = rangeOf(call.headers.range);
      if (start === 0) return ranges(call);
      aheadSignal = call.signal;
      return hangingAnswer(call);
    });
    const rejections: unknown[] = [];
    const onRejection = (reason: unknown) => rejections.push(reason);
    process.on('unhandledRejection', onRejection);
    for await (const chunk of dropbox().streamFileContent(connection(), '/x', { knownSize: 3 * 1024, chunkSize: 1024 })) {
      expect(chunk.length).toBe(1024);
      break;
    }
    await new Promise((resolve) => setTimeout(resolve, 20));
    process.off('unhandledRejection', onRejection);
    expect(aheadSignal?.aborted).toBe(true);
    expect(rejections).toEqual([]);
  });

  it('Dropbox: a cancellation during a read fails the sequence with the abort', async () => {
    const control = new AbortController();
    stubFetch((call) => (call.url.endsWith('/files/get_temporary_link') ? json({ link: 'https://dl.dropbox.test/x' }) : hangingAnswer(call)));
    const reading = collect(dropbox().streamFileContent(connection(), '/x', { knownSize: 10, signal: control.signal }));
    setTimeout(() => control.abort(), 5);
    await expect(reading).rejects.toMatchObject({ name: 'AbortError' });
  });
});

describe('Dropbox requests', () => {
  it.each([
    [{ folderId: 'Deals/2024', maxFiles: 5000 }, { path: '/Deals/2024', recursive: false, limit: 2000, include_deleted: false, include_non_downloadable_files: false }],
    [{ folderId: '/Abs', recursive: true, maxFiles: 10 }, { path: '/Abs', recursive: true, limit: 10, include_deleted: false, include_non_downloadable_files: false }],
    [{}, { path: '', recursive: false, limit: 2000, include_deleted: false, include_non_downloadable_files: false }],
  ])('list_folder body for %j', async (options, body) => {
    const calls = stubFetch(() => json({ entries: [], has_more: false, cursor: 'c' }));
    await dropbox().listFiles(connection(), options);
    expect(calls[0].url).toBe('https://api.dropbox.test/2/files/list_folder');
    expect(calls[0].body).toBe(JSON.stringify(body));
  });

  it('a cursor goes alone to the continue endpoint; entries are mapped and sorted', async () => {
    const calls = stubFetch(() =>
      json({
        entries: [
          { '.tag': 'file', id: 'id:b', name: 'b.csv', path_display: '/D/b.csv', client_modified: '2026-02-02T00:00:00Z', content_hash: 'h' },
          { '.tag': 'folder', id: 'id:f', name: 'F', path_display: '/D/F' },
          { '.tag': 'file', id: 'id:a', name: 'a.exe', path_display: '/D/a.exe' },
          { '.tag': 'deleted', name: 'gone' },
        ],
        has_more: true,
        cursor: 'next',
      }),
    );
    const result = await dropbox().listFiles(connection(), { cursor: 'c1', folderId: 'ignored', fileTypes: ['csv'] });
    expect(calls[0]).toMatchObject({ url: 'https://api.dropbox.test/2/files/list_folder/continue', body: '{"cursor":"c1"}' });
    expect(result.files).toEqual([
      { id: 'id:b', name: 'b.csv', path: '/D/b.csv', size: 0, mimeType: 'text/csv', modifiedAt: new Date('2026-02-02T00:00:00Z'), hash: 'h', isFolder: false },
    ]);
    expect(result).toMatchObject({ folders: [{ id: 'id:f', name: 'F', path: '/D/F' }], nextCursor: 'next', hasMore: true });
  });

  it('keys temporary links by account: another account never gets the first one’s link', async () => {
    let issued = 0;
    const calls = stubFetch((call) => json({ link: `https://dl.dropbox.test/${call.headers.authorization}/${++issued}` }));
    const alice = connection({ accessToken: 'ta', userId: 'dbid:alice' });
    const bob = connection({ accessToken: 'tb', userId: 'dbid:bob' });
    const linkA = await dropbox().getDirectDownloadUrl(alice, '/same.pdf');
    const linkB = await new DropboxConnector({ apiOrigin: 'https://api.dropbox.test' }).getDirectDownloadUrl(bob, '/same.pdf');
    expect(linkB).not.toBe(linkA);
    expect(await dropbox().getDirectDownloadUrl(alice, '/same.pdf')).toBe(linkA);
    expect(calls).toHaveLength(2);
  });

  it('prefetching renews only links within five minutes of expiry; a 3-hour-old link is still used', async () => {
    vi.useFakeTimers({ now: new Date('2026-06-01T00:00:00Z') });
    let issued = 0;
    const calls = stubFetch(() => json({ link: `https://dl.dropbox.test/${++issued}` }));
    const connector = dropbox();
    const conn = connection();
    const first = await connector.getDirectDownloadUrl(conn, '/a');
    vi.setSystemTime(Date.now() + 3 * 3_600_000);
    expect(await connector.getDirectDownloadUrl(conn, '/a')).toBe(first);
    await connector.prefetchDirectUrls(conn, ['/a']);
    expect(calls).toHaveLength(1);
    vi.setSystemTime(Date.now() + 26 * 60_000);
    await connector.prefetchDirectUrls(conn, ['/a', '/b']);
    expect(calls).toHaveLength(3);
    expect(await connector.getDirectDownloadUrl(conn, '/a')).not.toBe(first);
  });

  it('the change reader drains pages, reports deleted names, and stops on a cursor that does not move', async () => {
    const pages: Record<string, unknown> = {
      c0: { entries: [{ '.tag': 'deleted', name: 'Old.pdf' }, { '.tag': 'deleted', path_lower: '/x/y.pdf', name: 'y.pdf' }], has_more: true, cursor: 'c1' },
      c1: { entries: [{ '.tag': 'file', id: 'id:n', name: 'n.pdf', path_display: '/n.pdf' }, { '.tag': 'folder', id: 'id:f' }], has_more: true, cursor: 'c1' },
    };
    const calls = stubFetch((call) => json(pages[JSON.parse(call.body!).cursor]));
    const result = await dropbox().listFilesDelta(connection(), 'c0');
    expect(result).toMatchObject({ deleted: ['Old.pdf', '/x/y.pdf'], newCursor: 'c1', hasMore: false });
    expect(result.changed.map((f) => f.id)).toEqual(['id:n']);
    expect(calls).toHaveLength(2);
  });

  it('revoke reports a failure answer', async () => {
    const calls = stubFetch(() => text('', 401));
    await expect(dropbox().revokeAccess(connection())).rejects.toThrow('Failed to revoke Dropbox access: 401');
    expect(calls[0]).toMatchObject({ url: 'https://api.dropbox.test/2/auth/token/revoke', method: 'POST', body: undefined });
    expect(calls[0].headers['content-type']).toBeUndefined();
  });
});

describe('Box change events', () => {
  it('keeps stream positions above 2^53 as the digits the service sent', async () => {
    const big = '1152922976252290886';
    const calls = stubFetch((call) => {
      const at = new URL(call.url).searchParams.get('stream_position');
      if (at === 'now') return text(`{"chunk_size":0,"next_stream_position":${big},"entries":[]}`, 200, { 'Content-Type': 'application/json' });
      if (at === big) return text(`{"chunk_size":1,"next_stream_position":1152922976252290887,"entries":[{"event_type":"ITEM_TRASH","source":{"type":"file","id":"9"}}]}`);
      return text(`{"chunk_size":0,"next_stream_position":${at},"entries":[]}`);
    });
    const cursor = await box().getDeltaCursor(connection());
    expect(cursor).toBe(big);
    const result = await box().listFilesDelta(connection(), cursor);
    expect(result).toMatchObject({ deleted: ['9'], newCursor: '1152922976252290887' });
    expect(calls.map((c) => new URL(c.url).searchParams.get('stream_position'))).toEqual(['now', big, '1152922976252290887']);
  });

  it.each([
    ['a quoted position', '{"next_stream_position":"77","entries":[]}', '77'],
    ['the key inside a string value', '{"note":"\\"next_stream_position\\": 5","next_stream_position":12345678901234567890}', '12345678901234567890'],
  ])('reads %s', (_name, body, position) => {
    expect(parseEventsAnswer(body).next_stream_position).toBe(position);
  });

  it.each([
    ['no position', ''],
    ['a null position', '"next_stream_position":null,'],
  ])('ends at the last position when an answer has %s, and gives no cursor without one', async (_name, none) => {
    const calls = stubFetch((call) =>
      new URL(call.url).searchParams.get('stream_position') === '41'
        ? text('{"chunk_size":1,"next_stream_position":42,"entries":[{"event_type":"ITEM_DELETE","source":{"type":"file","id":"7"}}]}')
        : text(`{"chunk_size":1,${none}"entries":[{"event_type":"ITEM_TRASH","source":{"type":"file","id":"8"}}]}`),
    );
    const result = await box().listFilesDelta(connection(), '41');
    expect(result).toMatchObject({ deleted: ['7', '8'], newCursor: '42', hasMore: false });
    expect(calls).toHaveLength(2);
    await expect(box().getDeltaCursor(connection())).rejects.toThrow('Failed to get Box delta cursor: no stream position');
  });

  it('collects file events only, and stops when the position does not move', async () => {
    const pages: Record<string, unknown> = {
      p0: {
        entries: [
          { event_type: 'ITEM_UPLOAD', source: { type: 'file', id: '1', name: 'a.pdf', parent: { id: '0', name: 'All' } } },
          { event_type: 'ITEM_TRASH', source: { type: 'folder', id: 'F' } },
          { event_type: 'ITEM_TRASH', source: { type: 'file', id: '1' } },
          { event_type: 'ITEM_PREVIEW', source: { type: 'file', id: '2' } },
          { event_type: 'ITEM_UPLOAD' },
        ],
        chunk_size: 5,
        next_stream_position: 'p1',
      },
      p1: { entries: [{ event_type: 'ITEM_DELETE', source: { type: 'file', id: '3' } }], chunk_size: 1, next_stream_position: 'p1' },
    };
    const calls = stubFetch((call) => json(pages[new URL(call.url).searchParams.get('stream_position')!]));
    const result = await box().listFilesDelta(connection(), 'p0');
    expect(result).toMatchObject({ deleted: ['1', '3'], newCursor: 'p1', hasMore: false });
    expect(result.changed).toHaveLength(1);
    expect(result.changed[0]).toMatchObject({ id: '1', path: 'All/a.pdf', mimeType: 'application/pdf' });
    expect(result.changed[0].etag).toBeUndefined();
    expect(calls.map((c) => c.url)).toEqual([`${API}/events?stream_type=changes&stream_position=p0&limit=500`, `${API}/events?stream_type=changes&stream_position=p1&limit=500`]);
  });
});

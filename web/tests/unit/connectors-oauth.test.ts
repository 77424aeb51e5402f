import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BoxConnector } from '@/lib/connectors/box';
import { DropboxConnector } from '@/lib/connectors/dropbox';
import { getMimeType, passesFileTypes, readFirstBytes } from '@/lib/connectors/contract';
import {
  PKCE_FLOW_LIFETIME_MS,
  PKCE_STARTED_KEY,
  UNKNOWN_STATE_MESSAGE,
  createPkcePair,
  fetchWithRetry,
  fetchWithRetryTimed,
  pkceChallenge,
} from '@/lib/connectors/oauth';
import { connection, hangingAnswer, json, stubFetch, text } from './connector-fetch';

const box = () => new BoxConnector({ apiOrigin: 'https://api.box.test', authOrigin: 'https://account.box.test', clientId: 'box-client' });
const dropbox = () => new DropboxConnector({ apiOrigin: 'https://api.dropbox.test', authOrigin: 'https://www.dropbox.test', appKey: 'dbx-key' });

const tokenAnswer = { access_token: 'new-access', refresh_token: 'new-refresh', expires_in: 3600 };

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('PKCE pair', () => {
  it('derives the RFC 7636 appendix B challenge', async () => {
    expect(await pkceChallenge('dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk')).toBe('E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM');
  });

  it('draws a fresh 64-hex-digit verifier and its 43-character challenge', async () => {
    const a = await createPkcePair();
    const b = await createPkcePair();
    expect(a.verifier).toMatch(/^[0-9a-f]{64}$/);
    expect(a.challenge).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(a.challenge).toBe(await pkceChallenge(a.verifier));
    expect(b.verifier).not.toBe(a.verifier);
  });
});

describe('authorize address', () => {
  it.each([
    [
      'Box getAuthUrl',
      () => box().getAuthUrl('s 1', 'morv://cb?x=1'),
      'https://account.box.test/api/oauth2/authorize',
      ['response_type', 'client_id', 'redirect_uri', 'state', 'scope', 'code_challenge', 'code_challenge_method'],
    ],
    [
      'Box startAuth',
      () => box().startAuth('s 1', 'morv://cb?x=1'),
      'https://account.box.test/api/oauth2/authorize',
      ['response_type', 'client_id', 'redirect_uri', 'state', 'code_challenge', 'code_challenge_method'],
    ],
    [
      'Dropbox getAuthUrl',
      () => dropbox().getAuthUrl('s 1', 'morv://cb?x=1'),
      'https://www.dropbox.test/oauth2/authorize',
      ['response_type', 'client_id', 'redirect_uri', 'state', 'token_access_type', 'code_challenge', 'code_challenge_method', 'scope'],
    ],
  ])('%s: endpoint, parameter order and form encoding', async (_name, make, endpoint, keys) => {
    const url = await make();
    const [base, query] = url.split('?');
    expect(base).toBe(endpoint);
    const params = new URLSearchParams(query);
    expect([...params.keys()]).toEqual(keys);
    expect(query).toContain('state=s+1');
    expect(query).toContain('redirect_uri=morv%3A%2F%2Fcb%3Fx%3D1');
    expect(params.get('code_challenge_method')).toBe('S256');
    if (keys.includes('scope') && endpoint.includes('dropbox')) expect(query).toContain('scope=files.metadata.read+files.content.read');
  });

  it('stores the bare verifier under the state, matching the challenge sent', async () => {
    const url = await box().getAuthUrl('abc', 'https://app/cb');
    const verifier = localStorage.getItem('vdr_pkce_abc')!;
    expect(verifier).toMatch(/^[0-9a-f]{64}$/);
    expect(new URLSearchParams(url.split('?')[1]).get('code_challenge')).toBe(await pkceChallenge(verifier));
  });
});

describe('code exchange', () => {
  function answerTokens() {
    return stubFetch((call) => {
      if (call.url.endsWith('/oauth2/token')) return json(tokenAnswer);
      if (call.url.endsWith('/users/me')) return json({ id: 42, login: 'a@example.test' });
      return text('unexpected', 500);
    });
  }

  it('sends the verifier stored for the state, removes it first, and builds the connection', async () => {
    const connector = box();
    await connector.getAuthUrl('st', 'https://app/cb');
    const verifier = localStorage.getItem('vdr_pkce_st');
    const calls = answerTokens();
    const before = Date.now();
    const result = await connector.exchangeCode('the-code', 'https://app/cb', 'st');
    expect(calls[0].body).toBe(`grant_type=authorization_code&code=the-code&client_id=box-client&redirect_uri=https%3A%2F%2Fapp%2Fcb&code_verifier=${verifier}`);
    expect(calls[0].headers['content-type']).toBe('application/x-www-form-urlencoded');
    expect(localStorage.getItem('vdr_pkce_st')).toBeNull();
    expect(result).toMatchObject({ providerId: 'box', accessToken: 'new-access', refreshToken: 'new-refresh', scope: ['root_readonly'], userId: '42', email: 'a@example.test' });
    expect(result.expiresAt).toBeGreaterThanOrEqual(before + 3_600_000);
  });

  it.each([
    ['no state', undefined],
    ['a state never started here', 'forged'],
  ])('refuses %s and sends nothing', async (_name, state) => {
    const calls = answerTokens();
    await expect(box().exchangeCode('code', 'https://app/cb', state)).rejects.toThrow(UNKNOWN_STATE_MESSAGE);
    expect(calls).toHaveLength(0);
  });

  it('refuses an expired flow and sweeps abandoned verifiers when a new flow starts', async () => {
    const connector = box();
    await connector.getAuthUrl('old', 'https://app/cb');
    await connector.getAuthUrl('stale', 'https://app/cb');
    const started = JSON.parse(localStorage.getItem(PKCE_STARTED_KEY)!);
    started.old.at -= PKCE_FLOW_LIFETIME_MS + 1;
    started.stale.at -= PKCE_FLOW_LIFETIME_MS + 1;
    localStorage.setItem(PKCE_STARTED_KEY, JSON.stringify(started));
    const calls = answerTokens();
    await expect(connector.exchangeCode('code', 'https://app/cb', 'old')).rejects.toThrow(UNKNOWN_STATE_MESSAGE);
    expect(calls).toHaveLength(0);
    expect(localStorage.getItem('vdr_pkce_old')).toBeNull();
    await connector.getAuthUrl('fresh', 'https://app/cb');
    expect(localStorage.getItem('vdr_pkce_stale')).toBeNull();
    expect(localStorage.getItem('vdr_pkce_fresh')).not.toBeNull();
  });

  it("uses the instance's own flow for its state and leaves a stored one in place", async () => {
    const connector = dropbox();
    await connector.getAuthUrl('st', 'https://app/cb');
    await connector.startAuth('st', 'https://app/cb');
    const own = connector.pkceVerifier;
    const calls = stubFetch((call) => (call.url.endsWith('/oauth2/token') ? json(tokenAnswer) : text('', 401)));
    const result = await connector.exchangeCode('code', 'https://app/cb', 'st');
    expect(new URLSearchParams(calls[0].body).get('code_verifier')).toBe(own);
    expect(connector.pkceVerifier).toBe('');
    expect(localStorage.getItem('vdr_pkce_st')).not.toBeNull();
    expect(result.userId).toBeUndefined();
    expect(result.scope).toEqual(['files.metadata.read', 'files.content.read']);
  });

  it('a flow one connector started is neither used nor consumed by the other', async () => {
    await box().getAuthUrl('shared', 'https://app/cb');
    const verifier = localStorage.getItem('vdr_pkce_shared');
    const calls = answerTokens();
    await expect(dropbox().exchangeCode('code', 'https://app/cb', 'shared')).rejects.toThrow(UNKNOWN_STATE_MESSAGE);
    expect(calls).toHaveLength(0);
    expect(localStorage.getItem('vdr_pkce_shared')).toBe(verifier);
    await box().exchangeCode('code', 'https://app/cb', 'shared');
    expect(new URLSearchParams(calls[0].body).get('code_verifier')).toBe(verifier);
  });

  it('removes the stored verifier even when the service rejects the code', async () => {
    const connector = box();
    await connector.getAuthUrl('st', 'https://app/cb');
    stubFetch(() => text('invalid_grant', 400));
    await expect(connector.exchangeCode('code', 'https://app/cb', 'st')).rejects.toThrow('Box token exchange failed: invalid_grant');
    expect(localStorage.getItem('vdr_pkce_st')).toBeNull();
  });

  it.each([
    ['no access_token', { expires_in: 3600 }],
    ['an empty access_token', { access_token: '', expires_in: 3600 }],
    ['no expires_in', { access_token: 'x' }],
    ['a zero expires_in', { access_token: 'x', expires_in: 0 }],
    ['a text expires_in', { access_token: 'x', expires_in: 'soon' }],
  ])('fails a 2xx token answer with %s', async (_name, answer) => {
    const connector = dropbox();
    await connector.getAuthUrl('st', 'https://app/cb');
    stubFetch(() => json(answer));
    await expect(connector.exchangeCode('code', 'https://app/cb', 'st')).rejects.toThrow(/^Dropbox token exchange failed: /);
  });
});

describe('token refresh', () => {
  it.each([
    ['a relay answer', () => json({ access_token: 'relayed', expires_in: 60, refresh_token: 'relayed-refresh' }), 1, null],
    ['a relay 200 that is not JSON', () => text('<html>landing</html>'), 2, '[Box] Server relay error, falling back to client-side refresh'],
    ['a relay 200 without a token', () => json({ expires_in: 60 }), 2, '[Box] Server relay error, falling back to client-side refresh'],
    ['a relay 502', () => text('down', 502), 2, '[Box] Server relay unavailable, falling back to client-side refresh'],
  ])('Box after %s', async (_name, relay, requests, warning) => {
    const calls = stubFetch((call) => (call.url === '/api/vdr/token-refresh' ? relay() : json({ access_token: 'direct', expires_in: 60 })));
    const refreshed = await box().refreshToken(connection());
    expect(calls).toHaveLength(requests);
    expect(calls[0]).toMatchObject({ method: 'POST', body: '{"provider":"box","refresh_token":"refresh-a"}' });
    expect(calls[0].headers['content-type']).toBe('application/json');
    if (requests === 1) {
      expect(refreshed).toMatchObject({ accessToken: 'relayed', refreshToken: 'relayed-refresh' });
    } else {
      expect(console.warn).toHaveBeenCalledWith(warning);
      expect(calls[1].url).toBe('https://account.box.test/api/oauth2/token');
      expect(calls[1].body).toBe('grant_type=refresh_token&refresh_token=refresh-a&client_id=box-client');
      expect(refreshed).toMatchObject({ accessToken: 'direct', refreshToken: 'refresh-a', userId: 'user-a' });
    }
  });

  it('Dropbox keeps its refresh token; a failed direct refresh fails with the body', async () => {
    stubFetch(() => json({ access_token: 'relayed', expires_in: 60, refresh_token: 'ignored' }));
    expect((await dropbox().refreshToken(connection({ providerId: 'dropbox' }))).refreshToken).toBe('refresh-a');
    stubFetch((call) => (call.url === '/api/vdr/token-refresh' ? text('', 404) : text('bad refresh', 400)));
    await expect(dropbox().refreshToken(connection())).rejects.toThrow('Failed to refresh Dropbox token: bad refresh');
    await expect(dropbox().refreshToken(connection({ refreshToken: undefined }))).rejects.toThrow('No refresh token available');
  });
});

describe('retry policy', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(Math, 'random').mockReturnValue(0.5);
  });

  /** Runs `call` to its end under fake time; returns the ms from the start to each request. */
  async function timed<T>(calls: Array<{ at: number }>, call: () => Promise<T>) {
    const start = Date.now();
    let settled = false;
    const promise = call();
    promise.then(
      () => (settled = true),
      () => (settled = true),
    );
    for (let i = 0; i < 400 && !settled; i += 1) await vi.advanceTimersByTimeAsync(250);
    return { promise, seen: calls.map((c) => c.at - start) };
  }

  it('waits 1250, 2250 and 4250 ms and hands back the fourth 429', async () => {
    const calls = stubFetch(() => text('slow down', 429));
    const { promise, seen } = await timed(calls, () => fetchWithRetry('https://api.box.test/x'));
    expect((await promise).status).toBe(429);
    expect(seen).toEqual([0, 1250, 3500, 7750]);
    expect(console.warn).toHaveBeenCalledWith('[Box] 429 on attempt 1/4, retrying in 1250ms');
  });

  it.each([
    ['0', [0, 0]],
    ['2', [0, 2000]],
    ['Wed, 21 Oct 2026 07:28:00 GMT', [0, 5000]],
  ])('Retry-After %s', async (retryAfter, expected) => {
    let n = 0;
    const calls = stubFetch(() => (n++ === 0 ? text('', 503, { 'Retry-After': retryAfter }) : text('ok')));
    const { promise, seen } = await timed(calls, () => fetchWithRetry('https://api.box.test/x'));
    expect((await promise).status).toBe(200);
    expect(seen).toEqual(expected);
  });

  it('answers a Retry-After above a minute at once', async () => {
    const calls = stubFetch(() => text('', 429, { 'Retry-After': '3600' }));
    const response = await fetchWithRetry('https://api.box.test/x');
    expect(response.status).toBe(429);
    expect(calls).toHaveLength(1);
  });

  it('a negative retry count sends nothing', async () => {
    const calls = stubFetch(() => text('ok'));
    await expect(fetchWithRetry('https://x.test', {}, -1)).rejects.toThrow('fetchWithRetry exhausted');
    await expect(fetchWithRetryTimed('https://x.test', {}, -1)).rejects.toThrow('fetchWithRetry exhausted');
    expect(calls).toHaveLength(0);
  });

  it.each([['Box form', fetchWithRetry], ['Dropbox form', fetchWithRetryTimed]])('%s: an abort cuts the wait short', async (_name, retry) => {
    const calls = stubFetch(() => text('', 429));
    const control = new AbortController();
    const promise = retry('https://x.test', { signal: control.signal });
    promise.catch(() => {});
    await vi.advanceTimersByTimeAsync(100);
    control.abort();
    await vi.advanceTimersByTimeAsync(0);
    await expect(promise).rejects.toMatchObject({ name: 'AbortError' });
    expect(calls).toHaveLength(1);
  });

  it('Dropbox form: a head held past the timeout is retried, the fourth failure reaches the caller', async () => {
    const calls = stubFetch(hangingAnswer);
    const { promise, seen } = await timed(calls, () => fetchWithRetryTimed('https://x.test', {}, 3, 1000));
    await expect(promise).rejects.toMatchObject({ name: 'AbortError' });
    expect(seen).toEqual([0, 1000 + 1250, 2250 + 1000 + 2250, 5500 + 1000 + 4250]);
  });

  it('Dropbox form: leaves no listener on the caller\'s signal after any attempt, and an abort still ends the body read', async () => {
    const control = new AbortController();
    const live = new Set<unknown>();
    const add = control.signal.addEventListener.bind(control.signal);
    const remove = control.signal.removeEventListener.bind(control.signal);
    vi.spyOn(control.signal, 'addEventListener').mockImplementation((type, listener, options) => {
      live.add(listener);
      add(type, listener, options);
    });
    vi.spyOn(control.signal, 'removeEventListener').mockImplementation((type, listener, options) => {
      live.delete(listener);
      remove(type, listener, options);
    });
    let n = 0;
    const signals: AbortSignal[] = [];
    const calls = stubFetch((call) => {
      signals.push(call.signal!);
      if (n++ === 0) throw new TypeError('Failed to fetch');
      return n === 2 ? text('', 503) : text('ok');
    });
    const { promise } = await timed(calls, () => fetchWithRetryTimed('https://x.test', { signal: control.signal }));
    expect((await promise).status).toBe(200);
    for (let i = 0; i < 5; i += 1) await fetchWithRetryTimed('https://x.test', { signal: control.signal });
    expect(calls).toHaveLength(8);
    expect(live.size).toBe(0);
    control.abort();
    expect(signals.at(-1)!.aborted).toBe(true);
  });

  it('Dropbox form: a network failure is retried, a set signal fails at once', async () => {
    let n = 0;
    const calls = stubFetch(() => {
      if (n++ === 0) throw new TypeError('Failed to fetch');
      return text('ok');
    });
    const { promise } = await timed(calls, () => fetchWithRetryTimed('https://x.test'));
    expect((await promise).status).toBe(200);
    const control = new AbortController();
    control.abort();
    await expect(fetchWithRetryTimed('https://x.test', { signal: control.signal })).rejects.toThrow('Aborted by caller');
    expect(calls).toHaveLength(2);
  });
});

describe('first bytes, MIME table and file-type filter', () => {
  it('reads only what is asked and cancels the rest of the stream', async () => {
    let pulled = 0;
    let cancelled = false;
    const stream = new ReadableStream<Uint8Array>({
      pull(controller) {
        pulled += 1;
        controller.enqueue(new Uint8Array(4).fill(pulled));
      },
      cancel() {
        cancelled = true;
      },
    });
    const bytes = await readFirstBytes(new Response(stream), 6);
    expect(Array.from(bytes)).toEqual([1, 1, 1, 1, 2, 2]);
    expect(cancelled).toBe(true);
    expect(pulled).toBeLessThan(5);
  });

  it.each([
    ['REPORT.PDF', 'application/pdf'],
    ['pdf', 'application/pdf'],
    ['ledger.final.xlsx', 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet'],
    ['README', 'application/octet-stream'],
    ['notes.', 'application/octet-stream'],
    // Names of Object.prototype members are no extensions: a record carrying Object itself
    // would not structured-clone into IndexedDB.
    ['evil.constructor', 'application/octet-stream'],
    ['x.__proto__', 'application/octet-stream'],
    ['a.toString', 'application/octet-stream'],
    ['hasOwnProperty', 'application/octet-stream'],
  ])('getMimeType(%s)', (name, mime) => {
    expect(getMimeType(name)).toBe(mime);
    expect(box().getMimeType(name)).toBe(mime);
  });

  it('filters by lower-case extension', () => {
    expect(passesFileTypes('A.PDF', ['pdf'])).toBe(true);
    expect(passesFileTypes('README', ['pdf'])).toBe(false);
    expect(passesFileTypes('README', [])).toBe(true);
    expect(passesFileTypes('notes.', ['pdf'])).toBe(false);
  });
});

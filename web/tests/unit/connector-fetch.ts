// A scripted stand-in for fetch in the connector tests: each call is recorded and answered by
// the handler, which sees the URL and the request.
import { vi } from 'vitest';

export interface RecordedCall {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: string | undefined;
  signal: AbortSignal | undefined;
  redirect: RequestRedirect | undefined;
  at: number; // Date.now() when sent
}

export type Handler = (call: RecordedCall) => Response | Promise<Response>;

export function stubFetch(handler: Handler) {
  const calls: RecordedCall[] = [];
  const fetchStub = vi.fn(async (input: RequestInfo | URL, init: RequestInit = {}) => {
    const headers: Record<string, string> = {};
    new Headers(init.headers).forEach((value, key) => {
      headers[key] = value;
    });
    const call: RecordedCall = {
      url: String(input),
      method: init.method ?? 'GET',
      headers,
      body: typeof init.body === 'string' ? init.body : undefined,
      signal: init.signal ?? undefined,
      redirect: init.redirect,
      at: Date.now(),
    };
    calls.push(call);
    if (call.signal?.aborted) throw abortFailure();
    return handler(call);
  });
  vi.stubGlobal('fetch', fetchStub);
  return calls;
}

export function abortFailure(): Error {
  const error = new Error('This operation was aborted');
  error.name = 'AbortError';
  return error;
}

export const json = (value: unknown, status = 200, headers: Record<string, string> = {}) =>
  new Response(JSON.stringify(value), { status, headers: { 'Content-Type': 'application/json', ...headers } });

export const text = (value: string, status = 200, headers: Record<string, string> = {}) => new Response(value, { status, headers });

/** A fetch answer that never comes unless the request's signal aborts it. */
export function hangingAnswer(call: RecordedCall): Promise<Response> {
  return new Promise((_, reject) => {
    call.signal?.addEventListener('abort', () => reject(abortFailure()), { once: true });
  });
}

/** Bytes 0..n-1 of a file whose byte i is i mod 251. */
export function fileBytes(n: number): Uint8Array {
  const out = new Uint8Array(n);
  for (let i = 0; i < n; i += 1) out[i] = i % 251;
  return out;
}

export function rangeOf(header: string | undefined): [number, number] {
  const match = /^bytes=(\d+)-(\d+)$/.exec(header ?? '');
  if (!match) throw new Error(`no range in ${header}`);
  return [Number(match[1]), Number(match[2])];
}

export const connection = (over: Record<string, unknown> = {}) => ({
  providerId: 'box' as const,
  accessToken: 'token-a',
  refreshToken: 'refresh-a',
  expiresAt: Date.now() + 3_600_000,
  scope: ['root_readonly'],
  userId: 'user-a',
  ...over,
});

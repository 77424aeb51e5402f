// The OAuth side shared by the connectors: the PKCE pair, the flows this page started (by
// state), the code exchange, the token refresh through the back-end relay, and the retry policy
// of service requests.
import { apiUrl } from '../config';
import { type ProviderId, type VdrConnection, abortError, formEncode, wait } from './contract';

export const PKCE_KEY_PREFIX = 'vdr_pkce_';
// When each stored flow started (state -> ms), so that abandoned verifiers can expire while
// the verifier key itself keeps holding the bare verifier.
export const PKCE_STARTED_KEY = 'morv_vdr_pkce_started';
export const PKCE_FLOW_LIFETIME_MS = 30 * 60_000;
export const UNKNOWN_STATE_MESSAGE = 'OAuth state unknown or expired: start the sign-in again';

export const RETRY_AFTER_CAP_SECONDS = 60;

function hex(bytes: Uint8Array): string {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

function base64url(bytes: Uint8Array): string {
  let binary = '';
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

export async function pkceChallenge(verifier: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(verifier));
  return base64url(new Uint8Array(digest));
}

export async function createPkcePair(): Promise<{ verifier: string; challenge: string }> {
  const verifier = hex(crypto.getRandomValues(new Uint8Array(32)));
  return { verifier, challenge: await pkceChallenge(verifier) };
}

/** One stored flow: when it started and which connector started it. */
interface StartedFlow {
  at: number;
  provider: ProviderId;
}

function readStarted(): Record<string, unknown> {
  try {
    const parsed = JSON.parse(localStorage.getItem(PKCE_STARTED_KEY) ?? '{}');
    return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? parsed : {};
  } catch {
    return {};
  }
}

function writeStarted(started: Record<string, unknown>): void {
  if (Object.keys(started).length === 0) localStorage.removeItem(PKCE_STARTED_KEY);
  else localStorage.setItem(PKCE_STARTED_KEY, JSON.stringify(started));
}

/** The stored flow of `state`, when its record is well formed. */
function flowOf(started: Record<string, unknown>, state: string): StartedFlow | undefined {
  const flow = Object.hasOwn(started, state) ? started[state] : undefined;
  if (flow === null || typeof flow !== 'object') return undefined;
  const { at, provider } = flow as Record<string, unknown>;
  return typeof at === 'number' && (provider === 'box' || provider === 'dropbox') ? { at, provider } : undefined;
}

const isLive = (flow: StartedFlow | undefined, now: number) => flow !== undefined && now - flow.at < PKCE_FLOW_LIFETIME_MS;

/** Drops the stored flows that were started too long ago (or whose start is unknown). */
export function expireStoredFlows(now = Date.now()): void {
  const started = readStarted();
  for (let i = localStorage.length - 1; i >= 0; i -= 1) {
    const key = localStorage.key(i);
    if (!key?.startsWith(PKCE_KEY_PREFIX)) continue;
    const state = key.slice(PKCE_KEY_PREFIX.length);
    if (!isLive(flowOf(started, state), now)) localStorage.removeItem(key);
  }
  for (const state of Object.keys(started)) {
    if (!isLive(flowOf(started, state), now) || localStorage.getItem(PKCE_KEY_PREFIX + state) === null) delete started[state];
  }
  writeStarted(started);
}

export function storeFlow(state: string, verifier: string, provider: ProviderId, now = Date.now()): void {
  expireStoredFlows(now);
  localStorage.setItem(PKCE_KEY_PREFIX + state, verifier);
  writeStarted({ ...readStarted(), [state]: { at: now, provider } });
}

/**
 * The stored verifier of a flow `provider` started for `state`, removed at once; null when
 * unknown or expired. Another connector's flow is left in place for its own exchange.
 */
export function takeStoredVerifier(state: string, provider: ProviderId, now = Date.now()): string | null {
  const key = PKCE_KEY_PREFIX + state;
  const started = readStarted();
  const flow = flowOf(started, state);
  if (flow !== undefined && flow.provider !== provider) return null;
  const verifier = localStorage.getItem(key);
  if (verifier !== null) localStorage.removeItem(key);
  if (Object.hasOwn(started, state)) {
    delete started[state];
    writeStarted(started);
  }
  return verifier !== null && verifier !== '' && isLive(flow, now) ? verifier : null;
}

/** A flow started with startAuth, held by the instance. */
export interface InstanceFlow {
  state: string;
  verifier: string;
  startedAt: number;
}

export interface OAuthClient {
  providerId: ProviderId;
  label: string; // "Box" or "Dropbox"
  tokenEndpoint: string;
  clientId: string;
  scope: string[];
}

export interface TokenAnswer {
  accessToken: string;
  refreshToken?: string;
  expiresIn: number;
}

/** The token fields of a 2xx answer, or null when it lacks a usable token or lifetime. */
export function parseTokenAnswer(json: unknown): TokenAnswer | null {
  if (!json || typeof json !== 'object') return null;
  const { access_token: accessToken, refresh_token: refreshToken, expires_in: expiresIn } = json as Record<string, unknown>;
  if (typeof accessToken !== 'string' || accessToken === '') return null;
  if (typeof expiresIn !== 'number' || !Number.isFinite(expiresIn) || expiresIn <= 0) return null;
  return {
    accessToken,
    expiresIn,
    ...(typeof refreshToken === 'string' && refreshToken !== '' ? { refreshToken } : {}),
  };
}

const INVALID_TOKEN_ANSWER = 'the answer holds no access_token or no positive expires_in';

export async function exchangeCodeForTokens(client: OAuthClient, code: string, redirectUri: string, verifier: string): Promise<TokenAnswer> {
  const response = await fetch(client.tokenEndpoint, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: formEncode([
      ['grant_type', 'authorization_code'],
      ['code', code],
      ['client_id', client.clientId],
      ['redirect_uri', redirectUri],
      ['code_verifier', verifier],
    ]),
  });
  if (!response.ok) {
    const body = await response.text();
    console.error(`[${client.label}] Token exchange failed:`, response.status, body);
    throw new Error(`${client.label} token exchange failed: ${body}`);
  }
  const tokens = parseTokenAnswer(await response.json().catch(() => null));
  if (!tokens) throw new Error(`${client.label} token exchange failed: ${INVALID_TOKEN_ANSWER}`);
  return tokens;
}

async function refreshThroughRelay(client: OAuthClient, refreshToken: string): Promise<TokenAnswer | null> {
  try {
    const response = await fetch(apiUrl('/api/vdr/token-refresh'), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ provider: client.providerId, refresh_token: refreshToken }),
    });
    if (!response.ok) {
      console.warn(`[${client.label}] Server relay unavailable, falling back to client-side refresh`);
      return null;
    }
    const tokens = parseTokenAnswer(JSON.parse(await response.text()));
    if (!tokens) throw new Error(INVALID_TOKEN_ANSWER);
    return tokens;
  } catch {
    console.warn(`[${client.label}] Server relay error, falling back to client-side refresh`);
    return null;
  }
}

/** New tokens for `refreshToken`: from the relay when it answers well, else from the service. */
export async function refreshTokens(client: OAuthClient, refreshToken: string): Promise<TokenAnswer> {
  const relayed = await refreshThroughRelay(client, refreshToken);
  if (relayed) return relayed;
  const response = await fetch(client.tokenEndpoint, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: formEncode([
      ['grant_type', 'refresh_token'],
      ['refresh_token', refreshToken],
      ['client_id', client.clientId],
    ]),
  });
  if (!response.ok) {
    const body = await response.text();
    console.error(`[${client.label}] Token refresh failed:`, response.status, body);
    throw new Error(`Failed to refresh ${client.label} token: ${body}`);
  }
  const tokens = parseTokenAnswer(await response.json().catch(() => null));
  if (!tokens) throw new Error(`Failed to refresh ${client.label} token: ${INVALID_TOKEN_ANSWER}`);
  return tokens;
}

export function newConnection(client: OAuthClient, tokens: TokenAnswer, account: { userId?: string; email?: string }): VdrConnection {
  return {
    providerId: client.providerId,
    accessToken: tokens.accessToken,
    ...(tokens.refreshToken !== undefined ? { refreshToken: tokens.refreshToken } : {}),
    expiresAt: Date.now() + 1000 * tokens.expiresIn,
    scope: [...client.scope],
    ...account,
  };
}

/** The wait before a retry of a 429 or 503, or null when the service asks for too long. */
export function retryDelay(response: Response, attempt: number): number | null {
  const retryAfter = response.headers.get('Retry-After');
  if (retryAfter !== null && retryAfter.trim() !== '') {
    const seconds = Number(retryAfter);
    if (Number.isNaN(seconds)) return 5000;
    return seconds > RETRY_AFTER_CAP_SECONDS ? null : Math.max(0, seconds) * 1000;
  }
  return backoffDelay(attempt);
}

export function backoffDelay(attempt: number): number {
  return 1000 * 2 ** attempt + Math.random() * 500;
}

const isRetryStatus = (status: number) => status === 429 || status === 503;

/**
 * Sends the request, retrying 429 and 503 answers up to `retries` times; the last answer is
 * returned as it is. A network failure ends the call at once. The request's signal also cuts
 * the waits short.
 */
export async function fetchWithRetry(url: string, init: RequestInit = {}, retries = 3, label = 'Box'): Promise<Response> {
  for (let attempt = 0; attempt <= retries; attempt += 1) {
    const response = await fetch(url, init);
    if (!isRetryStatus(response.status) || attempt === retries) return response;
    const delay = retryDelay(response, attempt);
    if (delay === null) return response;
    console.warn(`[${label}] ${response.status} on attempt ${attempt + 1}/${retries + 1}, retrying in ${Math.round(delay)}ms`);
    await wait(delay, init.signal);
  }
  throw new Error('fetchWithRetry exhausted');
}

/** Dropbox's form: each attempt bounded by `timeoutMs` for the head, network failures retried. */
export async function fetchWithRetryTimed(
  url: string,
  init: RequestInit = {},
  retries = 3,
  timeoutMs = 30_000,
  label = 'Dropbox',
): Promise<Response> {
  const callerSignal = init.signal ?? undefined;
  for (let attempt = 0; attempt <= retries; attempt += 1) {
    if (callerSignal?.aborted) throw abortError();
    const timeout = new AbortController();
    const timer = setTimeout(() => timeout.abort(new Error(`No answer within ${timeoutMs}ms`)), timeoutMs);
    // A signal that follows both without a listener on the caller's: the caller can still
    // cancel the body read once the head is in, and nothing piles up on a long-lived signal.
    const signal = callerSignal ? AbortSignal.any([callerSignal, timeout.signal]) : timeout.signal;
    let response: Response;
    try {
      response = await fetch(url, { ...init, signal });
    } catch (error) {
      if (callerSignal?.aborted) throw error;
      if (attempt >= retries) throw error;
      const delay = backoffDelay(attempt);
      console.warn(`[${label}] Fetch error on attempt ${attempt + 1}/${retries + 1}, retrying in ${Math.round(delay)}ms:`, error);
      await wait(delay, callerSignal);
      continue;
    } finally {
      // The head is in: the body read has no time bound.
      clearTimeout(timer);
    }
    if (!isRetryStatus(response.status) || attempt === retries) return response;
    const delay = retryDelay(response, attempt);
    if (delay === null) return response;
    console.warn(`[${label}] ${response.status} on attempt ${attempt + 1}/${retries + 1}, retrying in ${Math.round(delay)}ms`);
    await wait(delay, callerSignal);
  }
  throw new Error('fetchWithRetry exhausted');
}

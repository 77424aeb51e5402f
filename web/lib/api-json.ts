// Back-end calls that count as done only on a 2xx answer whose JSON body has the expected shape.
// Inside the desktop window every /api path answers the landing page's HTML with 200, so the
// status alone proves nothing.

export type ApiResult<T> =
  | { ok: true; status: number; data: T }
  | { ok: false; status: number; error: string | null };

export type ShapeCheck<T> = (value: unknown) => value is T;

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The `error` text of a JSON failure body, if it has one. */
function errorText(body: unknown): string | null {
  return isRecord(body) && typeof body.error === 'string' && body.error !== '' ? body.error : null;
}

export async function requestJson<T>(
  url: string,
  init: RequestInit,
  isExpected: ShapeCheck<T>,
  fetcher: typeof fetch = fetch,
): Promise<ApiResult<T>> {
  let response: Response;
  try {
    response = await fetcher(url, init);
  } catch {
    return { ok: false, status: 0, error: null };
  }
  let body: unknown;
  try {
    body = JSON.parse(await response.text());
  } catch {
    return { ok: false, status: response.status, error: null };
  }
  if (response.status < 200 || response.status > 299) {
    return { ok: false, status: response.status, error: errorText(body) };
  }
  if (!isExpected(body)) return { ok: false, status: response.status, error: null };
  return { ok: true, status: response.status, data: body };
}

export function jsonBody(value: unknown): RequestInit {
  return { headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(value) };
}

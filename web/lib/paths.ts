/** The router reports paths with a trailing slash; comparisons with link targets ignore it. */
export function stripTrailingSlash(path: string): string {
  return path.length > 1 ? path.replace(/\/+$/, '') || '/' : path;
}

export function pathStartsWith(current: string | null | undefined, prefix: string): boolean {
  if (!current) return false;
  const path = stripTrailingSlash(current);
  const base = stripTrailingSlash(prefix);
  return path === base || path.startsWith(`${base}/`);
}

// The one dot product of the matcher and the index: double precision, four components at a time.
import type { Vector } from './hnsw';

/** a[ai .. ai + n) · b[bi .. bi + n). */
export function dotAt(a: Vector, ai: number, b: Vector, bi: number, n: number): number {
  const n4 = n - (n % 4);
  let s = 0;
  let i = 0;
  for (; i < n4; i += 4) {
    s += a[ai + i] * b[bi + i] + a[ai + i + 1] * b[bi + i + 1] + a[ai + i + 2] * b[bi + i + 2] + a[ai + i + 3] * b[bi + i + 3];
  }
  for (; i < n; i++) s += a[ai + i] * b[bi + i];
  return s;
}

/** Dot product over the length of `a`. */
export function dot(a: Vector, b: Vector): number {
  return dotAt(a, 0, b, 0, a.length);
}

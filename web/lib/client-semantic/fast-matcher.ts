// One-to-one pairing of source and target embeddings by dot product: exhaustive with an early
// stop, or narrowed to the HNSW neighbours of each source when the input is large.
import { dot } from './dot';
import { HNSWIndex, type Vector } from './hnsw';

export interface SimilarityMatch {
  source_index: number;
  target_index: number;
  similarity: number;
}

export interface OptimizedMatchResult {
  matches: SimilarityMatch[];
  processing_time_ms: number;
  comparisons_made: number;
  comparisons_skipped: number;
}

export interface LshIndex {
  buckets: Map<number, number[]>;
  embeddings: Vector[];
  texts: string[];
}

export type ProgressCallback = (percent: number) => void;

const APPROXIMATE_PAIRS = 100_000;
const APPROXIMATE_MIN_SIDE = 100;
const EARLY_STOP = 0.95;
const NEIGHBOURS = 10;
const TILE = 1024;
const PAUSE_MS = 8;
const LSH_PLANES = 64;
const LSH_BAND = 8;

const pause = () => new Promise<void>((resolve) => setTimeout(resolve, PAUSE_MS));

function round6(s: number): number {
  return Math.round(s * 1_000_000) / 1_000_000;
}

function byRank(a: SimilarityMatch, b: SimilarityMatch): number {
  return b.similarity - a.similarity || a.source_index - b.source_index || a.target_index - b.target_index;
}

/** Whether findMatchesOptimized takes the HNSW path for these sizes and flag. */
export function usesApproximatePath(sourceCount: number, targetCount: number, approximate?: boolean): boolean {
  const wanted = approximate ?? sourceCount * targetCount > APPROXIMATE_PAIRS;
  return wanted && sourceCount > APPROXIMATE_MIN_SIDE && targetCount > APPROXIMATE_MIN_SIDE;
}

/** The HNSW index the matcher builds over the targets. */
export function buildTargetIndex(targets: Vector[]): HNSWIndex {
  const index = new HNSWIndex({ M: 16, efConstruction: 100, efSearch: 50 });
  index.buildFromEmbeddings(targets);
  return index;
}

export async function findMatchesOptimized(
  sources: Vector[],
  targets: Vector[],
  threshold: number,
  approximate?: boolean,
  onProgress?: ProgressCallback,
  prebuiltIndex?: HNSWIndex,
): Promise<OptimizedMatchResult> {
  const start = performance.now();
  let made = 0;
  let skipped = 0;
  const matches: SimilarityMatch[] = [];
  const claimed = new Uint8Array(targets.length);
  const useIndex = usesApproximatePath(sources.length, targets.length, approximate);
  const index = useIndex ? (prebuiltIndex ?? buildTargetIndex(targets)) : undefined;
  const k = Math.min(NEIGHBOURS, targets.length);

  for (let i = 0; i < sources.length; i++) {
    const source = sources[i];
    let best = -2;
    let bestTarget = -1;
    // Compares the source with target j; true once that match is good enough to stop looking.
    const compare = (j: number): boolean => {
      made++;
      const s = dot(source, targets[j]);
      if (s >= threshold && s > best) {
        best = s;
        bestTarget = j;
      }
      return s >= threshold && s >= EARLY_STOP;
    };
    if (index) {
      const candidates = index.searchKNN(source, k).filter((hit) => !claimed[hit.id]);
      skipped += targets.length - candidates.length;
      for (const { id } of candidates) {
        if (compare(id)) break;
      }
    } else {
      for (let j = 0; j < targets.length; j++) {
        if (claimed[j]) {
          skipped++;
          continue;
        }
        if (compare(j)) break;
      }
    }
    if (bestTarget >= 0) {
      matches.push({ source_index: i, target_index: bestTarget, similarity: round6(best) });
      claimed[bestTarget] = 1;
    }
    if (i % 100 === 0) {
      onProgress?.(Math.round((i / sources.length) * 100));
      await pause();
    }
  }
  matches.sort(byRank);
  return {
    matches,
    processing_time_ms: performance.now() - start,
    comparisons_made: made,
    comparisons_skipped: skipped,
  };
}

/** The zeroed row-major matrix of sources x targets and its sizes; empty when either side is. */
function emptySimilarityMatrix(sources: Vector[], targets: Vector[]) {
  const rows = sources.length;
  const cols = targets.length;
  const dim = rows > 0 ? sources[0].length : 0;
  return { rows, cols, dim, matrix: new Float32Array(rows * cols) };
}

/** Sources x targets dot products, row-major, walked in tiles of 1,024 x 1,024. */
export async function computeSimilarityMatrix(
  sources: Vector[],
  targets: Vector[],
  onProgress?: ProgressCallback,
): Promise<Float32Array> {
  const { rows, cols, dim, matrix } = emptySimilarityMatrix(sources, targets);
  if (matrix.length === 0) return matrix;
  const total = Math.ceil(rows / TILE) * Math.ceil(cols / TILE);
  let done = 0;
  for (let r0 = 0; r0 < rows; r0 += TILE) {
    for (let c0 = 0; c0 < cols; c0 += TILE) {
      const r1 = Math.min(r0 + TILE, rows);
      const c1 = Math.min(c0 + TILE, cols);
      for (let i = r0; i < r1; i++) {
        const a = sources[i];
        for (let j = c0; j < c1; j++) {
          const b = targets[j];
          let s = 0;
          for (let d = 0; d < dim; d++) s += a[d] * b[d];
          matrix[i * cols + j] = s;
        }
      }
      done++;
      onProgress?.(Math.round((done / total) * 100));
      if (done % 5 === 0) await pause();
    }
  }
  return matrix;
}

/** The same matrix row by row, four targets per pass over the source's components. */
export async function computeSimilarityMatrixFast(
  sources: Vector[],
  targets: Vector[],
  onProgress?: ProgressCallback,
): Promise<Float32Array> {
  const { rows, cols, dim, matrix } = emptySimilarityMatrix(sources, targets);
  if (matrix.length === 0) return matrix;
  const grouped = cols - (cols % 4);
  for (let i = 0; i < rows; i++) {
    const a = sources[i];
    const row = i * cols;
    for (let j = 0; j < grouped; j += 4) {
      const b0 = targets[j];
      const b1 = targets[j + 1];
      const b2 = targets[j + 2];
      const b3 = targets[j + 3];
      let s0 = 0;
      let s1 = 0;
      let s2 = 0;
      let s3 = 0;
      for (let d = 0; d < dim; d++) {
        const x = a[d];
        s0 += x * b0[d];
        s1 += x * b1[d];
        s2 += x * b2[d];
        s3 += x * b3[d];
      }
      matrix[row + j] = s0;
      matrix[row + j + 1] = s1;
      matrix[row + j + 2] = s2;
      matrix[row + j + 3] = s3;
    }
    for (let j = grouped; j < cols; j++) {
      const b = targets[j];
      let s = 0;
      for (let d = 0; d < dim; d++) s += a[d] * b[d];
      matrix[row + j] = s;
    }
    if (i % 100 === 0) {
      onProgress?.(Math.round(((i + 1) / rows) * 100));
      await pause();
    }
  }
  return matrix;
}

/** Every source-target pair at or above the threshold, best first; not one-to-one. */
export async function findAllMatchesMatrix(
  sources: Vector[],
  targets: Vector[],
  threshold: number,
): Promise<SimilarityMatch[]> {
  const matrix = await computeSimilarityMatrixFast(sources, targets);
  const cols = targets.length;
  const out: SimilarityMatch[] = [];
  for (let cell = 0; cell < matrix.length; cell++) {
    const value = matrix[cell];
    if (value >= threshold) {
      out.push({ source_index: Math.floor(cell / cols), target_index: cell % cols, similarity: round6(value) });
    }
  }
  return out.sort(byRank);
}

/** The 64 unit hyperplanes of the LSH index at a dimension, from the generator seeded 42. */
export function generateHyperplanes(dim: number): Float32Array[] {
  let x = 42;
  const draw = () => {
    x = ((1103515245 * x + 12345) % 4294967296) & 0x7fffffff;
    return (x / 2147483647) * 2 - 1;
  };
  const planes: Float32Array[] = [];
  for (let p = 0; p < LSH_PLANES; p++) {
    const plane = new Float64Array(dim);
    for (let d = 0; d < dim; d++) plane[d] = draw();
    const norm = Math.sqrt(dot(plane, plane));
    planes.push(Float32Array.from(plane, (v) => (norm > 0 ? v / norm : 0)));
  }
  return planes;
}

/** The 8 bucket keys of a vector: band b's byte holds the signs of planes 8b .. 8b + 7. */
export function lshBucketKeys(vector: Vector, planes: Float32Array[]): number[] {
  const keys: number[] = [];
  for (let band = 0; band < LSH_PLANES / LSH_BAND; band++) {
    let byte = 0;
    for (let p = 0; p < LSH_BAND; p++) {
      if (dot(vector, planes[band * LSH_BAND + p]) > 0) byte |= 1 << p;
    }
    keys.push(band * 65536 + byte);
  }
  return keys;
}

export function buildLSHIndex(embeddings: Vector[], texts: string[]): LshIndex {
  const buckets = new Map<number, number[]>();
  if (embeddings.length > 0) {
    const planes = generateHyperplanes(embeddings[0].length);
    embeddings.forEach((vector, position) => {
      for (const key of lshBucketKeys(vector, planes)) {
        const bucket = buckets.get(key);
        if (bucket) bucket.push(position);
        else buckets.set(key, [position]);
      }
    });
  }
  return { buckets, embeddings, texts };
}

/** Positions sharing at least one bucket with the query; `planes` must be the index's own. */
export function findLSHCandidates(query: Vector, index: LshIndex, planes: Float32Array[]): Set<number> {
  const out = new Set<number>();
  for (const key of lshBucketKeys(query, planes)) {
    for (const position of index.buckets.get(key) ?? []) out.add(position);
  }
  return out;
}

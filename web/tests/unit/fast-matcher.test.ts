// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import {
  buildLSHIndex,
  computeSimilarityMatrix,
  computeSimilarityMatrixFast,
  findAllMatchesMatrix,
  findLSHCandidates,
  findMatchesOptimized,
  generateHyperplanes,
  lshBucketKeys,
} from '@/lib/client-semantic/fast-matcher';
import { HNSWIndex } from '@/lib/client-semantic/hnsw';
import { clusteredVectors, noisyCopy, randomUnit, seededRandom } from './vectors';

// PBKDF2 rounds and index builds take a while on a busy machine; nothing here is timed.
vi.setConfig({ testTimeout: 60_000 });

const v = (...xs: number[]) => Float32Array.from(xs);
// A unit vector in the plane whose dot product with e1 = [1, 0] is `s`.
const at = (s: number) => v(s, Math.sqrt(1 - s * s));
const e1 = v(1, 0);

describe('findMatchesOptimized, exhaustive path', () => {
  it('stops a source at the first similarity >= 0.95 above the threshold', async () => {
    const result = await findMatchesOptimized([e1], [at(0.85), at(0.97), at(0.99)], 0.8);
    expect(result.matches).toEqual([{ source_index: 0, target_index: 1, similarity: 0.97 }]);
    expect(result.comparisons_made).toBe(2);
    expect(result.comparisons_skipped).toBe(0);
  });

  it('matches one to one: a claimed target goes to the first source and the next takes its next best', async () => {
    const targets = [at(0.9), at(0.8), at(0.3)];
    const result = await findMatchesOptimized([e1, e1, e1], targets, 0.5);
    expect(result.matches).toEqual([
      { source_index: 0, target_index: 0, similarity: 0.9 },
      { source_index: 1, target_index: 1, similarity: 0.8 },
    ]);
    // Source 1 skips target 0; source 2 skips targets 0 and 1 and finds nothing at 0.5.
    expect(result.comparisons_skipped).toBe(3);
    expect(result.comparisons_made).toBe(6);
  });

  it('rounds to 6 decimals, halves up, and sorts by similarity, then source, then target', async () => {
    const result = await findMatchesOptimized([v(1), v(1), v(1), v(1)], [v(0.1234565), v(0.5), v(0.5), v(0.7)], 0);
    expect(result.matches.map((m) => [m.source_index, m.target_index, m.similarity])).toEqual([
      [0, 3, 0.7],
      [1, 1, 0.5],
      [2, 2, 0.5],
      [3, 0, 0.123457],
    ]);
    expect(result.processing_time_ms).toBeGreaterThanOrEqual(0);
  });

  it('reports progress every 100 sources, none after the last', async () => {
    const progress: number[] = [];
    await findMatchesOptimized(Array.from({ length: 250 }, () => e1), [e1], 0.5, undefined, (p) => progress.push(p));
    expect(progress).toEqual([0, 40, 80]);
  });

  it.each([
    ['100 x 2,000 with the flag set', 100, 2000, true],
    ['200 x 600 with the flag cleared', 200, 600, false],
  ])('%s scans exhaustively', async (_name, sources, targets, flag) => {
    const random = seededRandom(sources);
    const s = Array.from({ length: sources }, () => randomUnit(random, 4));
    const t = Array.from({ length: targets }, () => randomUnit(random, 4));
    const result = await findMatchesOptimized(s, t, 2, flag);
    expect(result.comparisons_made).toBe(sources * targets);
    expect(result.matches).toEqual([]);
  });

  it('empty inputs give no matches', async () => {
    expect((await findMatchesOptimized([], [e1], 0)).matches).toEqual([]);
    expect((await findMatchesOptimized([e1], [], 0)).matches).toEqual([]);
  });
});

describe('findMatchesOptimized, approximate path', () => {
  it('pairs near-duplicates through the HNSW neighbours above 100,000 pairs', async () => {
    const random = seededRandom(21);
    const targets = clusteredVectors(random, 30, 20, 32, 0.6);
    const order = Array.from({ length: 200 }, (_, i) => (i * 7) % targets.length);
    const sources = order.map((j) => noisyCopy(random, targets[j], 0.02));
    const result = await findMatchesOptimized(sources, targets, 0.9);
    expect(result.comparisons_made).toBeLessThanOrEqual(200 * 10);
    expect(result.comparisons_skipped).toBeGreaterThanOrEqual(200 * (600 - 10));
    const found = new Map(result.matches.map((m) => [m.source_index, m.target_index]));
    expect(order.filter((j, i) => found.get(i) === j).length).toBeGreaterThanOrEqual(198);
  });

  it('a source whose ten nearest targets are all claimed gets no match, and a given index is used', async () => {
    // 101 sources and 1,000 targets: ten copies of e1's direction, the rest far away but
    // above the threshold of -1.
    const random = seededRandom(4);
    const near = Array.from({ length: 10 }, (_, i) => at(0.999 - i * 0.0001));
    const far = Array.from({ length: 990 }, () => {
      const r = randomUnit(random, 2);
      return r[0] > 0 ? v(-r[0], r[1]) : r;
    });
    const targets = [...near, ...far];
    const sources = Array.from({ length: 101 }, () => e1);
    const index = new HNSWIndex({ M: 16, efConstruction: 100, efSearch: 50 });
    index.buildFromEmbeddings(targets);
    const search = vi.spyOn(index, 'searchKNN');
    const result = await findMatchesOptimized(sources, targets, -1, true, undefined, index);
    expect(search).toHaveBeenCalledTimes(101);
    expect(result.matches.filter((m) => m.source_index < 10).map((m) => m.target_index).sort((a, b) => a - b)).toEqual(
      [0, 1, 2, 3, 4, 5, 6, 7, 8, 9],
    );
    expect(result.matches.some((m) => m.source_index === 10)).toBe(false);
  });
});

describe('similarity matrices', () => {
  it('both builders give the same row-major matrix; all matches above the threshold, not one to one', async () => {
    const random = seededRandom(8);
    const s = Array.from({ length: 7 }, () => randomUnit(random, 5));
    const t = Array.from({ length: 9 }, () => randomUnit(random, 5));
    const tiled = await computeSimilarityMatrix(s, t);
    const fast = await computeSimilarityMatrixFast(s, t);
    expect(fast).toEqual(tiled);
    let d = 0;
    for (let k = 0; k < 5; k++) d += s[3][k] * t[6][k];
    expect(tiled[3 * 9 + 6]).toBeCloseTo(d, 6);
    const all = await findAllMatchesMatrix([e1, e1], [at(0.9), at(0.2)], 0.5);
    expect(all).toEqual([
      { source_index: 0, target_index: 0, similarity: 0.9 },
      { source_index: 1, target_index: 0, similarity: 0.9 },
    ]);
    expect(await computeSimilarityMatrix([], t)).toHaveLength(0);
  });

  it('walks 2,048 x 3,000 in 6 tiles and pauses once, after the fifth', async () => {
    const random = seededRandom(2);
    const s = Array.from({ length: 2048 }, () => randomUnit(random, 2));
    const t = Array.from({ length: 3000 }, () => randomUnit(random, 2));
    const progress: number[] = [];
    const timeout = vi.spyOn(globalThis, 'setTimeout');
    await computeSimilarityMatrix(s, t, (p) => progress.push(p));
    expect(progress).toEqual([17, 33, 50, 67, 83, 100]);
    expect(timeout.mock.calls.filter((call) => call[1] === 8)).toHaveLength(1);
  }, 60_000);
});

describe('LSH index', () => {
  it('draws its planes from the float generator seeded 42, scaled to unit length', () => {
    const [first] = generateHyperplanes(3);
    // Draws x = 1250496027, 1116302080, 1964818176 (the second already rounded in the product).
    const raw = [1250496027, 1116302080, 1964818176].map((x) => (x / 2147483647) * 2 - 1);
    const norm = Math.hypot(...raw);
    expect(Array.from(first)).toEqual(raw.map((x) => Math.fround(x / norm)));
    expect(generateHyperplanes(3)).toHaveLength(64);
  });

  it('puts every vector in one bucket per band and finds it again', () => {
    const random = seededRandom(17);
    const data = Array.from({ length: 50 }, () => randomUnit(random, 16));
    const index = buildLSHIndex(data, ['a']);
    const planes = generateHyperplanes(16);
    const keys = lshBucketKeys(data[5], planes);
    expect(keys.map((k) => Math.floor(k / 65536))).toEqual([0, 1, 2, 3, 4, 5, 6, 7]);
    for (const key of keys) expect(index.buckets.get(key)).toContain(5);
    const total = [...index.buckets.values()].reduce((n, bucket) => n + bucket.length, 0);
    expect(total).toBe(50 * 8);
    expect(findLSHCandidates(data[5], index, planes).has(5)).toBe(true);
    expect(buildLSHIndex([], []).buckets.size).toBe(0);
  });
});

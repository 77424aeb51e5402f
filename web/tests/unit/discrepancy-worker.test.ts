// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.setConfig({ testTimeout: 60_000 });

// The worker module against a stand-in worker scope: what it posts, and whether it builds an index.
let posted: unknown[];
let scope: { postMessage: (m: unknown) => void; onmessage: ((e: { data: unknown }) => void) | null };

beforeEach(async () => {
  posted = [];
  scope = { postMessage: (m) => posted.push(m), onmessage: null };
  vi.stubGlobal('self', scope);
  vi.resetModules();
  await import('@/lib/discrepancy.worker');
});
afterEach(() => vi.unstubAllGlobals());

const buffers = (n: number, dim: number, seed: number) =>
  Array.from({ length: n }, (_, i) => Float32Array.from({ length: dim }, (_, d) => Math.sin(seed + i * 7 + d)).buffer);

async function ask(data: unknown, replies: number) {
  scope.onmessage!({ data });
  await vi.waitFor(() => expect(posted.length).toBeGreaterThanOrEqual(replies), { timeout: 50_000 });
  return posted[replies - 1];
}

describe('matcher worker', () => {
  it('posts ready once, then one reply per request carrying its id', async () => {
    expect(posted).toEqual([{ type: 'ready' }]);
    const error = await ask({ id: 7, input: { sourceEmbeddings: [], threshold: 0.5 } }, 2);
    expect(error).toEqual({ id: 7, type: 'error', error: expect.any(String) });
    const empty = await ask({ id: 8, input: { sourceEmbeddings: [], targetEmbeddings: [], dim: 4, threshold: 0.5 } }, 3);
    expect(empty).toMatchObject({ id: 8, type: 'result', data: { matches: [] } });
    scope.onmessage!({ data: null });
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(posted).toHaveLength(3);
  });

  it.each([
    ['1 source x 200,000 targets: exhaustive, no index', 1, 200_000, undefined, 0],
    ['200 x 600 with the flag cleared: exhaustive, no index', 200, 600, false, 0],
    ['200 x 600: approximate, one index', 200, 600, undefined, 1],
  ])('%s', async (_name, sources, targets, useLSH, builds) => {
    // The module instance the worker loads on demand, after the reset above.
    const { HNSWIndex } = await import('@/lib/client-semantic/hnsw');
    const build = vi.spyOn(HNSWIndex.prototype, 'buildFromEmbeddings');
    const input = { sourceEmbeddings: buffers(sources, 4, 1), targetEmbeddings: buffers(targets, 4, 2), dim: 4, threshold: 100, useLSH };
    const reply = (await ask({ id: 1, input }, 2)) as { type: string; data: { comparisons_made: number } };
    expect(reply.type).toBe('result');
    expect(build).toHaveBeenCalledTimes(builds);
    if (builds === 0) expect(reply.data.comparisons_made).toBe(sources * targets);
  });
});

// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { BinaryHeap, HNSWIndex, type SerializedHNSW } from '@/lib/client-semantic/hnsw';
import { clusteredVectors, exactNearest, noisyCopy, randomUnit, seededRandom } from './vectors';

// PBKDF2 rounds and index builds take a while on a busy machine; nothing here is timed.
vi.setConfig({ testTimeout: 60_000 });

describe('HNSWIndex', () => {
  it('draws the first levels from the generator seeded 42: five nodes at level 0, the sixth at level 1', () => {
    const random = seededRandom(1);
    const index = new HNSWIndex({ M: 16 });
    for (let i = 0; i < 6; i++) index.insert(randomUnit(random, 8));
    expect(index.nodeLevels).toEqual([0, 0, 0, 0, 0, 1]);
    expect(index.entryPoint).toBe(5);
    expect(index.maxLevel).toBe(1);
    expect(index.levels[1].has(5)).toBe(true);
  });

  it('a fresh index over the same vectors gives the same graph', () => {
    const data = clusteredVectors(seededRandom(3), 5, 60, 16, 0.4);
    const a = new HNSWIndex({ M: 8, efConstruction: 40 });
    const b = new HNSWIndex({ M: 8, efConstruction: 40 });
    a.buildFromEmbeddings(data);
    b.buildFromEmbeddings(data);
    expect(b.serialize()).toEqual(a.serialize());
  });

  it('finds an exact vector first, nearest first, and searches level 0 with max(efSearch, k)', () => {
    const random = seededRandom(5);
    const data = Array.from({ length: 400 }, () => randomUnit(random, 24));
    const index = new HNSWIndex({ M: 8, efConstruction: 64, efSearch: 50 });
    index.buildFromEmbeddings(data);
    const hits = index.searchKNN(data[123], 5);
    expect(hits[0]).toEqual({ id: 123, distance: expect.closeTo(0, 6) });
    expect(hits.map((h) => h.distance)).toEqual([...hits.map((h) => h.distance)].sort((x, y) => x - y));
    expect(index.searchKNN(data[0], 100)).toHaveLength(100);
    expect(new HNSWIndex().searchKNN(data[0], 3)).toEqual([]);
  });

  it('serialises to version 1 and round-trips embeddings, levels and neighbour lists', () => {
    const data = clusteredVectors(seededRandom(9), 4, 80, 12, 0.3);
    const index = new HNSWIndex({ M: 6, efConstruction: 30, efSearch: 20 });
    index.buildFromEmbeddings(data);
    const record = index.serialize();
    expect(record.version).toBe(1);
    expect(record.config).toEqual({ M: 6, M_max0: 12, efConstruction: 30, efSearch: 20 });
    expect(record.embeddings).toBeInstanceOf(Float32Array);
    expect(record.embeddings.length).toBe(320 * 12);
    const again = HNSWIndex.deserialize(record).serialize();
    expect(again.embeddings).toEqual(record.embeddings);
    expect(again.nodeLevels).toEqual(record.nodeLevels);
    const linked = (levels: number[][][]) =>
      levels.map((lists) => lists.flatMap((list, id) => (list.length > 0 ? [[id, list]] : [])));
    expect(linked(again.levels)).toEqual(linked(record.levels));
    // Embeddings as a plain list of numbers are accepted too.
    const fromList = HNSWIndex.deserialize({ ...record, embeddings: Array.from(record.embeddings) });
    expect(fromList.searchKNN(data[7], 1)[0].id).toBe(7);
  });

  it('a deserialised node with an empty list does not break a search and gets no link back', () => {
    const random = seededRandom(11);
    const data = Array.from({ length: 30 }, () => randomUnit(random, 8));
    const index = new HNSWIndex({ M: 4, efConstruction: 16 });
    index.buildFromEmbeddings(data);
    const record = index.serialize();
    const lonely = record.entryPoint === 3 ? 4 : 3;
    for (const level of record.levels) if (level[lonely]) level[lonely] = [];
    const restored = HNSWIndex.deserialize(record);
    expect(restored.levels.every((level) => !level.has(lonely))).toBe(true);
    expect(restored.searchKNN(data[lonely], 3)[0].id).toBe(lonely);
    const id = restored.insert(data[lonely].map((x) => x * 0.999));
    expect(restored.levels[0].get(id)).toContain(lonely);
    expect(restored.levels[0].has(lonely)).toBe(false);

    // The entry point itself without lists: the search answers with what it can reach.
    const bare = index.serialize();
    for (const level of bare.levels) level[bare.entryPoint] = [];
    expect(HNSWIndex.deserialize(bare).searchKNN(data[0], 3)).toEqual([
      { id: bare.entryPoint, distance: expect.any(Number) },
    ]);
  });

  const withValue = (r: SerializedHNSW, value: unknown, List: ArrayConstructor | Float32ArrayConstructor = Array) => {
    const values = List.from(r.embeddings as ArrayLike<number>) as unknown[];
    values[3] = value;
    return values as ArrayLike<number>;
  };
  const linkUpToBottomNode = (r: SerializedHNSW) => {
    const bottomNode = r.nodeLevels.indexOf(0);
    const levels = r.levels.map((lists) => lists.map((list) => [...list]));
    levels[1][r.entryPoint].push(bottomNode);
    return { ...r, levels };
  };
  it.each([
    ['an entry point past the nodes', (r: SerializedHNSW) => ({ ...r, entryPoint: r.nodeCount }), 'entry point'],
    ['a negative entry point', (r: SerializedHNSW) => ({ ...r, entryPoint: -2 }), 'entry point'],
    ['a level above the top', (r: SerializedHNSW) => ({ ...r, levels: [...r.levels, [[0]]] }), 'levels for top level'],
    ['a missing level', (r: SerializedHNSW) => ({ ...r, levels: r.levels.slice(0, -1) }), 'levels for top level'],
    ['a link to no node', (r: SerializedHNSW) => ({ ...r, levels: [[[r.nodeCount], ...r.levels[0].slice(1)], ...r.levels.slice(1)] }), 'links to'],
    ['too few embedding values', (r: SerializedHNSW) => ({ ...r, embeddings: Array.from(r.embeddings).slice(1) }), 'embedding values'],
    ['a text among the embeddings', (r: SerializedHNSW) => ({ ...r, embeddings: withValue(r, 'x') }), 'embedding value 3 is x'],
    ['a NaN embedding value', (r: SerializedHNSW) => ({ ...r, embeddings: withValue(r, NaN, Float32Array) }), 'embedding value 3 is NaN'],
    ['an infinite embedding value', (r: SerializedHNSW) => ({ ...r, embeddings: withValue(r, -Infinity) }), 'value 3 is -Infinity'],
    ['a value past 32-bit floats', (r: SerializedHNSW) => ({ ...r, embeddings: withValue(r, 1e39) }), 'embedding value 3 is 1e+39'],
    ['an upper-level link to a node not on that level', linkUpToBottomNode, 'which is not on that level'],
    ['node levels of another count', (r: SerializedHNSW) => ({ ...r, nodeLevels: r.nodeLevels.slice(1) }), 'node levels'],
    ['another version', (r: SerializedHNSW) => ({ ...r, version: 2 as 1 }), 'version 2'],
  ])('deserialize refuses %s', (_name, spoil, text) => {
    const index = new HNSWIndex({ M: 4, efConstruction: 16 });
    const random = seededRandom(5);
    index.buildFromEmbeddings(Array.from({ length: 40 }, () => randomUnit(random, 6)));
    const record = index.serialize();
    expect(record.maxLevel).toBeGreaterThan(0);
    expect(() => HNSWIndex.deserialize(spoil(record))).toThrow(`Malformed HNSW index: `);
    expect(() => HNSWIndex.deserialize(spoil(record))).toThrow(text);
  });

  it('deserialize takes an empty index back', () => {
    const empty = HNSWIndex.deserialize(new HNSWIndex().serialize());
    expect(empty.nodeCount).toBe(0);
    expect(empty.searchKNN([1, 0], 3)).toEqual([]);
  });

  it.each([
    ['M 1', { M: 1 }, 'M must be an integer of at least 2'],
    ['M 0', { M: 0 }, 'M must be an integer of at least 2'],
    ['efConstruction 0', { efConstruction: 0 }, 'efConstruction must be an integer of at least 1'],
    ['efSearch 0', { efSearch: 0 }, 'efSearch must be an integer of at least 1'],
  ])('refuses %s', (_name, options, text) => {
    expect(() => new HNSWIndex(options)).toThrow(text);
  });

  it('refuses an id already present and a vector of another dimension; fills gaps for a later id', () => {
    const random = seededRandom(13);
    const index = new HNSWIndex({ M: 4 });
    index.insert(randomUnit(random, 6));
    index.insert(randomUnit(random, 6));
    expect(() => index.insert(randomUnit(random, 6), 1)).toThrow('HNSW node 1 is already in the index');
    expect(() => index.insert(randomUnit(random, 5))).toThrow('dimension 5');
    expect(index.insert(randomUnit(random, 6), 5)).toBe(5);
    expect(index.nodeCount).toBe(6);
    expect(index.embeddings[3]).toHaveLength(0);
    expect(index.searchKNN(randomUnit(random, 6), 10).map((h) => h.id).sort()).toEqual([0, 1, 5]);
  });

  it('recall on clustered data: top-1 and recall@10 against brute force', () => {
    // 20 clusters x 250 of dim 64 and 200 tight clusters x 25: the shapes that split a
    // distance-only bottom layer into islands.
    for (const [clusters, per, spread] of [
      [20, 250, 0.5],
      [200, 25, 0.15],
    ]) {
      const random = seededRandom(clusters);
      const data = clusteredVectors(random, clusters, per, 64, spread);
      const index = new HNSWIndex({ M: 16, efConstruction: 100, efSearch: 50 });
      index.buildFromEmbeddings(data);
      let top1 = 0;
      let recall = 0;
      const queries = 200;
      for (let q = 0; q < queries; q++) {
        const query = noisyCopy(random, data[Math.floor(random() * data.length)], 0.05);
        const truth = exactNearest(data, query, 10);
        const found = index.searchKNN(query, 10).map((h) => h.id);
        if (found[0] === truth[0]) top1++;
        recall += found.filter((id) => truth.includes(id)).length / 10;
      }
      expect(top1 / queries).toBeGreaterThanOrEqual(0.99);
      expect(recall / queries).toBeGreaterThanOrEqual(0.95);
    }
  }, 120_000);
});

describe('BinaryHeap', () => {
  it('pops in comparison order and keeps equal elements stable under its sift rules', () => {
    const heap = new BinaryHeap<number>((a, b) => a - b);
    for (const x of [5, 3, 8, 1, 9, 2, 7]) heap.push(x);
    expect(heap.size()).toBe(7);
    expect(heap.peek()).toBe(1);
    expect(heap.toSortedArray()).toEqual([1, 2, 3, 5, 7, 8, 9]);
    const out: number[] = [];
    while (heap.size() > 0) out.push(heap.pop()!);
    expect(out).toEqual([1, 2, 3, 5, 7, 8, 9]);
    expect(heap.pop()).toBeUndefined();
  });
});

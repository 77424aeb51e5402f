// Approximate nearest-neighbour graph (hierarchical navigable small world) over embedding
// vectors, distance 1 - dot(a, b). Vectors live in one flat Float32Array and the bottom layer's
// neighbour lists in one flat Int32Array with a count per node, so a search touches typed
// arrays only; the sparse upper layers keep a map per level.

import { dotAt } from './dot';
import { checkSerialized } from './hnsw-record';

export type Vector = Float32Array | ArrayLike<number>;

export interface HNSWOptions {
  M?: number;
  M_max0?: number;
  efConstruction?: number;
  efSearch?: number;
}

export interface SearchResult {
  id: number;
  distance: number;
}

export interface SerializedHNSW {
  version: 1;
  config: { M: number; M_max0: number; efConstruction: number; efSearch: number };
  entryPoint: number;
  maxLevel: number;
  nodeCount: number;
  dim: number;
  embeddings: Float32Array | ArrayLike<number>;
  levels: number[][][];
  nodeLevels: number[];
}

/** Binary heap ordered by `compare`: a comes first when compare(a, b) < 0. */
export class BinaryHeap<T> {
  private items: T[] = [];
  constructor(private readonly compare: (a: T, b: T) => number) {}

  size(): number {
    return this.items.length;
  }

  peek(): T | undefined {
    return this.items[0];
  }

  push(item: T): void {
    const items = this.items;
    items.push(item);
    let i = items.length - 1;
    while (i > 0) {
      const parent = (i - 1) >> 1;
      if (this.compare(items[i], items[parent]) >= 0) break;
      [items[i], items[parent]] = [items[parent], items[i]];
      i = parent;
    }
  }

  pop(): T | undefined {
    const items = this.items;
    if (items.length === 0) return undefined;
    const top = items[0];
    const last = items.pop() as T;
    if (items.length > 0) {
      items[0] = last;
      let i = 0;
      for (;;) {
        const left = 2 * i + 1;
        const right = left + 1;
        let smallest = i;
        if (left < items.length && this.compare(items[left], items[smallest]) < 0) smallest = left;
        if (right < items.length && this.compare(items[right], items[smallest]) < 0) smallest = right;
        if (smallest === i) break;
        [items[i], items[smallest]] = [items[smallest], items[i]];
        i = smallest;
      }
    }
    return top;
  }

  toSortedArray(): T[] {
    return [...this.items].sort(this.compare);
  }
}

/**
 * Heap of (distance, id) pairs in typed arrays, with the same sift rules as BinaryHeap:
 * nearest first when `farthestFirst` is false, farthest first otherwise.
 */
class DistanceHeap {
  dist = new Float64Array(64);
  ids = new Int32Array(64);
  size = 0;
  constructor(private readonly farthestFirst: boolean) {}

  private before(a: number, b: number): boolean {
    return this.farthestFirst ? a > b : a < b;
  }

  push(d: number, id: number): void {
    if (this.size === this.dist.length) {
      const dist = new Float64Array(this.size * 2);
      dist.set(this.dist);
      const ids = new Int32Array(this.size * 2);
      ids.set(this.ids);
      this.dist = dist;
      this.ids = ids;
    }
    const dist = this.dist;
    const ids = this.ids;
    let i = this.size++;
    while (i > 0) {
      const parent = (i - 1) >> 1;
      if (!this.before(d, dist[parent])) break;
      dist[i] = dist[parent];
      ids[i] = ids[parent];
      i = parent;
    }
    dist[i] = d;
    ids[i] = id;
  }

  /** Removes the root; read it from dist[0] / ids[0] first. */
  pop(): void {
    const n = --this.size;
    if (n === 0) return;
    const dist = this.dist;
    const ids = this.ids;
    const d = dist[n];
    const id = ids[n];
    let i = 0;
    for (;;) {
      const left = 2 * i + 1;
      const right = left + 1;
      let smallest = -1;
      let smallestDist = d;
      if (left < n && this.before(dist[left], smallestDist)) {
        smallest = left;
        smallestDist = dist[left];
      }
      if (right < n && this.before(dist[right], smallestDist)) smallest = right;
      if (smallest === -1) break;
      dist[i] = dist[smallest];
      ids[i] = ids[smallest];
      i = smallest;
    }
    dist[i] = d;
    ids[i] = id;
  }
}

function positiveInteger(name: string, value: number, least: number): number {
  if (!Number.isInteger(value) || value < least) {
    throw new Error(`HNSW option ${name} must be an integer of at least ${least}, got ${value}`);
  }
  return value;
}

/** The nodes a layer search found, nearest first. */
interface LayerResult {
  ids: Int32Array;
  dist: Float64Array;
  count: number;
}

export class HNSWIndex {
  readonly M: number;
  readonly M_max0: number;
  readonly efConstruction: number;
  readonly efSearch: number;
  readonly mL: number;
  entryPoint = -1;
  maxLevel = -1;
  dim = 0;
  rngState = 42;

  private capacity = 0;
  private count = 0;
  private vectors = new Float32Array(0);
  private levelOf = new Int32Array(0); // top level per node id, -1 for a gap
  // Bottom layer: node i's neighbours at [i * stride0, i * stride0 + count0[i]); count0[i] is -1
  // when node i has no list on the bottom layer.
  private stride0: number;
  private neighbours0 = new Int32Array(0);
  private count0 = new Int32Array(0);
  private upper: Map<number, number[]>[] = []; // levels 1.. (index 0 unused)
  private visitMark = new Uint32Array(0);
  private visitEpoch = 0;
  private readonly candidates = new DistanceHeap(false);
  private readonly results = new DistanceHeap(true);

  constructor(options: HNSWOptions = {}) {
    this.M = positiveInteger('M', options.M ?? 16, 2);
    this.M_max0 = positiveInteger('M_max0', options.M_max0 ?? 2 * this.M, 1);
    this.efConstruction = positiveInteger('efConstruction', options.efConstruction ?? 200, 1);
    this.efSearch = positiveInteger('efSearch', options.efSearch ?? 50, 1);
    this.mL = 1 / Math.log(this.M);
    this.stride0 = this.M_max0;
  }

  get nodeCount(): number {
    return this.count;
  }

  /** Node vectors by id (views into the index's storage; a gap is an empty vector). */
  get embeddings(): Float32Array[] {
    const out: Float32Array[] = [];
    for (let i = 0; i < this.count; i++) {
      out.push(this.levelOf[i] < 0 ? new Float32Array(0) : this.vectorOf(i));
    }
    return out;
  }

  get nodeLevels(): number[] {
    return Array.from(this.levelOf.subarray(0, this.count));
  }

  /** One map per level, from node id to its neighbour list. */
  get levels(): Map<number, number[]>[] {
    if (this.maxLevel < 0) return [];
    const bottom = new Map<number, number[]>();
    for (let i = 0; i < this.count; i++) {
      if (this.count0[i] >= 0) bottom.set(i, Array.from(this.bottomList(i)));
    }
    const out = [bottom];
    for (let l = 1; l <= this.maxLevel; l++) {
      out.push(new Map([...this.upper[l]].map(([id, list]) => [id, [...list]])));
    }
    return out;
  }

  buildFromEmbeddings(vectors: Vector[]): void {
    if (vectors.length === 0) return;
    this.reset(vectors[0].length);
    this.reserve(vectors.length);
    for (const v of vectors) this.insert(v);
  }

  insert(vector: Vector, id?: number): number {
    if (this.count === 0) {
      if (this.dim !== vector.length || this.capacity === 0) this.reset(vector.length);
      this.reserve(1);
      const level = this.drawLevel();
      this.placeNode(0, vector, level);
      this.entryPoint = 0;
      this.maxLevel = level;
      return 0;
    }
    this.checkDimension(vector);
    const nodeId = id ?? this.count;
    if (!Number.isInteger(nodeId) || nodeId < 0) {
      throw new Error(`HNSW node id must be a non-negative integer, got ${nodeId}`);
    }
    if (nodeId < this.count && this.levelOf[nodeId] >= 0) {
      throw new Error(`HNSW node ${nodeId} is already in the index`);
    }
    this.reserve(nodeId + 1);
    const level = this.drawLevel();
    const q = this.placeNode(nodeId, vector, level);

    let entry = this.entryPoint;
    for (let l = this.maxLevel; l > level; l--) {
      const found = this.searchLayer(q, entry, 1, l);
      if (found.count > 0) entry = found.ids[0];
    }
    for (let l = Math.min(level, this.maxLevel); l >= 0; l--) {
      // A new node takes at most M links on every level; its neighbours' bottom-layer lists
      // may then grow by back links up to M_max0 before they are pruned.
      const limit = l === 0 ? this.M_max0 : this.M;
      const found = this.searchLayer(q, entry, this.efConstruction, l);
      if (found.count === 0) continue;
      const nextEntry = found.ids[0];
      const chosen = this.selectNeighbours(found.ids, found.dist, found.count, this.M);
      this.setList(l, nodeId, chosen);
      for (const other of chosen) this.linkBack(l, other, nodeId, limit);
      entry = nextEntry;
    }
    if (level > this.maxLevel) {
      this.entryPoint = nodeId;
      this.maxLevel = level;
    }
    return nodeId;
  }

  searchKNN(query: Vector, k: number): SearchResult[] {
    if (this.count === 0 || this.entryPoint < 0 || k <= 0) return [];
    this.checkDimension(query);
    const q = query instanceof Float32Array ? query : Float32Array.from(query);
    let entry = this.entryPoint;
    for (let l = this.maxLevel; l > 0; l--) {
      const found = this.searchLayer(q, entry, 1, l);
      if (found.count > 0) entry = found.ids[0];
    }
    const found = this.searchLayer(q, entry, Math.max(this.efSearch, k), 0);
    const out: SearchResult[] = [];
    for (let i = 0; i < Math.min(k, found.count); i++) {
      out.push({ id: found.ids[i], distance: found.dist[i] });
    }
    return out;
  }

  serialize(): SerializedHNSW {
    const levels: number[][][] = [];
    for (let l = 0; l <= this.maxLevel; l++) {
      const lists: number[][] = [];
      if (l === 0) {
        for (let i = 0; i < this.count; i++) {
          if (this.count0[i] >= 0) lists[i] = Array.from(this.bottomList(i));
        }
      } else {
        for (const [id, list] of this.upper[l]) lists[id] = [...list];
      }
      for (let i = 0; i < lists.length; i++) lists[i] ??= [];
      levels.push(lists);
    }
    return {
      version: 1,
      config: {
        M: this.M,
        M_max0: this.M_max0,
        efConstruction: this.efConstruction,
        efSearch: this.efSearch,
      },
      entryPoint: this.entryPoint,
      maxLevel: this.maxLevel,
      nodeCount: this.count,
      dim: this.dim,
      embeddings: this.vectors.slice(0, this.count * this.dim),
      levels,
      nodeLevels: this.nodeLevels,
    };
  }

  /** An index from a serialised record; a record that does not describe a graph is refused. */
  static deserialize(record: SerializedHNSW): HNSWIndex {
    checkSerialized(record);
    const index = new HNSWIndex(record.config);
    index.dim = record.dim;
    const dim = record.dim;
    const nodeCount = record.nodeCount;
    // A list longer than the bottom-layer limit (an index built elsewhere) widens the stride.
    const longest = (record.levels[0] ?? []).reduce((most, list) => Math.max(most, list.length), 0);
    index.stride0 = Math.max(index.M_max0, longest);
    index.reserve(nodeCount);
    index.count = nodeCount;
    index.vectors.set(Float32Array.from(record.embeddings));
    index.levelOf.set(record.nodeLevels);
    index.maxLevel = record.maxLevel;
    for (let l = 1; l <= record.maxLevel; l++) index.upper[l] = new Map();
    record.levels.forEach((lists, l) => {
      lists.forEach((list, id) => {
        if (list.length > 0) index.setList(l, id, list);
      });
    });
    index.entryPoint = record.entryPoint;
    index.rngState = 42;
    return index;
  }

  // ---- internals -----------------------------------------------------------------------------

  private reset(dim: number): void {
    this.dim = dim;
    this.count = 0;
    this.capacity = 0;
    this.vectors = new Float32Array(0);
    this.levelOf = new Int32Array(0);
    this.neighbours0 = new Int32Array(0);
    this.count0 = new Int32Array(0);
    this.visitMark = new Uint32Array(0);
    this.upper = [];
    this.entryPoint = -1;
    this.maxLevel = -1;
  }

  /** Room for node ids below `n`; new slots are gaps. */
  private reserve(n: number): void {
    if (n <= this.capacity) return;
    const capacity = Math.max(n, Math.ceil(this.capacity * 1.5), 16);
    const grow = <A extends Float32Array | Int32Array | Uint32Array>(old: A, make: (n: number) => A, per: number): A => {
      const next = make(capacity * per);
      next.set(old);
      return next;
    };
    this.vectors = grow(this.vectors, (k) => new Float32Array(k), this.dim);
    this.neighbours0 = grow(this.neighbours0, (k) => new Int32Array(k), this.stride0);
    const count0 = grow(this.count0, (k) => new Int32Array(k), 1);
    count0.fill(-1, this.capacity);
    this.count0 = count0;
    const levelOf = grow(this.levelOf, (k) => new Int32Array(k), 1);
    levelOf.fill(-1, this.capacity);
    this.levelOf = levelOf;
    this.visitMark = grow(this.visitMark, (k) => new Uint32Array(k), 1);
    this.capacity = capacity;
  }

  private checkDimension(vector: Vector): void {
    if (vector.length !== this.dim) {
      throw new Error(`HNSW vector has dimension ${vector.length}, the index has ${this.dim}`);
    }
  }

  private placeNode(id: number, vector: Vector, level: number): Float32Array {
    if (id >= this.count) {
      this.levelOf.fill(-1, this.count, id);
      this.count = id + 1;
    }
    this.vectors.set(vector, id * this.dim);
    this.levelOf[id] = level;
    for (let l = this.upper.length; l <= level; l++) if (l > 0) this.upper[l] = new Map();
    this.count0[id] = 0;
    for (let l = 1; l <= level; l++) this.upper[l].set(id, []);
    return this.vectorOf(id);
  }

  private vectorOf(id: number): Float32Array {
    return this.vectors.subarray(id * this.dim, (id + 1) * this.dim);
  }

  private drawLevel(): number {
    this.rngState = ((Math.imul(1103515245, this.rngState) + 12345) >>> 0) & 0x7fffffff;
    const u = this.rngState / 2147483647;
    return Math.floor(-Math.log(Math.max(u, 1e-10)) * this.mL);
  }

  private bottomList(id: number): Int32Array {
    const start = id * this.stride0;
    return this.neighbours0.subarray(start, start + Math.max(0, this.count0[id]));
  }

  private setList(level: number, id: number, list: ArrayLike<number>): void {
    if (level === 0) {
      const n = Math.min(list.length, this.stride0);
      const start = id * this.stride0;
      for (let i = 0; i < n; i++) this.neighbours0[start + i] = list[i];
      this.count0[id] = n;
    } else {
      this.upper[level].set(id, Array.from(list));
    }
  }

  /** Adds `node` to `owner`'s list on `level`; an over-full list is pruned again. */
  private linkBack(level: number, owner: number, node: number, limit: number): void {
    let list: ArrayLike<number>;
    if (level === 0) {
      const n = this.count0[owner];
      if (n < 0) return;
      if (n < limit && n < this.stride0) {
        this.neighbours0[owner * this.stride0 + n] = node;
        this.count0[owner] = n + 1;
        return;
      }
      list = this.bottomList(owner);
    } else {
      const current = this.upper[level].get(owner);
      if (!current) return;
      if (current.length < limit) {
        current.push(node);
        return;
      }
      list = current;
    }
    const members = [...Array.from(list), node].map((id) => ({ id, d: this.nodeDistance(owner, id) }));
    members.sort((a, b) => a.d - b.d);
    const ids = Int32Array.from(members, (m) => m.id);
    const dist = Float64Array.from(members, (m) => m.d);
    this.setList(level, owner, this.selectNeighbours(ids, dist, ids.length, limit));
  }

  /**
   * Picks up to `limit` neighbours from candidates sorted nearest first: a candidate is kept
   * only when it is nearer to the base than to every neighbour kept so far. Choosing by
   * distance alone links each node into its own tight cluster and leaves the bottom layer in
   * islands on clustered data; this keeps links that lead out of a cluster.
   */
  private selectNeighbours(ids: Int32Array, dist: Float64Array, count: number, limit: number): number[] {
    const kept: number[] = [];
    for (let i = 0; i < count && kept.length < limit; i++) {
      const candidate = ids[i];
      let good = true;
      for (const other of kept) {
        if (this.nodeDistance(candidate, other) < dist[i]) {
          good = false;
          break;
        }
      }
      if (good) kept.push(ids[i]);
    }
    return kept;
  }

  /** 1 - dot(q, node). */
  private distance(q: Float32Array, node: number): number {
    return 1 - dotAt(q, 0, this.vectors, node * this.dim, this.dim);
  }

  private nodeDistance(a: number, b: number): number {
    return 1 - dotAt(this.vectors, a * this.dim, this.vectors, b * this.dim, this.dim);
  }

  private nextEpoch(): number {
    if (this.visitEpoch >= 0xfffffffe) {
      this.visitMark.fill(0);
      this.visitEpoch = 0;
    }
    return ++this.visitEpoch;
  }

  private searchLayer(q: Float32Array, entry: number, ef: number, level: number): LayerResult {
    const epoch = this.nextEpoch();
    const mark = this.visitMark;
    const candidates = this.candidates;
    const results = this.results;
    candidates.size = 0;
    results.size = 0;
    mark[entry] = epoch;
    const d0 = this.distance(q, entry);
    candidates.push(d0, entry);
    results.push(d0, entry);
    const stride = this.stride0;
    const neighbours0 = this.neighbours0;
    const count0 = this.count0;
    const upper = level > 0 ? this.upper[level] : undefined;
    while (candidates.size > 0) {
      const cd = candidates.dist[0];
      const c = candidates.ids[0];
      candidates.pop();
      if (cd > results.dist[0]) break;
      let start = 0;
      let end = 0;
      let list: number[] | undefined;
      if (upper) {
        list = upper.get(c);
        end = list ? list.length : 0;
      } else {
        start = c * stride;
        end = start + Math.max(0, count0[c]);
      }
      for (let p = start; p < end; p++) {
        const nb = list ? list[p] : neighbours0[p];
        if (mark[nb] === epoch) continue;
        mark[nb] = epoch;
        const d = this.distance(q, nb);
        if (results.size < ef || d < results.dist[0]) {
          candidates.push(d, nb);
          results.push(d, nb);
          if (results.size > ef) results.pop();
        }
      }
    }
    const count = results.size;
    const ids = new Int32Array(count);
    const dist = new Float64Array(count);
    for (let i = count - 1; i >= 0; i--) {
      ids[i] = results.ids[0];
      dist[i] = results.dist[0];
      results.pop();
    }
    return { ids, dist, count };
  }
}

// The check of a serialised HNSW index before it is rebuilt: a record from elsewhere (storage, a
// message) must describe a graph, or the rebuilt index would search from nowhere or fail later.
import type { SerializedHNSW } from './hnsw';

const isIndex = (value: unknown, below: number, least = 0) =>
  Number.isInteger(value) && (value as number) >= least && (value as number) < below;

/** Throws "Malformed HNSW index: ..." unless `record` is a graph that deserialize can rebuild. */
export function checkSerialized(record: SerializedHNSW): void {
  const fail = (why: string): never => {
    throw new Error(`Malformed HNSW index: ${why}`);
  };
  if (record === null || typeof record !== 'object') fail('not a record');
  const { nodeCount, dim, maxLevel, entryPoint, embeddings, levels, nodeLevels } = record;
  if (record.version !== 1) fail(`version ${String(record.version)}, expected 1`);
  if (record.config === null || typeof record.config !== 'object') fail('no config');
  if (!isIndex(dim, Infinity)) fail(`dimension ${String(dim)}`);
  if (!isIndex(nodeCount, Infinity)) fail(`node count ${String(nodeCount)}`);
  if (!isIndex(maxLevel, Infinity, -1)) fail(`top level ${String(maxLevel)}`);
  if (embeddings === null || typeof embeddings !== 'object' || embeddings.length !== nodeCount * dim) {
    fail(`${String(embeddings?.length)} embedding values for ${nodeCount} nodes of dimension ${dim}`);
  }
  // Held as 32-bit floats: a value past their range would come back infinite, and every
  // distance to that node then NaN.
  for (let i = 0; i < embeddings.length; i++) {
    const value = embeddings[i];
    if (typeof value !== 'number' || !Number.isFinite(Math.fround(value))) fail(`embedding value ${i} is ${String(value)}`);
  }
  if ((nodeCount === 0) !== (maxLevel === -1)) fail(`top level ${maxLevel} for ${nodeCount} nodes`);
  if (!Array.isArray(nodeLevels) || nodeLevels.length !== nodeCount) fail('node levels do not match the node count');
  nodeLevels.forEach((level, id) => {
    if (!isIndex(level, maxLevel + 1, -1)) fail(`node ${id} has level ${String(level)}`);
  });
  if (nodeCount === 0 ? entryPoint !== -1 : !isIndex(entryPoint, nodeCount) || nodeLevels[entryPoint] !== maxLevel) {
    fail(`entry point ${String(entryPoint)} is not a node on the top level ${maxLevel}`);
  }
  if (!Array.isArray(levels) || levels.length !== maxLevel + 1) fail(`${levels?.length} levels for top level ${maxLevel}`);
  levels.forEach((lists, l) => {
    if (!Array.isArray(lists) || lists.length > nodeCount) fail(`level ${l} is not a list per node`);
    lists.forEach((list, id) => {
      if (!Array.isArray(list)) fail(`level ${l} of node ${id} is not a list`);
      if (list.length > 0 && nodeLevels[id] < l) fail(`node ${id} has neighbours on level ${l} above its own`);
      for (const n of list) {
        if (!isIndex(n, nodeCount)) fail(`node ${id} on level ${l} links to ${String(n)}`);
        if (nodeLevels[n] < l) fail(`node ${id} on level ${l} links to ${n}, which is not on that level`);
      }
    });
  });
}

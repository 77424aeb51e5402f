// The web matcher's HNSW index and findMatchesOptimized, in Node on one thread, on the data sets
// written by data.py. Prints one JSON line per measurement.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { compileMatcher } from './compile.mjs';

const [scratch, ...folders] = process.argv.slice(2);
const dir = compileMatcher(path.join(scratch, 'modules'));
const { HNSWIndex } = await import(path.join(dir, 'hnsw.mjs'));
const { findMatchesOptimized } = await import(path.join(dir, 'fast-matcher.mjs'));

function load(folder) {
  const meta = JSON.parse(readFileSync(path.join(folder, 'meta.json'), 'utf8'));
  const floats = (name) => {
    const bytes = readFileSync(path.join(folder, name));
    return new Float32Array(bytes.buffer, bytes.byteOffset, bytes.byteLength / 4);
  };
  const rows = (flat) => Array.from({ length: flat.length / meta.dim }, (_, i) => flat.subarray(i * meta.dim, (i + 1) * meta.dim));
  const truthBytes = readFileSync(path.join(folder, 'truth.i32'));
  const truth = new Int32Array(truthBytes.buffer, truthBytes.byteOffset, truthBytes.byteLength / 4);
  return { meta, data: rows(floats('data.f32')), queries: rows(floats('queries.f32')), truth };
}

for (const folder of folders) {
  const { meta, data, queries, truth } = load(folder);
  const index = new HNSWIndex({ M: 16, efConstruction: 100, efSearch: 50 });
  let start = performance.now();
  index.buildFromEmbeddings(data);
  const build = (performance.now() - start) / 1000;
  start = performance.now();
  const found = queries.map((q) => index.searchKNN(q, 10).map((hit) => hit.id));
  const search = (performance.now() - start) / 1000;
  let recall = 0;
  let top1 = 0;
  found.forEach((ids, i) => {
    const want = truth.subarray(i * 10, i * 10 + 10);
    recall += ids.filter((id) => want.includes(id)).length / 10;
    if (ids[0] === want[0]) top1 += 1;
  });
  console.log(
    JSON.stringify({
      set: path.basename(folder),
      engine: 'web matcher (JS, 1 thread)',
      count: meta.count,
      build_s: +build.toFixed(2),
      inserts_per_s: Math.round(meta.count / build),
      queries_per_s: Math.round(queries.length / search),
      recall10: +(recall / queries.length).toFixed(4),
      top1: +(top1 / queries.length).toFixed(4),
    }),
  );
  if (meta.count === 20000 && folder.includes('20x1000')) {
    // A whole match: every stored vector's near-duplicate against the set, in shuffled order.
    let seed = 5;
    const random = () => ((seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0) / 4294967296);
    const order = data.map((_, i) => i);
    for (let i = order.length - 1; i > 0; i--) {
      const j = Math.floor(random() * (i + 1));
      [order[i], order[j]] = [order[j], order[i]];
    }
    const sources = order.map((i) => {
      const v = Float32Array.from(data[i], (x) => x + (random() - 0.5) * 0.004);
      const n = Math.hypot(...v);
      return v.map((x) => x / n);
    });
    start = performance.now();
    const result = await findMatchesOptimized(sources, data, 0.9);
    const whole = (performance.now() - start) / 1000;
    const right = result.matches.filter((m) => order[m.source_index] === m.target_index).length;
    console.log(
      JSON.stringify({
        set: path.basename(folder),
        engine: 'web matcher, findMatchesOptimized 20k x 20k',
        whole_match_s: +whole.toFixed(1),
        matched: result.matches.length,
        matched_to_own_source: right,
      }),
    );
  }
}

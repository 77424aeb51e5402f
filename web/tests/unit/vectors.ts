// Seeded test vectors: unit vectors around random centres, and brute-force nearest neighbours.
export function seededRandom(seed: number): () => number {
  let s = seed >>> 0 || 1;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 4294967296;
  };
}

function gaussian(random: () => number): number {
  return Math.sqrt(-2 * Math.log(random() || 1e-12)) * Math.cos(2 * Math.PI * random());
}

function normalise(v: Float32Array): Float32Array {
  let n = 0;
  for (const x of v) n += x * x;
  n = Math.sqrt(n) || 1;
  for (let i = 0; i < v.length; i++) v[i] /= n;
  return v;
}

export function randomUnit(random: () => number, dim: number): Float32Array {
  return normalise(Float32Array.from({ length: dim }, () => gaussian(random)));
}

export function noisyCopy(random: () => number, v: Float32Array, spread: number): Float32Array {
  const scale = spread / Math.sqrt(v.length);
  return normalise(Float32Array.from(v, (x) => x + scale * gaussian(random)));
}

/** `clusters` x `per` unit vectors, shuffled, each a centre plus noise of norm about `spread`. */
export function clusteredVectors(random: () => number, clusters: number, per: number, dim: number, spread: number) {
  const out: Float32Array[] = [];
  for (let c = 0; c < clusters; c++) {
    const centre = randomUnit(random, dim);
    for (let i = 0; i < per; i++) out.push(noisyCopy(random, centre, spread));
  }
  for (let i = out.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

export function exactNearest(data: Float32Array[], query: Float32Array, k: number): number[] {
  const scored = data.map((v, id) => {
    let s = 0;
    for (let i = 0; i < v.length; i++) s += v[i] * query[i];
    return { id, s };
  });
  scored.sort((a, b) => b.s - a.s);
  return scored.slice(0, k).map((x) => x.id);
}

#!/usr/bin/python3
"""Seeded data sets of the matcher benchmark: unit vectors of dimension 384 in clusters,
near-duplicate queries of stored vectors, and their exact top 10 by brute force. Each set is
written as raw little-endian files (data.f32, queries.f32, truth.i32) in a folder of its own."""
import json
import os
import sys

import numpy as np

DIM = 384
QUERIES = 1000


def unit(rows):
    return (rows / np.linalg.norm(rows, axis=1, keepdims=True)).astype(np.float32)


def make(folder, clusters, per, spread, seed):
    rng = np.random.default_rng(seed)
    centres = unit(rng.standard_normal((clusters, DIM)))
    noise = rng.standard_normal((clusters * per, DIM)) * (spread / np.sqrt(DIM))
    data = unit(np.repeat(centres, per, axis=0) + noise)
    data = data[rng.permutation(len(data))]
    picks = rng.integers(0, len(data), QUERIES)
    queries = unit(data[picks] + rng.standard_normal((QUERIES, DIM)) * (0.05 / np.sqrt(DIM)))
    truth = np.empty((QUERIES, 10), dtype=np.int32)
    for start in range(0, QUERIES, 100):
        scores = queries[start:start + 100] @ data.T
        top = np.argpartition(-scores, 10, axis=1)[:, :10]
        order = np.argsort(-np.take_along_axis(scores, top, axis=1), axis=1)
        truth[start:start + 100] = np.take_along_axis(top, order, axis=1)
    os.makedirs(folder, exist_ok=True)
    data.tofile(os.path.join(folder, "data.f32"))
    queries.tofile(os.path.join(folder, "queries.f32"))
    truth.tofile(os.path.join(folder, "truth.i32"))
    with open(os.path.join(folder, "meta.json"), "w") as f:
        json.dump({"clusters": clusters, "per": per, "spread": spread, "count": len(data), "dim": DIM,
                   "queries": QUERIES}, f)


if __name__ == "__main__":
    root = sys.argv[1]
    for name, clusters, per, spread, seed in [
        ("20k-20x1000", 20, 1000, 0.5, 1),
        ("20k-200x100-tight", 200, 100, 0.15, 2),
        ("100k-100x1000", 100, 1000, 0.5, 3),
    ]:
        make(os.path.join(root, name), clusters, per, spread, seed)

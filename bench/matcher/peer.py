#!/usr/bin/python3
"""The native peer: Debian's hnswlib, single-threaded, with the matcher's parameters
(M 16, ef_construction 100, ef 50, inner-product distance 1 - dot), on the same data sets."""
import json
import os
import sys
import time

import hnswlib
import numpy as np


def run(folder):
    meta = json.load(open(os.path.join(folder, "meta.json")))
    dim = meta["dim"]
    data = np.fromfile(os.path.join(folder, "data.f32"), dtype=np.float32).reshape(-1, dim)
    queries = np.fromfile(os.path.join(folder, "queries.f32"), dtype=np.float32).reshape(-1, dim)
    truth = np.fromfile(os.path.join(folder, "truth.i32"), dtype=np.int32).reshape(-1, 10)
    index = hnswlib.Index(space="ip", dim=dim)
    index.init_index(max_elements=len(data), M=16, ef_construction=100, random_seed=42)
    index.set_num_threads(1)
    start = time.perf_counter()
    index.add_items(data, np.arange(len(data)), num_threads=1)
    build = time.perf_counter() - start
    index.set_ef(50)
    start = time.perf_counter()
    labels = np.stack([index.knn_query(q, k=10, num_threads=1)[0][0] for q in queries])
    search = time.perf_counter() - start
    recall = np.mean([len(set(labels[i]) & set(truth[i])) / 10 for i in range(len(queries))])
    top1 = np.mean(labels[:, 0] == truth[:, 0])
    return {"set": os.path.basename(folder), "engine": "hnswlib (native, 1 thread)", "count": len(data),
            "build_s": round(build, 2), "inserts_per_s": round(len(data) / build),
            "queries_per_s": round(len(queries) / search), "recall10": round(float(recall), 4),
            "top1": round(float(top1), 4)}


if __name__ == "__main__":
    for folder in sys.argv[1:]:
        print(json.dumps(run(folder)), flush=True)

#!/usr/bin/env python3
"""Measures the file commands side by side with their peers, in one run, on warm trees.

    side_by_side.py [--build build] [--data bench/data] [--repeats 5] [--with-b]

Tree A (100,000 small files) is generated under DATA when missing and kept; with --with-b,
tree B (20 files of 256 MiB, 5 GiB) is generated for the run and deleted afterwards.
Each figure is the median of REPEATS runs. "cold" runs start a fresh `morv-invoke` process per
call (process start, first use of the pool, JSON written to /dev/null); "warm" runs repeat the
command inside one process, as the desktop application does after its first call."""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def run_timed(command, stdin=None):
    """Wall seconds and peak RSS (KiB, largest process of the command) of a shell command."""
    start = time.perf_counter()
    process = subprocess.Popen(["bash", "-c", command], stdin=subprocess.PIPE if stdin else None,
                               stdout=subprocess.DEVNULL)
    if stdin:
        process.stdin.write(stdin.encode())
        process.stdin.close()
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - start
    if status != 0:
        sys.exit(f"failed: {command}")
    return seconds, usage.ru_maxrss


def median_of(repeats, measure):
    results = [measure() for _ in range(repeats)]
    return (statistics.median(r[0] for r in results), min(r[0] for r in results),
            max(r[1] for r in results))


def tree_totals(tree):
    files = 0
    size = 0
    for folder, _, names in os.walk(tree):
        for name in names:
            files += 1
            size += os.lstat(os.path.join(folder, name)).st_size
    return files, size


class Report:
    def __init__(self):
        self.rows = []

    def add(self, tree, name, seconds, best, files, size, rss_kib):
        self.rows.append((tree, name, files / seconds, size / seconds / 1e6, files / best,
                          size / best / 1e6))
        print(f"{tree}  {name:<44} {seconds:7.3f} s (best {best:6.3f}) "
              f"{files / seconds:10,.0f} files/s {size / seconds / 1e6:8,.0f} MB/s "
              f"{rss_kib / 1024:7.1f} MiB peak RSS", flush=True)

    def rate(self, tree, name, best=False):
        return next(r[4 if best else 2] for r in self.rows if r[0] == tree and r[1] == name)

    def mbps(self, tree, name, best=False):
        return next(r[5 if best else 3] for r in self.rows if r[0] == tree and r[1] == name)


def invoke_call(command, args):
    return json.dumps({"cmd": command, "args": args}) + "\n"


def measure_ours(report, tree_name, tree, build, repeats, files, size, modes):
    invoke = os.path.join(build, "morv-invoke")
    bench = os.path.join(build, "morv-files-bench")
    for mode, command, args in modes:
        line = invoke_call(command, args)
        seconds, best, rss = median_of(repeats, lambda: run_timed(invoke, stdin=line))
        report.add(tree_name, f"morv {mode}, cold process", seconds, best, files, size, rss)
        out = subprocess.run([bench, mode, tree, str(repeats)], check=True, capture_output=True,
                             text=True).stdout
        result = json.loads(out)
        report.add(tree_name, f"morv {mode}, warm", result["median_s"], result["best_s"], files,
                   size, result["peak_rss_kib"])


def openssl_loop(build, tree, repeats):
    listing = subprocess.run(["find", tree, "-type", "f", "-print0"], check=True,
                             capture_output=True).stdout
    loop = os.path.join(build, "morv-peer-openssl-loop")
    results = []
    for _ in range(repeats):
        out = subprocess.run([loop, "8"], input=listing, check=True, capture_output=True).stdout
        results.append(json.loads(out))
    return (statistics.median(r["seconds"] for r in results), min(r["seconds"] for r in results),
            max(r["peak_rss_kib"] for r in results))


def warm(tree):
    subprocess.run(f"find '{tree}' -type f -print0 | xargs -0 -P8 cat > /dev/null", shell=True,
                   check=True)


def tree_a(report, args):
    tree = os.path.join(args.data, "A")
    if not os.path.isdir(tree):
        subprocess.run([sys.executable, os.path.join(HERE, "make_trees.py"), "A", tree],
                       check=True)
    warm(tree)
    files, size = tree_totals(tree)
    r = args.repeats
    seconds, best, rss = median_of(r, lambda: run_timed(
        f"find '{tree}' -type f -printf '%p\\t%s\\t%T@\\n'"))
    report.add("A", "peer find -printf", seconds, best, files, size, rss)
    seconds, best, rss = median_of(r, lambda: run_timed(
        f"find '{tree}' -type f -print0 | xargs -0 -P8 -n500 sha256sum"))
    report.add("A", "peer find | xargs -P8 -n500 sha256sum", seconds, best, files, size, rss)
    seconds, best, rss = openssl_loop(args.build, tree, r)
    report.add("A", "peer threaded OpenSSL loop (8 threads)", seconds, best, files, size, rss)
    measure_ours(report, "A", tree, args.build, r, files, size, [
        ("scan", "scan_local_folder", {"path": tree, "computeHashes": False}),
        ("scan-hash", "scan_local_folder", {"path": tree, "computeHashes": True}),
        ("hash-folder", "hash_folder", {"path": tree}),
    ])


def openssl_speed():
    out = subprocess.run(["openssl", "speed", "-seconds", "2", "-bytes", "16384", "-evp",
                          "sha256", "-multi", "8"], check=True, capture_output=True,
                         text=True).stdout
    line = next(l for l in out.splitlines() if l.startswith("sha256"))
    kbytes_per_s = float(re.findall(r"([\d.]+)k", line)[-1])
    return kbytes_per_s * 1000 / 1e6  # MB/s


def tree_b(report, args):
    tree = os.path.join(args.data, "B")
    subprocess.run([sys.executable, os.path.join(HERE, "make_trees.py"), "B", tree], check=True)
    try:
        warm(tree)
        files, size = tree_totals(tree)
        r = max(1, args.repeats // 2)
        mb = openssl_speed()
        print(f"B  {'peer openssl speed -evp sha256 -multi 8':<44} {mb:,.0f} MB/s (16 KiB blocks)")
        report.rows.append(("B", "peer openssl speed", 0, mb, 0, mb))
        seconds, best, rss = median_of(r, lambda: run_timed(
            f"find '{tree}' -type f -print0 | xargs -0 -P8 -n1 sha256sum"))
        report.add("B", "peer find | xargs -P8 -n1 sha256sum", seconds, best, files, size, rss)
        seconds, best, rss = openssl_loop(args.build, tree, r)
        report.add("B", "peer threaded OpenSSL loop (8 threads)", seconds, best, files, size, rss)
        measure_ours(report, "B", tree, args.build, r, files, size, [
            ("hash-folder", "hash_folder", {"path": tree}),
            ("scan-hash", "scan_local_folder", {"path": tree, "computeHashes": True}),
        ])
    finally:
        shutil.rmtree(tree, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--data", default=os.path.join(ROOT, "bench", "data"))
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--with-b", action="store_true")
    args = parser.parse_args()
    report = Report()
    print(f"{os.cpu_count()} logical processors, load average {os.getloadavg()[0]:.1f}; "
          f"medians of {args.repeats} runs")
    tree_a(report, args)
    if args.with_b:
        tree_b(report, args)

    for best in (False, True):
        print("\nratios of " + ("best" if best else "median") + " runs")
        for mode in ("cold process", "warm"):
            def rate(name, tree="A"):
                return report.rate(tree, name, best)
            hashed = rate(f"morv scan-hash, {mode}")
            print(f"A scan with hashes ({mode}): {hashed:,.0f} files/s = "
                  f"{hashed / rate('peer find | xargs -P8 -n500 sha256sum'):.2f}x xargs, "
                  f"{hashed / rate('peer threaded OpenSSL loop (8 threads)'):.2f}x OpenSSL loop "
                  f"(target >= 180k files/s, >= 3.5x xargs)")
            listed = rate(f"morv scan, {mode}")
            print(f"A metadata-only scan ({mode}): {listed:,.0f} files/s = "
                  f"{listed / rate('peer find -printf'):.2f}x find -printf (target >= 1.5x)")
            if args.with_b:
                def mbps(name):
                    return report.mbps("B", name, best)
                b = mbps(f"morv hash-folder, {mode}")
                print(f"B hash_folder ({mode}): {b / 1000:.2f} GB/s = "
                      f"{b / mbps('peer openssl speed'):.2f}x openssl speed, "
                      f"{b / mbps('peer find | xargs -P8 -n1 sha256sum'):.2f}x xargs, "
                      f"{b / mbps('peer threaded OpenSSL loop (8 threads)'):.2f}x OpenSSL loop "
                      f"(target >= 6 GB/s)")

if __name__ == "__main__":
    main()

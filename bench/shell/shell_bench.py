#!/usr/bin/env python3
"""Shell benchmark against a minimal WebKitGTK program showing the same page.

    shell_bench.py BUILD_DIR   (under an X display; bench/shell/run.sh provides one)

Measures cold start to first page load, PSS of the process tree after load, and the page's
invoke round trip for a small payload and for 10 MB of JSON, on the landing page (which animates
without pause) and on a page that stays still once loaded. Prints each figure's median over the
rounds, the baseline's and the ratio.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
EXPORT = open(os.path.join(BUILD, "embedded-export-dir.txt")).read().strip()
RUNS = 5
# The landing page, and the export's not-found page, which does not animate.
PAGES = {"landing page": "/index.html", "still page": "/404.html"}


def tree_pss_kib(root):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                fields = open(f"/proc/{entry}/stat").read().rsplit(")", 1)[1].split()
                children.setdefault(int(fields[1]), []).append(int(entry))
            except OSError:
                pass
    total, todo = 0, [root]
    while todo:
        pid = todo.pop()
        todo += children.get(pid, [])
        try:
            for line in open(f"/proc/{pid}/smaps_rollup"):
                if line.startswith("Pss:"):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total


def start_and_measure(argv, marker, env, stream):
    """Seconds from spawn to the load line, and the tree's PSS once the page has settled."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE if stream == "stdout" else subprocess.DEVNULL,
                            stderr=subprocess.PIPE if stream == "stderr" else subprocess.DEVNULL, text=True)
    pipe = proc.stdout if stream == "stdout" else proc.stderr
    for line in pipe:
        if marker in line:
            break
    loaded = time.perf_counter() - start
    time.sleep(2)  # let the page's scripts finish before reading memory
    pss = tree_pss_kib(proc.pid)
    proc.terminate()
    proc.wait()
    return loaded, pss


def startup_and_memory(env):
    # Alternate the two programs so that a change in the machine's load hits both alike.
    shell, minimal = [], []
    for _ in range(RUNS):
        shell.append(start_and_measure([os.path.join(BUILD, "morv-desktop")], "page loaded",
                                       dict(env, MORV_LOG="debug"), "stderr"))
        minimal.append(start_and_measure([os.path.join(BUILD, "morv-bench-minimal-webview"), EXPORT,
                                          PAGES["landing page"], "load"], "loaded", env, "stdout"))
    return ([statistics.median(s[i] for s in shell) for i in (0, 1)],
            [statistics.median(s[i] for s in minimal) for i in (0, 1)])


def minimal_round_trips(env, script, page):
    with tempfile.NamedTemporaryFile("w", suffix=".js", delete=False) as body:
        body.write("return await " + script +
                   "(p => { const text = JSON.stringify(p);"
                   " return window.webkit.messageHandlers.bench.postMessage(text.length < 0x10000 ? text : [text]); });")
    out = subprocess.run([os.path.join(BUILD, "morv-bench-minimal-webview"), EXPORT, page, "roundtrip", body.name],
                         env=env, capture_output=True, text=True, timeout=300).stdout
    os.unlink(body.name)
    return json.loads(out.split("roundtrip ", 1)[1])


def shell_round_trips(env, script, page):
    """The shell's benchmark build on `page`: the product with no driver attached, which runs the
    script once the page has loaded."""
    with tempfile.NamedTemporaryFile("w", suffix=".js", delete=False) as body:
        body.write("return await " + script + "(p => window.__MORV_SHELL__.invoke('get_gpu_info', p));")
    out = subprocess.run([os.path.join(BUILD, "morv-desktop-bench")],
                         env=dict(env, MORV_BENCH_SCRIPT=body.name, MORV_BENCH_PAGE=page),
                         capture_output=True, text=True, timeout=300).stdout
    os.unlink(body.name)
    return json.loads(out.split("roundtrip ", 1)[1])


def round_trips(env):
    """Per page, the medians over RUNS rounds; each round starts the minimal program, then the
    shell, on each page."""
    script = open(os.path.join(HERE, "round_trip.js")).read().strip()
    shell = {name: [] for name in PAGES}
    minimal = {name: [] for name in PAGES}
    for _ in range(RUNS):
        for name, page in PAGES.items():
            minimal[name].append(minimal_round_trips(env, script, page))
            shell[name].append(shell_round_trips(env, script, page))
    def medians(results):
        return {key: statistics.median(r[key] for r in results) for key in ("smallMs", "bigMs")}
    return ({name: medians(r) for name, r in shell.items()},
            {name: medians(r) for name, r in minimal.items()})


def load_average():
    return ", ".join(f"{x:.1f}" for x in os.getloadavg())


def main():
    load_before = load_average()
    env = dict(os.environ, XDG_DATA_HOME=tempfile.mkdtemp(), XDG_CACHE_HOME=tempfile.mkdtemp())
    wm = subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        (shell_load, shell_pss), (min_load, min_pss) = startup_and_memory(env)
        shell_rt, min_rt = round_trips(env)
    finally:
        wm.terminate()
    rows = [("cold start to first page load (ms)", shell_load * 1000, min_load * 1000),
            ("PSS of the process tree after load (MiB)", shell_pss / 1024, min_pss / 1024)]
    for name in PAGES:
        rows += [(f"round trip, small payload, {name} (ms)", shell_rt[name]["smallMs"], min_rt[name]["smallMs"]),
                 (f"round trip, 10 MB of JSON, {name} (ms)", shell_rt[name]["bigMs"], min_rt[name]["bigMs"])]
    print(f"export: {EXPORT}; pages: {', '.join(f'{n} {p}' for n, p in PAGES.items())}; "
          f"medians of {RUNS} starts or rounds")
    print(f"load average (1, 5, 15 min) before: {load_before}; after: {load_average()}")
    print(f"{'figure':50} {'shell':>10} {'minimal':>10} {'ratio':>7}")
    for name, shell, minimal in rows:
        print(f"{name:50} {shell:10.3f} {minimal:10.3f} {shell / minimal:7.2f}")


if __name__ == "__main__":
    main()

#!/usr/bin/env bash
# Runs the benchmarks of every area that has one; figures go to standard output.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
for n in 10000 100000 1000000; do "$build_dir/bench_reconcile" "$n"; done
for n in 10000 100000; do "$build_dir/bench_reconcile" "$n" --pairing; done
for n in 10000 30000; do "$build_dir/bench_reconcile" "$n" --pairing-worst; done
for script in bench/*/run.sh; do
  [[ -e "$script" ]] && bash "$script" "$build_dir"
done

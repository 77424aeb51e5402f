#!/usr/bin/env bash
# Matcher benchmark: the web matcher's HNSW index and whole match against Debian's hnswlib on
# the same seeded data sets, in one run. Usage: bench/matcher/run.sh [build-dir] [set ...]
set -euo pipefail
cd "$(dirname "$0")"
scratch=$(mktemp -d /tmp/morv-matcher-bench.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
shift || true
/usr/bin/python3 data.py "$scratch/sets"
sets=("$@")
((${#sets[@]})) || sets=(20k-20x1000 20k-200x100-tight 100k-100x1000)
folders=("${sets[@]/#/$scratch/sets/}")
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
/usr/bin/python3 peer.py "${folders[@]}"
node matcher_bench.mjs "$scratch" "${folders[@]}"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

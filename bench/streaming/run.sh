#!/usr/bin/env bash
# File services side by side with their peers: tree A is kept under bench/data (git-ignored),
# tree B (5 GiB) is generated for the run and deleted after it.
set -euo pipefail
cd "$(dirname "$0")/../.."
python3 bench/streaming/side_by_side.py --build "${1:-build}" --with-b

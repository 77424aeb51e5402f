#!/usr/bin/env bash
# Runs the shell benchmark under a virtual display:  bench/shell/run.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build}")
xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" python3 bench/shell/shell_bench.py "$build"

#!/usr/bin/env bash
# The page frame as the desktop window draws it, in Debian's Chromium (headless) against web/out
# served with the shell's rules: scrolling inside the page area and beacon-less telemetry.
# Closes with "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/../.."
if [[ ! -f web/out/index.html ]]; then
  scripts/build-web.sh || { echo "0 passed, 1 failed"; exit 1; }
fi
cd web
node tests/browser/frame.mjs

#!/usr/bin/env bash
# Browser tests of the web interface: Debian's Chromium, headless, against web/out served with
# the desktop shell's serving rules and page policy on loopback. Closes with "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/../.."
if [[ ! -f web/out/index.html ]]; then
  scripts/build-web.sh || { echo "0 passed, 1 failed"; exit 1; }
fi
cd web
node tests/browser/run.mjs

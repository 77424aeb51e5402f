#!/usr/bin/env bash
# The browser stores and the matcher worker in Debian's Chromium, headless, against the test
# export (web/out-test) served with the desktop shell's serving rules and page policy. Closes
# with "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/../.."
if [[ ! -f web/out-test/harness/stores/index.html ]]; then
  scripts/build-web.sh || { echo "0 passed, 1 failed"; exit 1; }
fi
cd web
node tests/browser/stores.mjs

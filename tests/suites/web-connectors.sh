#!/usr/bin/env bash
# The storage connectors in Debian's Chromium, headless: the test export (web/out-test) served
# with the desktop shell's serving rules and page policy, against loopback stand-ins of both
# storage services on the test export's fixed origins. Closes with "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/../.."
if [[ ! -f web/out-test/harness/connectors/index.html ]]; then
  scripts/build-web.sh || { echo "0 passed, 1 failed"; exit 1; }
fi
# The stand-ins' ports are fixed, so two runs on one machine take turns (the window suite too).
exec 9>/tmp/morv-storage-stand-ins.lock
flock 9
cd web
node tests/browser/connectors.mjs

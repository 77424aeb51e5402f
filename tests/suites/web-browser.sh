#!/usr/bin/env bash
# Browser tests of the web interface: Debian's Chromium, headless, against web/out served with
# the desktop shell's serving rules and page policy on loopback. Closes with "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/../.."
source scripts/browser-suite.sh
browser_suite_export
cd web
node tests/browser/run.mjs

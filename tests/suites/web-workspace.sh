#!/usr/bin/env bash
# The signed-in workspace of the web export in Chromium against the real local service: a
# throw-away cluster, the migrations, then the browser checks, which start and stop the
# service themselves. Closes with "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/../.."
source scripts/browser-suite.sh
browser_suite_export
browser_suite_service web-workspace workspace "${1:-build}"
node web/tests/browser/workspace.mjs

#!/usr/bin/env bash
# The sign-in page of the web export against the real local service, in Chromium through the
# web interface's browser harness: a throw-away cluster, the migrations, then the browser
# checks, which start and stop the service themselves. Closes with "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/../.."
source scripts/browser-suite.sh
browser_suite_requires "backend-browser: this checkout has no web browser harness; nothing to run" \
  web/tests/browser/browser.mjs web/scripts/serve.mjs
browser_suite_export
browser_suite_service backend-browser backend "${1:-build}"
node tests/backend/browser/auth-flows.mjs

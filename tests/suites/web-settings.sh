#!/usr/bin/env bash
# The settings pages of the web export against the real local service, in Chromium: a throw-away
# cluster, the migrations, then the browser checks, which start and stop the service themselves.
# Closes with "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/../.."
source scripts/browser-suite.sh
browser_suite_requires "web-settings: this checkout has no settings browser checks; nothing to run" \
  web/tests/browser/settings.mjs
browser_suite_export
browser_suite_service web-settings settings "${1:-build}"
node web/tests/browser/settings.mjs

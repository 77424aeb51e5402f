#!/usr/bin/env bash
# Builds the static web export into web/out when the web interface exists, then the test export
# (the same pages plus the harness routes, with the settings of web/test-export.env) into
# web/out-test.
set -euo pipefail
cd "$(dirname "$0")/.."
[[ -f web/package.json ]] || exit 0
cd web
export NEXT_TELEMETRY_DISABLED=1
npm run --silent build
(
  set -a
  source test-export.env
  MORV_TEST_EXPORT=1 npm run --silent build
)

#!/usr/bin/env bash
# Builds the static web export into web/out when the web interface exists.
set -euo pipefail
cd "$(dirname "$0")/.."
[[ -f web/package.json ]] || exit 0
cd web
export NEXT_TELEMETRY_DISABLED=1
npm run --silent build

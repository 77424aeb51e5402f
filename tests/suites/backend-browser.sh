#!/usr/bin/env bash
# The sign-in page of the web export against the real local service, in Chromium through the
# web interface's browser harness: a throw-away cluster, the migrations, then the browser
# checks, which start and stop the service themselves. Closes with "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/../.."
build_dir=${1:-build}
build_dir=$(cd "$build_dir" && pwd)

if [[ ! -f web/tests/browser/browser.mjs || ! -f web/scripts/serve.mjs ]]; then
  echo "backend-browser: this checkout has no web browser harness; nothing to run"
  echo "0 passed, 0 failed"
  exit 0
fi
if [[ ! -f web/out/index.html ]]; then
  scripts/build-web.sh || { echo "0 passed, 1 failed"; exit 1; }
fi

source scripts/backend-cluster.sh
trap cluster_stop EXIT
if ! cluster_start "$(mktemp -d /tmp/morv-backend-pg.XXXXXX)" || ! cluster_migrate; then
  echo "backend-browser: the database did not start" >&2
  echo "0 passed, 1 failed"
  exit 1
fi
MORV_TEST_BACKEND_BIN="$build_dir/morv-backend" MORV_TEST_DATABASE_URL="$CLUSTER_SERVICE_URL" \
  node tests/backend/browser/auth-flows.mjs

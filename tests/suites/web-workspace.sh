#!/usr/bin/env bash
# The signed-in workspace of the web export in Chromium against the real local service: a
# throw-away cluster, the migrations, then the browser checks, which start and stop the
# service themselves. Closes with "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/../.."
build_dir=${1:-build}
build_dir=$(cd "$build_dir" && pwd)

if [[ ! -f web/out/index.html ]]; then
  scripts/build-web.sh || { echo "0 passed, 1 failed"; exit 1; }
fi

source scripts/backend-cluster.sh
trap cluster_stop EXIT
if ! cluster_start "$(mktemp -d /tmp/morv-workspace-pg.XXXXXX)" || ! cluster_migrate; then
  echo "web-workspace: the database did not start" >&2
  echo "0 passed, 1 failed"
  exit 1
fi
MORV_TEST_BACKEND_BIN="$build_dir/morv-backend" MORV_TEST_DATABASE_URL="$CLUSTER_SERVICE_URL" \
  node web/tests/browser/workspace.mjs

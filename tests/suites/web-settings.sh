#!/usr/bin/env bash
# The settings pages of the web export against the real local service, in Chromium: a throw-away
# cluster, the migrations, then the browser checks, which start and stop the service themselves.
# Closes with "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/../.."
build_dir=${1:-build}
build_dir=$(cd "$build_dir" && pwd)

if [[ ! -f web/tests/browser/settings.mjs ]]; then
  echo "web-settings: this checkout has no settings browser checks; nothing to run"
  echo "0 passed, 0 failed"
  exit 0
fi
if [[ ! -f web/out/index.html ]]; then
  scripts/build-web.sh || { echo "0 passed, 1 failed"; exit 1; }
fi

source scripts/backend-cluster.sh
trap cluster_stop EXIT
if ! cluster_start "$(mktemp -d /tmp/morv-settings-pg.XXXXXX)" || ! cluster_migrate; then
  echo "web-settings: the database did not start" >&2
  echo "0 passed, 1 failed"
  exit 1
fi
MORV_TEST_BACKEND_BIN="$build_dir/morv-backend" MORV_TEST_DATABASE_URL="$CLUSTER_SERVICE_URL" \
  MORV_TEST_ADMIN_DATABASE_URL="$CLUSTER_ADMIN_URL" node web/tests/browser/settings.mjs

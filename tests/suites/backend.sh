#!/usr/bin/env bash
# Service tests of the local authentication, table and back-end service: a throw-away
# PostgreSQL cluster on loopback, the migrations applied twice (they must be repeatable), then
# the test program, which starts and restarts the service itself. Both are stopped at the end.
set -uo pipefail
cd "$(dirname "$0")/../.."
build_dir=${1:-build}
build_dir=$(cd "$build_dir" && pwd)

source scripts/backend-cluster.sh
trap cluster_stop EXIT

fail_setup() {
  echo "backend: $1" >&2
  echo "0 passed, 1 failed"
  exit 1
}

[[ -x "$build_dir/morv-backend" && -x "$build_dir/morv-backend-service-tests" ]] ||
  fail_setup "build $build_dir/morv-backend and morv-backend-service-tests first"
cluster_start "$(mktemp -d /tmp/morv-backend-pg.XXXXXX)" || fail_setup "the database did not start"
cluster_migrate || fail_setup "the migrations did not apply"
cluster_migrate || fail_setup "the migrations did not apply a second time"

log=$(mktemp)
MORV_TEST_BACKEND_BIN="$build_dir/morv-backend" \
  MORV_TEST_DATABASE_URL="$CLUSTER_SERVICE_URL" \
  MORV_TEST_ADMIN_DATABASE_URL="$CLUSTER_ADMIN_URL" \
  "$build_dir/morv-backend-service-tests" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}

passed=$(grep -c '^\[       OK \]' "$log")
failed=$(grep -cE '^\[  FAILED  \] [A-Za-z]+\.[A-Za-z]+ \(' "$log")
rm -f "$log"
if [[ $status -ne 0 && $failed -eq 0 ]]; then
  failed=1  # the program failed before or outside any test
fi
echo "$passed passed, $failed failed"
[[ $status -eq 0 ]]

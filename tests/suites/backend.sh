#!/usr/bin/env bash
# Service tests of the local authentication, table and back-end service: a throw-away
# PostgreSQL cluster on loopback, the migrations applied twice (they must be repeatable), then
# the test program, which starts and restarts the service itself, then the browser client
# library's calls against a service started here. Everything is stopped at the end.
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

# A migration that fails part way leaves nothing of itself behind.
half_applied=0
migration=$(mktemp --suffix=.sql)
printf '%s\n' "create table public.half_applied (id int);" "select 1 / 0;" >"$migration"
if cluster_apply_migration "$migration" 2>/dev/null ||
  [[ -n $(_cluster_psql -tA -c "select to_regclass('public.half_applied')") ]]; then
  echo "backend: a failed migration was not rolled back whole" >&2
  half_applied=1
fi
rm -f "$migration"

log=$(mktemp)
MORV_TEST_BACKEND_BIN="$build_dir/morv-backend" \
  MORV_TEST_DATABASE_URL="$CLUSTER_SERVICE_URL" \
  MORV_TEST_ADMIN_DATABASE_URL="$CLUSTER_ADMIN_URL" \
  "$build_dir/morv-backend-service-tests" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}

passed=$(grep -c '^\[       OK \]' "$log")
failed=$(grep -cE '^\[  FAILED  \] [A-Za-z]+\.[A-Za-z]+ \(' "$log")
if ((half_applied)); then
  failed=$((failed + 1))
  status=1
else
  passed=$((passed + 1))
fi
if [[ $status -ne 0 && $failed -eq 0 ]]; then
  failed=$((failed + 1))  # the program failed before or outside any test
fi

# The same service through the browser client library the pages use.
client_dir=tests/backend/client
if [[ ! -d "$client_dir/node_modules/@supabase/ssr" ]] || ! command -v node >/dev/null; then
  echo "backend: node or the npm packages of $client_dir are missing (scripts/install-deps.sh)" >&2
  failed=$((failed + 1))
  status=1
else
  port=$(free_port)
  anon_key="anon-$(_cluster_secret)"
  service_dir=$(mktemp -d /tmp/morv-backend-client.XXXXXX)
  MORV_BACKEND_PORT=$port MORV_BACKEND_DATABASE_URL="$CLUSTER_SERVICE_URL" \
    MORV_BACKEND_JWT_SECRET="$(_cluster_secret)" MORV_BACKEND_ANON_KEY="$anon_key" \
    MORV_BACKEND_OUTBOX="$service_dir/outbox.jsonl" MORV_LOG=warn \
    MORV_BACKEND_REDIRECT_ORIGINS=http://127.0.0.1:3000 \
    MORV_BACKEND_EMAIL_CONFIRMATION=off MORV_BACKEND_SIGN_IN_LIMIT=off \
    MORV_BACKEND_ACCOUNT_SIGN_IN_LIMIT=off MORV_BACKEND_EMAIL_LIMIT=off \
    "$build_dir/morv-backend" >"$service_dir/service.log" 2>&1 &
  service_pid=$!
  wait_for_port "$port"
  (cd "$client_dir" && MORV_TEST_SERVICE_URL="http://127.0.0.1:$port" MORV_TEST_ANON_KEY="$anon_key" \
    MORV_TEST_OUTBOX="$service_dir/outbox.jsonl" \
    node --test --test-reporter=spec client.test.mjs) 2>&1 | tee "$log"
  client_status=${PIPESTATUS[0]}
  kill "$service_pid" 2>/dev/null
  wait "$service_pid" 2>/dev/null
  client_passed=$(sed -nE 's/^ℹ pass ([0-9]+)$/\1/p' "$log")
  client_failed=$(sed -nE 's/^ℹ fail ([0-9]+)$/\1/p' "$log")
  passed=$((passed + ${client_passed:-0}))
  failed=$((failed + ${client_failed:-0}))
  if [[ $client_status -ne 0 ]]; then
    status=1
    [[ ${client_failed:-0} -gt 0 ]] || failed=$((failed + 1))
    cat "$service_dir/service.log" >&2
  fi
  rm -rf "$service_dir"
fi
rm -f "$log"
echo "$passed passed, $failed failed"
[[ $status -eq 0 ]]

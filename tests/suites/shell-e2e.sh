#!/usr/bin/env bash
# End-to-end tests of the desktop window: a virtual display (started here, loopback only), a
# window manager and WebKitWebDriver driving the shell's test builds, and the local service on
# the fixed loopback address the test export points at (web/test-export.env), on a throw-away
# cluster. Window tests find the service through MORV_E2E_SERVICE_URL, its anonymous key in
# MORV_E2E_ANON_KEY, its e-mails in MORV_E2E_OUTBOX and its database in MORV_E2E_ADMIN_DATABASE_URL.
set -uo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build}")
for tool in xvfb-run openbox WebKitWebDriver python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "shell-e2e: $tool is missing (scripts/deps/shell.apt)"
    echo "0 passed, 1 failed"
    exit 1
  fi
done
# The service's address is fixed, so two runs on one machine take turns. Only this shell holds
# the lock: every child is started without its descriptor, so a straggler cannot keep it.
exec 9>/tmp/morv-shell-e2e.lock
flock 9

source scripts/backend-cluster.sh
work=$(mktemp -d /tmp/morv-shell-e2e-service.XXXXXX)
service_pid=""
stop_all() {
  [[ -n "$service_pid" ]] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  cluster_stop
  rm -rf "$work"
}
trap stop_all EXIT
if ! cluster_start "$(mktemp -d /tmp/morv-shell-e2e-pg.XXXXXX)" 9>&- || ! cluster_migrate; then
  echo "shell-e2e: the database did not start" >&2
  echo "0 passed, 1 failed"
  exit 1
fi
set -a
source web/test-export.env
set +a
service_port=${SUPABASE_URL##*:}
export MORV_E2E_SERVICE_URL=$SUPABASE_URL MORV_E2E_ANON_KEY=$SUPABASE_ANON_KEY
export MORV_E2E_OUTBOX=$work/outbox.jsonl MORV_E2E_ADMIN_DATABASE_URL=$CLUSTER_ADMIN_URL
MORV_BACKEND_PORT=$service_port MORV_BACKEND_DATABASE_URL=$CLUSTER_SERVICE_URL \
  MORV_BACKEND_JWT_SECRET="$(_cluster_secret)$(_cluster_secret)" MORV_BACKEND_ANON_KEY=$SUPABASE_ANON_KEY \
  MORV_BACKEND_OUTBOX=$MORV_E2E_OUTBOX MORV_LOG=warn \
  MORV_BACKEND_EMAIL_CONFIRMATION=off MORV_BACKEND_SIGN_IN_LIMIT=off \
  MORV_BACKEND_ACCOUNT_SIGN_IN_LIMIT=off MORV_BACKEND_EMAIL_LIMIT=off \
  "$build/morv-backend" >"$work/service.log" 2>&1 9>&- &
service_pid=$!
wait_for_port "$service_port"

# The GPU engine on the software Vulkan device when there is one, as its own suite does: a
# deterministic adapter for the dispatcher's answers, compared with the headless driver's.
icd=/usr/lib/chromium/vk_swiftshader_icd.json
[[ -f "$icd" ]] && export VK_ICD_FILENAMES="$icd"
xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" python3 tests/shell/e2e.py "$build" 9>&-
status=$?
((status == 0)) || { echo "shell-e2e: service log:" >&2; tail -n 50 "$work/service.log" >&2; }
exit $status

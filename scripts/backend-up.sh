#!/usr/bin/env bash
# Runs the local authentication, table and back-end service for development: a PostgreSQL
# cluster kept under .local/backend-pg (accounts survive restarts; see below for root), the migrations, and
# morv-backend in the foreground on 127.0.0.1:${MORV_BACKEND_PORT:-54321}, serving the web export
# beside the API so the pages' /api calls reach it on their own origin. The service is the newer
# of build-run/morv-backend (`make run`'s) and build/morv-backend (`make build`'s), the pages
# those `make run` built against this service (web/out-run), else web/out; MORV_BACKEND_BIN and
# MORV_BACKEND_WEB_ROOT choose others. Ctrl-C (or Ctrl-\, TERM, or a hang-up) stops the service
# and the cluster: a service that has not ended 15 s after its TERM is sent KILL, and said so. A
# cluster that a killed run left running is stopped before the service starts, and one it left
# half-made is made anew.
#
#   scripts/backend-up.sh              start everything
#   scripts/backend-up.sh --print-env  print SUPABASE_URL and SUPABASE_ANON_KEY for the web build
#
# The signing secret and the anonymous key come from the environment
# (MORV_BACKEND_JWT_SECRET, MORV_BACKEND_ANON_KEY) or are generated once for this checkout and
# kept in .local/backend.env, readable by its owner only.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
mkdir -p .local
# Owner-only files inside; traversable so the cluster's owner (postgres, when run as root) reaches its folder.
chmod 711 .local

if [[ ! -f .local/backend.env ]]; then
  (
    umask 077
    printf 'MORV_BACKEND_JWT_SECRET=%s\nMORV_BACKEND_ANON_KEY=%s\n' \
      "$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')" \
      "local-$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')" >".local/backend.env.$$"
    # Whole or not at all, and the first of two started at once wins.
    mv -n ".local/backend.env.$$" .local/backend.env || true
    rm -f ".local/backend.env.$$"
  )
fi
while IFS='=' read -r name value; do
  [[ -n "$name" && -z "${!name:-}" ]] && export "$name=$value"
done <.local/backend.env
export MORV_BACKEND_PORT=${MORV_BACKEND_PORT:-54321}
service_url="http://127.0.0.1:$MORV_BACKEND_PORT"

if [[ "${1:-}" == "--print-env" ]]; then
  echo "SUPABASE_URL=$service_url"
  echo "SUPABASE_ANON_KEY=$MORV_BACKEND_ANON_KEY"
  exit 0
fi

if [[ -z "${MORV_BACKEND_BIN:-}" ]]; then
  MORV_BACKEND_BIN=build/morv-backend
  [[ -x build-run/morv-backend && ! build/morv-backend -nt build-run/morv-backend ]] &&
    MORV_BACKEND_BIN=build-run/morv-backend
fi
[[ -x $MORV_BACKEND_BIN ]] || { echo "$MORV_BACKEND_BIN is missing: run make run or make build" >&2; exit 1; }
source scripts/ports.sh
source scripts/process-group.sh
# The cluster is this service's alone: with the port taken, it may be in use.
if port_answers "$MORV_BACKEND_PORT"; then
  echo "Something already answers on 127.0.0.1:$MORV_BACKEND_PORT (another scripts/backend-up.sh?)" >&2
  exit 1
fi
# One service per checkout: one started alongside would take the other's live database server for
# one a killed run left behind, and stop it. The lock is not handed to the children, so a server
# that outlives a killed run does not hold it.
exec 9>.local/backend-up.lock
if ! flock -n 9; then
  echo "Another scripts/backend-up.sh (or make run) is starting or running this checkout's service." >&2
  exit 1
fi
source scripts/backend-cluster.sh
CLUSTER_KEEP=1
# The service while it runs: its id and start time, with which it is signalled only while it is
# still that process (never once it has been reaped).
service_pid="" service_start=""
# shellcheck disable=SC2317  # called from the traps below
stop_service() {
  [[ -n $service_pid ]] || return 0
  signal_process TERM "$service_pid" "$service_start"
  local deadline=$((${EPOCHREALTIME//[!0-9]/} + 15000000))
  while process_is "$service_pid" "$service_start"; do
    if ((${EPOCHREALTIME//[!0-9]/} >= deadline)); then
      echo "The service (process $service_pid) did not stop within 15 s of TERM; ending it with KILL." >&2
      signal_process KILL "$service_pid" "$service_start"
      break
    fi
    sleep 0.1
  done
  wait "$service_pid" 2>/dev/null
  service_pid=""
}
# Neither the service's exit status nor a further signal (a hang-up reaches this script and the
# run that started it, which then asks it to end too) may end this clean-up before the cluster
# is stopped.
# shellcheck disable=SC2317
stop_all() {
  trap '' INT TERM HUP QUIT
  set +e
  stop_service
  cluster_stop
}
trap stop_all EXIT
# Ctrl-\ as Ctrl-C: a service started in the background here ignores both, and ends through this.
trap 'exit 0' INT TERM HUP QUIT

# As root the cluster belongs to postgres, which cannot reach a checkout inside a folder closed
# to others (root's own home, say). Its cluster then lives under /var/lib/morv, in a folder that
# .local/backend-pg.where names, so that removing .local still starts afresh.
cluster_dir=$root/.local/backend-pg
if [[ $(id -u) -eq 0 ]] && ! runuser -u postgres -- test -x "$root/.local" 2>/dev/null; then
  where=.local/backend-pg.where
  if [[ ! -s $where ]]; then
    echo "/var/lib/morv/backend-pg-$(head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n')" >"$where"
  fi
  cluster_dir=$(<"$where")
  mkdir -p /var/lib/morv
  chmod 711 /var/lib/morv
fi
echo "Database: $cluster_dir (its server's log: $cluster_dir/server.log)"
cluster_start "$cluster_dir" 9>&-
cluster_migrate 9>&-
export MORV_BACKEND_DATABASE_URL=$CLUSTER_SERVICE_URL
export MORV_BACKEND_OUTBOX=${MORV_BACKEND_OUTBOX:-$root/.local/outbox.jsonl}
export MORV_LOG=${MORV_LOG:-info}
if [[ -z "${MORV_BACKEND_WEB_ROOT:-}" ]]; then
  for export_dir in web/out-run web/out; do
    [[ -f $export_dir/index.html ]] && export MORV_BACKEND_WEB_ROOT=$root/$export_dir && break
  done
fi
echo "Service: $service_url  (e-mails go to $MORV_BACKEND_OUTBOX; pages from ${MORV_BACKEND_WEB_ROOT:-nowhere})"
"$MORV_BACKEND_BIN" 9>&- &
service_pid=$!
service_start=$(process_start "$service_pid")
status=0
wait "$service_pid" || status=$?
# Ended by itself, and reaped: nothing to stop.
service_pid=""
exit "$status"

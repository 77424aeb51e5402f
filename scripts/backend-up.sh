#!/usr/bin/env bash
# Runs the local authentication, table and back-end service for development: a PostgreSQL
# cluster kept under .local/backend-pg (accounts survive restarts), the migrations, and
# build/morv-backend in the foreground on 127.0.0.1:${MORV_BACKEND_PORT:-54321}, serving the
# web export (web/out) beside the API so the pages' /api calls reach it on their own origin.
# Ctrl-C stops the service and the cluster.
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
      "local-$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')" >.local/backend.env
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

[[ -x build/morv-backend ]] || { echo "build/morv-backend is missing: run make build" >&2; exit 1; }
source scripts/backend-cluster.sh
CLUSTER_KEEP=1
service_pid=""
stop_all() {
  [[ -n "$service_pid" ]] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  cluster_stop
}
trap stop_all EXIT
trap 'exit 0' INT TERM

cluster_start "$root/.local/backend-pg"
cluster_migrate
export MORV_BACKEND_DATABASE_URL=$CLUSTER_SERVICE_URL
export MORV_BACKEND_OUTBOX=${MORV_BACKEND_OUTBOX:-$root/.local/outbox.jsonl}
export MORV_LOG=${MORV_LOG:-info}
if [[ -z "${MORV_BACKEND_WEB_ROOT:-}" && -d web/out ]]; then
  export MORV_BACKEND_WEB_ROOT=$root/web/out
fi
echo "Service: $service_url  (e-mails go to $MORV_BACKEND_OUTBOX)"
build/morv-backend &
service_pid=$!
wait "$service_pid"

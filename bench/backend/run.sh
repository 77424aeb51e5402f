#!/usr/bin/env bash
# Benchmarks of the local service: the per-request costs (morv_backend_bench), then its memory
# under a flood of sign-ins with ~1 MB addresses from many loopback addresses, against a
# throw-away cluster and the default limits.
set -uo pipefail
cd "$(dirname "$0")/../.."
build_dir=$(cd "${1:-build}" && pwd)
"$build_dir/morv_backend_bench"

source scripts/backend-cluster.sh
service_dir=$(mktemp -d /tmp/morv-backend-bench.XXXXXX)
service_pid=""
finish() {
  [[ -n "$service_pid" ]] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  cluster_stop
  rm -rf "$service_dir"
}
trap finish EXIT
cluster_start "$(mktemp -d /tmp/morv-backend-bench-pg.XXXXXX)" && cluster_migrate || exit 1
port=$(_cluster_free_port)
anon_key="anon-$(_cluster_secret)"
MORV_BACKEND_PORT=$port MORV_BACKEND_DATABASE_URL="$CLUSTER_SERVICE_URL" \
  MORV_BACKEND_JWT_SECRET="$(_cluster_secret)" MORV_BACKEND_ANON_KEY="$anon_key" \
  MORV_BACKEND_OUTBOX="$service_dir/outbox.jsonl" MORV_LOG=warn \
  "$build_dir/morv-backend" >"$service_dir/service.log" 2>&1 &
service_pid=$!
for _ in $(seq 1 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
python3 bench/backend/sign_in_memory.py "$port" "$anon_key" "$service_pid" 814 120 30 8

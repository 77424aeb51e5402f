#!/usr/bin/env bash
# Benchmarks of the local service against a throw-away cluster: the per-request costs
# (morv_backend_bench) and an owner's share of the accounts' own lane among thousands of attacker
# accounts (morv_backend_lane_share_bench, on a simulated clock); its memory under a flood of
# sign-ins with ~1 MB addresses from many loopback addresses, with the default limits; honest
# sign-ins' answer times while floods wait for the password hashes, and owners' sign-ins and
# password changes while the accounts' own lane is kept full beside them
# (morv_backend_hash_turn_bench); then health latency while trickling request bodies come from many
# loopback addresses, with the default bounds and with the bounds on slow bodies lifted (the earlier
# behaviour: only each body's deadline), each under 200 trickles of a declared 1 MiB and then 250
# chunked ones from 40 addresses (and, for reference, once with no trickles at all); and, with the
# default bounds, under 1,280 idle connections from 40 addresses (silent, trickling a head, or
# re-sending on a kept connection). Sign-ins are timed beside health in each. Then health and an
# owner's sign-ins under 5,000 connections that never read their answers, one per address; large
# answers taken at once and by 200 readers just above the slow answer rate (large_answers.py). Then
# table growth under signed-in report floods and refresh floods; last, one mailbox under reset
# requests from 200 addresses and the sign-up claims under sign-ups from many addresses
# (mailbox_claims.py).
#
#   bench/backend/run.sh [BUILD_DIR] [SECONDS]   (20 s per trickle load)
set -uo pipefail
cd "$(dirname "$0")/../.."
build_dir=$(cd "${1:-build}" && pwd)
seconds=${2:-20}
for binary in morv-backend morv_backend_bench morv_backend_flood_bench morv_backend_hash_turn_bench \
  morv_backend_lane_share_bench; do
  [[ -x "$build_dir/$binary" ]] || { echo "build $build_dir/$binary first" >&2; exit 1; }
done
"$build_dir/morv_backend_bench"
"$build_dir/morv_backend_lane_share_bench"

source scripts/backend-cluster.sh
service_pid=""
service_dir=$(mktemp -d /tmp/morv-backend-bench.XXXXXX)
stop_all() {
  [[ -n "$service_pid" ]] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  cluster_stop
  rm -rf "$service_dir"
}
trap stop_all EXIT
cluster_start "$(mktemp -d /tmp/morv-backend-bench-pg.XXXXXX)" || exit 1
cluster_migrate || exit 1

# Starts the service on `port` with the settings that follow (NAME=VALUE); its anonymous key in
# $anon_key.
run_service() {
  local port=$1
  shift
  anon_key="anon-$(_cluster_secret)"
  env MORV_BACKEND_PORT="$port" MORV_BACKEND_DATABASE_URL="$CLUSTER_SERVICE_URL" \
    MORV_BACKEND_JWT_SECRET="$(_cluster_secret)" MORV_BACKEND_ANON_KEY="$anon_key" \
    MORV_BACKEND_OUTBOX="$service_dir/outbox.jsonl" MORV_LOG=warn "$@" \
    "$build_dir/morv-backend" >>"$service_dir/service.log" 2>&1 &
  service_pid=$!
  wait_for_port "$port" && return 0
  echo "the service did not start; see $service_dir/service.log" >&2
  return 1
}
stop_service() {
  kill "$service_pid" && wait "$service_pid" 2>/dev/null
  service_pid=""
}

port=$(free_port)
run_service "$port" || exit 1
python3 bench/backend/sign_in_memory.py "$port" "$anon_key" "$service_pid" 814 120 30 8
stop_service

# Honest sign-ins while strangers, then also known accounts, then busy accounts and password
# changes flood the password hashes; the default bounds, with confirmation and the per-client
# sign-in limit off so that the floods last.
port=$(free_port)
run_service "$port" MORV_BACKEND_EMAIL_CONFIRMATION=off MORV_BACKEND_SIGN_IN_LIMIT=off || exit 1
"$build_dir/morv_backend_hash_turn_bench" "$port" "$anon_key" "$seconds"
stop_service

for bounds in default lifted; do
  # The sign-in probe comes from one address once a second: no per-client limit may answer it.
  settings=(MORV_BACKEND_SIGN_IN_LIMIT=off)
  loads=("0 1 $seconds body" "200 40 $seconds body" "250 40 $seconds chunked"
    "1280 40 $seconds idle")
  if [[ $bounds == lifted ]]; then
    settings+=(MORV_BACKEND_CONNECTIONS_PER_CLIENT=0 MORV_BACKEND_WAITING_READERS=100000
      MORV_BACKEND_BODY_MIN_RATE=off)
    loads=("${loads[@]:1:2}")
  fi
  for load in "${loads[@]}"; do
    port=$(free_port)
    run_service "$port" "${settings[@]}" || exit 1
    echo -n "bounds $bounds: "
    # shellcheck disable=SC2086
    "$build_dir/morv_backend_flood_bench" "$port" $load "$anon_key"
    stop_service
  done
done

# Health and an owner's sign-ins at its usual address while 5,000 connections, one per loopback
# address, each ask for a 245 KB file of the web root 20 times at once with a 1 KiB receive
# buffer and never read; confirmation and the per-client sign-in limit off, so the owner can sign
# up and in again and again.
mkdir -p "$service_dir/web"
head -c 245000 /dev/zero | tr '\0' j >"$service_dir/web/large.js"
port=$(free_port)
run_service "$port" MORV_BACKEND_EMAIL_CONFIRMATION=off MORV_BACKEND_SIGN_IN_LIMIT=off \
  MORV_BACKEND_WEB_ROOT="$service_dir/web" || exit 1
echo -n "readers: "
"$build_dir/morv_backend_flood_bench" "$port" 5000 5000 "$seconds" readers "$anon_key"
stop_service

# Large answers (large_answers.py), with the default bounds, each load on a service of its own:
# one client taking a 9,000,000-byte file of the web root whole, as it is and asking for
# compression, and a 2 MB table read; then 200 readers, each from an address of its own, taking
# that file (as it is, then asking for compression) or a 2 MB table read at 80 KiB/s each for 10
# s, with the service's memory beside them; confirmation off, so the bench can sign up.
head -c 9000000 /dev/zero | tr '\0' l >"$service_dir/web/large.js"
echo "large answers:"
for mode in at-once file compressed table; do
  port=$(free_port)
  run_service "$port" MORV_BACKEND_EMAIL_CONFIRMATION=off MORV_BACKEND_WEB_ROOT="$service_dir/web" ||
    exit 1
  python3 bench/backend/large_answers.py "$mode" "$port" "$service_pid" "$anon_key" \
    "$CLUSTER_ADMIN_URL"
  stop_service
done

# Table growth under callers that fill storage (storage_growth.py): 53 accounts' 28 KB reports
# for 90 s beside one anonymous reporter, with the default budgets, with a cap of 8 MiB (the
# signed-in share 6 MiB) and with the signed-in budgets lifted; then 20 sessions refreshing for
# 30 s, with the refresh limits on and lifted.
lifted="MORV_BACKEND_TELEMETRY_BYTES_PER_MINUTE=0 MORV_BACKEND_SIGNED_IN_TELEMETRY_ROWS_PER_MINUTE=0"
lifted+=" MORV_BACKEND_SIGNED_IN_TELEMETRY_BYTES_PER_MINUTE=0"
growth_limits=("" "MORV_BACKEND_TELEMETRY_MAX_BYTES=8388608" "$lifted" "refresh:"
  "refresh:MORV_BACKEND_REFRESH_LIMIT=off MORV_BACKEND_SESSION_REFRESH_LIMIT=off")
for limits in "${growth_limits[@]}"; do
  mode=telemetry
  [[ $limits == refresh:* ]] && mode=refresh && limits=${limits#refresh:}
  # Each telemetry load starts from empty tables (the bench's own cluster).
  [[ $mode == telemetry ]] && psql "$CLUSTER_ADMIN_URL" -qc "delete from public.error_reports;
    delete from public.web_vitals; delete from public.performance_metrics"
  port=$(free_port)
  # shellcheck disable=SC2086
  run_service "$port" MORV_BACKEND_EMAIL_CONFIRMATION=off $limits || exit 1
  echo -n "${limits:-default limits}: "
  python3 bench/backend/storage_growth.py "$mode" "$port" "$anon_key" "$CLUSTER_ADMIN_URL"
  stop_service
done

# One mailbox under reset requests from 200 addresses, with the mailbox's bound and without it
# (the earlier behaviour), and the sign-up claims under sign-ups from many addresses, with the
# mailbox's bound and with only the bound on claims per address.
for mailbox in default off; do
  settings=(MORV_BACKEND_EMAIL_CONFIRMATION=off)
  [[ $mailbox == off ]] && settings+=(MORV_BACKEND_MAILBOX_LIMIT=off)
  port=$(free_port)
  run_service "$port" "${settings[@]}" || exit 1
  echo -n "mailbox bound $mailbox: "
  python3 bench/backend/mailbox_claims.py resets "$port" "$anon_key" "$service_dir/outbox.jsonl"
  stop_service
done
for mailbox in default off; do
  settings=()
  [[ $mailbox == off ]] && settings+=(MORV_BACKEND_MAILBOX_LIMIT=off)
  port=$(free_port)
  run_service "$port" "${settings[@]}" || exit 1
  echo "mailbox bound $mailbox: "
  python3 bench/backend/mailbox_claims.py claims "$port" "$anon_key" "$CLUSTER_ADMIN_URL"
  stop_service
done

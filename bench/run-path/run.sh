#!/usr/bin/env bash
# Times the newcomer's commands once everything is built, in this checkout: a second `make run`
# without a display (to the window's start and to its end: the screenshot, the service stopped),
# then `make build` (into BUILD_DIR) right after it, which must find nothing to build. One
# warm-up of each first, then RUNS (default 5) timed pairs; prints each figure's runs, their
# minimum, median and maximum. The service listens on a free port, so a service of the
# developer's on 54321 is left alone.
#
#   [RUNS=5] bench/run-path/run.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build_dir=${1:-build}
runs=${RUNS:-5}
((runs >= 1 && runs <= 20)) || { echo "RUNS is 1 to 20" >&2; exit 2; }
source scripts/ports.sh
MORV_BACKEND_PORT=$(free_port) || { echo "no free port" >&2; exit 1; }
export MORV_BACKEND_PORT
unset DISPLAY WAYLAND_DISPLAY
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
now() { date +%s.%N; }

# Whether this checkout's window runs (in a process group of its own, not make's).
window_runs() {
  local pid
  for pid in $(pgrep -x morv-desktop); do
    [[ /proc/$pid/cwd -ef $PWD ]] && return 0
  done
  return 1
}
# make run in a process group of its own (job control), watched for its window: prints the
# seconds to the window's start and to the run's end.
timed_run() {
  local started window="" group
  started=$(now)
  set -m
  timeout 300 make --no-print-directory run >>"$logs/run.log" 2>&1 &
  group=$!
  set +m
  while kill -0 "$group" 2>/dev/null; do
    if [[ -z $window ]] && window_runs; then window=$(now); fi
    sleep 0.05
  done
  wait "$group" || { echo "make run failed; see $logs/run.log" >&2; tail -n 20 "$logs/run.log" >&2; exit 1; }
  [[ -n $window ]] || { echo "make run started no window" >&2; exit 1; }
  echo "$(echo "$window - $started" | bc) $(echo "$(now) - $started" | bc)"
}
timed_build() {
  local started
  started=$(now)
  timeout 900 make --no-print-directory build BUILD_DIR="$build_dir" >>"$logs/build.log" 2>&1 ||
    { echo "make build failed" >&2; tail -n 20 "$logs/build.log" >&2; exit 1; }
  echo "$(now) - $started" | bc
}
summary() {  # summary LABEL VALUES...
  local label=$1
  shift
  printf '%s\n' "$@" | sort -g | awk -v label="$label" '
    { v[NR] = $1; all = all sprintf("%.2f ", $1) }
    END { printf "%-36s %s| min %.2f  median %.2f  max %.2f s\n", label, all, v[1],
          (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2), v[NR] }'
}

echo "warm-up: make run, make build (they build what is missing) ..."
timed_run >/dev/null
timed_build >/dev/null
to_window=() to_end=() build=()
for i in $(seq "$runs"); do
  read -r w e < <(timed_run)
  to_window+=("$w") to_end+=("$e")
  build+=("$(timed_build)")
  printf 'run %d: window after %.2f s, make run done after %.2f s, make build after it %.2f s\n' \
    "$i" "$w" "$e" "${build[-1]}"
done
summary "make run, to the window's start" "${to_window[@]}"
summary "make run, to its end (no display)" "${to_end[@]}"
summary "make build after make run" "${build[@]}"

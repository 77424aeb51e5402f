#!/usr/bin/env bash
# The whole application: the local service as scripts/backend-up.sh runs it (its cluster kept
# under .local/, its secrets generated once, e-mail confirmation off), the web export and the
# window built against that service's address and key, then the window. The window and the
# service stop when the window closes. What is missing is installed first
# (scripts/install-deps.sh). Without a display, the window runs under a virtual display, a
# screenshot is saved and its place printed. A few lines a step here; the full logs go to
# .local/run.log.
#
#   scripts/run.sh [BUILD_DIR]     (default build-run)
#
# Every step and every long-lived child (the install, the two builds, the service, the window)
# runs in a process group of its own under scripts/process-group.sh, so that one handler here
# ends them all, whichever stop signal comes (TERM, INT, HUP or QUIT: Ctrl-C, Ctrl-\, a hang-up,
# TERM to this script or to make alone) and at whichever step: each group is sent TERM, given a
# bound to end, then KILL. The terminal is told which step was stopped, and the run's lock is
# released only once the groups have gone. A run killed with SIGKILL leaves its groups running;
# the next run ends them, once it has seen that each is the very process that run started.
#
# The export this run embeds holds the service's key, so it has a folder of its own, web/out-run,
# and so do the binaries (BUILD_DIR): `make build` and `make test` never embed it, and neither
# build undoes the other's work. With nothing changed, both steps below build nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build-run}
export_name=out-run
source scripts/ports.sh
source scripts/process-group.sh

# One run per checkout at a time, taken before anything shared (the installed packages, the logs,
# the builds) is touched.
# No child is handed the lock (8>&- below), so that it is free once this script has ended, also
# when it was killed and its service outlived it.
mkdir -p .local
exec 8<>.local/run.lock
if ! flock -n 8; then
  holder=$(<.local/run.lock)
  echo "make run is already running in this checkout (process ${holder:-?}): its window is open, or about to open." >&2
  echo "Use that window, or close it before starting another." >&2
  exit 1
fi
echo $$ >.local/run.lock
# The terminal, for what a kept group says of its own stop (its output goes to the logs).
exec 7>&2

# The groups of this run by role (step, service, window): the keeper's process id and its start
# time, with which it is signalled only while it is still that process. Each keeper records
# itself in .local/run-ROLE.pid for the next run, should this one be killed.
declare -A kept=() kept_start=()
doing="taking over what an earlier make run left"
#   keep_group ROLE GRACE LABEL LEFT COMMAND...   starts COMMAND under a keeper, in the background;
#                                                 LEFT is what a later run says as it ends it
keep_group() {
  local role=$1 grace=$2 label=$3 left=$4
  shift 4
  scripts/process-group.sh --record ".local/run-$role.pid" --grace "$grace" --label "$label" \
    --left "$left" --notes-fd 7 -- "$@" 8>&- &
  kept[$role]=$!
  kept_start[$role]=$(process_start "$!")
}
# Waits for ROLE's group to end, with its status in kept_status; an ended group is never signalled.
wait_group() {
  kept_status=0
  wait "${kept[$1]}" || kept_status=$?
  unset "kept[$1]"
}
# Ends ROLE's group, if it still runs: TERM to its keeper, which ends its group within its bound.
end_group() {
  local pid=${kept[$1]:-}
  [[ -n $pid ]] || return 0
  signal_process TERM "$pid" "${kept_start[$1]}" || true
  wait "$pid" 2>/dev/null || true
  unset "kept[$1]"
  # A keeper that had to send KILL ended with its group; what KILL did not end yet is waited for.
  wait_group_gone "$pid" 5 ||
    echo "make run: processes of its $1 are still running: ${members[*]}" >&2
}

window_dir=""
own_service=""
stop_service() {
  [[ -n ${kept[service]:-} ]] || return 0
  end_group service
  echo "Local service stopped."
}
# The window first, so that it never shows a service that has gone; then the service, then a step.
end_groups() {
  trap '' INT TERM HUP QUIT
  set +e
  end_group window
  [[ -n $window_dir ]] && rm -rf "$window_dir" .local/run-window.dir
  window_dir=""
  stop_service
  end_group step
}
# One handler for every stop signal. A further one (a hang-up reaches this script, and make, at
# once) must not cut it short.
stop_run() {
  trap '' INT TERM HUP QUIT
  set +e
  end_groups
  echo "make run stopped by $1 while $doing." >&2
  exit $((128 + $(kill -l "$1")))
}
trap end_groups EXIT
for signal in TERM INT HUP QUIT; do
  # shellcheck disable=SC2064
  trap "stop_run $signal" "$signal"
done

# A run killed with SIGKILL leaves its groups running (a step, its service, its window on a
# display or the virtual display's): this run ends each, once it has seen that it is the very
# keeper that run started (its id, start time and executable), and then starts its own.
for role in step window service; do
  stop_recorded ".local/run-$role.pid" || exit 1
done
# And the folder of its virtual display's window, once that has ended.
if [[ -s .local/run-window.dir ]]; then
  left_dir=$(<.local/run-window.dir)
  [[ $left_dir == /tmp/morv-run-window.* && -d $left_dir && -O $left_dir ]] && rm -rf "$left_dir"
  rm -f .local/run-window.dir
fi

log=.local/run.log
: >"$log"

# What the build and the window need, installed once this run holds the checkout, so that a
# second run stops above before it installs anything.
doing="installing what is missing (scripts/install-deps.sh)"
keep_group step 15 "The install step" \
  "Ending the install step (scripts/install-deps.sh) that an earlier make run, killed, left running" \
  scripts/install-deps.sh
wait_group step
((kept_status == 0)) || exit "$kept_status"

doing="reading the local service's address"
while IFS='=' read -r name value; do
  [[ "$name" == SUPABASE_URL || "$name" == SUPABASE_ANON_KEY ]] && export "$name=$value"
done < <(scripts/backend-up.sh --print-env 8>&-)
host_port=${SUPABASE_URL#http://}
port=${host_port##*:}

# This checkout's service answers its health check as the service and takes this checkout's
# key: asked for the signed-in user with the key alone, it wants a user's token, where another
# key is refused as such. Anything else on the port is another program (another checkout's
# service among them).
own_service_answers() {
  local answer
  # Straight to the port: a proxy from the environment would answer for it.
  answer=$(curl -s --noproxy '*' --max-time 5 "$SUPABASE_URL/auth/v1/health" 2>/dev/null) || return 1
  [[ $answer == *'"name":"morv-backend"'* ]] || return 1
  answer=$(curl -s --noproxy '*' --max-time 5 -H "apikey: $SUPABASE_ANON_KEY" "$SUPABASE_URL/auth/v1/user" 2>/dev/null) || return 1
  [[ $answer == *'"error_code":"no_authorization"'* ]]
}

doing="checking the local service's port"
service_running=""
if port_answers "$port"; then
  if ! own_service_answers; then
    echo "Another program answers on 127.0.0.1:$port, the port of this checkout's local service; it is not that service." >&2
    echo "Stop that program, or choose another port for this run: MORV_BACKEND_PORT=<port> make run" >&2
    exit 1
  fi
  service_running=1
  echo "This checkout's local service already runs on 127.0.0.1:$port (scripts/backend-up.sh?): the window uses it and leaves it running."
fi

# Runs a step in a group of its own with its output in the log; on failure shows the log's last
# lines and stops.
#   step LABEL DOING COMMAND...
step() {
  local label=$1
  doing=$2
  shift 2
  local started=$SECONDS
  echo "$label ..."
  echo "== $label: $*" >>"$log"
  keep_group step 15 "$label" "Ending a step ($doing) that an earlier make run, killed, left running" \
    "$@" >>"$log" 2>&1
  wait_group step
  if ((kept_status != 0)); then
    echo "$label failed; the last lines of $log:" >&2
    tail -n 30 "$log" >&2
    exit 1
  fi
  echo "  done in $((SECONDS - started)) s"
}

# Configures a new build folder, one that embeds another export (RUN_BUILD_DIR=build), and one
# whose last configure did not finish (CMake writes its cache even then).
# shellcheck disable=SC2016
build_native='
  build=$1 export_name=$2
  configured=$build/.configured-export
  if [[ $(cat "$configured" 2>/dev/null) != "$export_name" ]] ||
    ! grep -qx "MORV_WEB_EXPORT:STRING=$export_name" "$build/CMakeCache.txt" 2>/dev/null; then
    rm -f "$configured"
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORV_WEB_EXPORT="$export_name" || exit 1
    echo "$export_name" >"$configured"
  fi
  exec cmake --build "$build" -j "$(nproc)" --target morv-desktop morv-backend morv-screenshot morv_webgpu_runtime
'

step "Building the web export against $SUPABASE_URL into web/$export_name (log: $log)" \
  "building the web export" scripts/build-web.sh "$export_name"
step "Building the window and the service into $build" "building the window and the service" \
  bash -c "$build_native" build-native "$build" "$export_name"

service_log=.local/service.log
if [[ -z $service_running ]]; then
  echo "Starting the local service (its first start makes its database, which takes a while) ..."
  doing="starting the local service"
  # New accounts sign in at once: confirmation mails only land in the outbox file here. Its
  # bound: the service's own (15 s) and its database's stop (30 s) within it.
  keep_group service 60 "The local service" \
    "Stopping the local service that an earlier make run, killed, left running" \
    env MORV_BACKEND_EMAIL_CONFIRMATION=off MORV_BACKEND_BIN="$build/morv-backend" \
    MORV_BACKEND_WEB_ROOT="$root/web/$export_name" scripts/backend-up.sh >"$service_log" 2>&1
  own_service=1
  for _ in $(seq 1 600); do
    port_answers "$port" && break
    if ! process_is "${kept[service]}" "${kept_start[service]}"; then
      wait_group service
      echo "The local service did not start; its log ($service_log):" >&2
      tail -n 30 "$service_log" >&2
      exit 1
    fi
    sleep 0.1 8>&-
  done
  # What it did with a database server or a database that a killed run left, here too.
  grep -F -e "that an earlier run left running" -e "left half-made by an earlier run" \
    -e "that an earlier run's initdb left" "$service_log" || true
  port_answers "$port" || { echo "The local service did not answer on port $port; see $service_log" >&2; exit 1; }
  # Another program may have taken the port while the database started.
  own_service_answers || {
    echo "Another program answers on 127.0.0.1:$port instead of the local service (see $service_log)." >&2
    echo "Stop that program, or choose another port for this run: MORV_BACKEND_PORT=<port> make run" >&2
    exit 1
  }
  echo "Local service: $SUPABASE_URL (log: $service_log)"
  echo "E-mail confirmation is off there (MORV_BACKEND_EMAIL_CONFIRMATION=off): a new account signs in at once."
fi

# Waits for the window's group to end, with its status in window_status. The service's may end
# first: that is said, with the last lines of its log, and the window stays. (`wait -n` would miss
# a group that ended just before it began. A stop signal waits for the short sleep here at most,
# which is not handed the lock either: it would hold it a moment past a killed run.)
watch_window() {
  while process_is "${kept[window]}" "${kept_start[window]}"; do
    if [[ -n ${kept[service]:-} ]] && ! process_is "${kept[service]}" "${kept_start[service]}"; then
      wait_group service
      echo "The local service stopped while the window is open (status $kept_status); the last lines of its log ($service_log):" >&2
      tail -n 15 "$service_log" >&2
    fi
    sleep 0.2 8>&-
  done
  wait_group window
  window_status=$kept_status
}

# The window keeps its own storage (its sign-in among it) beside every checkout's.
window_data=${XDG_DATA_HOME:-$HOME/.local/share}/com.morv.desktop

closing() {
  if [[ -z "$own_service" ]]; then
    echo "This checkout's local service on port $port was running before this run: it keeps running."
    return
  fi
  local database=.local/backend-pg
  [[ -s .local/backend-pg.where ]] && database=$(<.local/backend-pg.where)
  echo "Accounts live in the local service's database ($database; its server's log: $database/server.log), its secrets in .local/."
  echo "Its e-mails go to .local/outbox.jsonl, which the first mail creates."
  local afresh=(.local)
  [[ $database == .local/* ]] || afresh+=("$database")
  afresh+=("$window_data")
  echo "To start afresh, with no accounts, no mail and the window signed out: rm -rf$(printf ' %q' "${afresh[@]}"), then make run."
}

if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  if [[ -n "$own_service" ]]; then
    echo "Window: open on display ${DISPLAY:-$WAYLAND_DISPLAY}; closing it stops the local service."
  else
    echo "Window: open on display ${DISPLAY:-$WAYLAND_DISPLAY}."
  fi
  echo "While it is open, the same pages are in a browser at $SUPABASE_URL/ too."
  closing
  doing="showing the window"
  echo "== the window on display ${DISPLAY:-$WAYLAND_DISPLAY}" >>"$log"
  keep_group window 10 "The window" "Closing the window that an earlier make run, killed, left open" \
    "$build/morv-desktop" 2>>"$log"
  watch_window
  # Closed by its title bar, or asked to end (TERM): the window is done, not failed.
  if ((window_status != 0 && window_status != 143)); then
    echo "The window ended with status $window_status; the last lines of $log:" >&2
    tail -n 15 "$log" >&2
    exit "$window_status"
  fi
  exit 0
fi

shot="$PWD/$build/morv-window.png"
echo "No display here: running the window under a virtual display for a screenshot ..."
doing="running the window under a virtual display"
rm -f "$shot"
# Without spaces, for xvfb-run's folder inside it.
window_dir=$(mktemp -d /tmp/morv-run-window.XXXXXX)
echo "$window_dir" >.local/run-window.dir
echo "== the window under a virtual display" >>"$log"
keep_group window 10 "The virtual display's window" \
  "Ending the virtual display's window that an earlier make run, killed, left running" \
  scripts/run-virtual-window.sh "$build" "$shot" "$window_dir" >>"$log" 2>&1
watch_window
cat "$window_dir/window.log" >>"$log" 2>/dev/null || true
if ((window_status != 0)) || [[ ! -s "$shot" ]]; then
  verdict=$(cat "$window_dir/verdict" 2>/dev/null || true)
  echo "The window failed: ${verdict:-the virtual display ended with status $window_status}. No screenshot was saved." >&2
  if [[ -s $window_dir/window.log ]]; then
    echo "The window's last lines (all of them in $log):" >&2
    tail -n 15 "$window_dir/window.log" >&2
  else
    echo "The last lines of $log:" >&2
    tail -n 15 "$log" >&2
  fi
  ((window_status != 0)) && exit "$window_status"
  exit 1
fi
rm -rf "$window_dir" .local/run-window.dir
window_dir=""
echo "Screenshot of the window: $shot"
closing
echo "For a real window, run make run where a display is (a desktop session, or DISPLAY set to one)."
if [[ -n ${kept[service]:-} ]]; then
  stop_service
  # The same service as this run's, for a browser, with this run's port and pages.
  up="scripts/backend-up.sh"
  [[ $port == 54321 ]] || up="MORV_BACKEND_PORT=$port $up"
  echo "The local service has stopped with the window. To keep it running for a browser:"
  echo "  MORV_BACKEND_EMAIL_CONFIRMATION=off $up, then open $SUPABASE_URL/; Ctrl-C stops it."
fi

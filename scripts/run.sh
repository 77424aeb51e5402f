#!/usr/bin/env bash
# The whole application: the local service as scripts/backend-up.sh runs it (its cluster kept
# under .local/, its secrets generated once, e-mail confirmation off), the web export and the
# window built against that service's address and key, then the window. The window and the
# service stop when the window closes, and on Ctrl-C, TERM (also to this script alone) or a
# hang-up. What is missing is installed first (scripts/install-deps.sh). Without a display, the
# window runs under a virtual display, a screenshot is saved and its place printed. A few lines a
# step here; the full logs go to .local/run.log.
#
#   scripts/run.sh [BUILD_DIR]     (default build-run)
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

# What the build and the window need, installed once this run holds the checkout, so that a
# second run stops above before it installs anything.
scripts/install-deps.sh 8>&-

# Whether process $1 still runs: one that has ended but was not yet reaped (its parent killed,
# and no init reaping at once) counts as ended.
still_running() {
  kill -0 "$1" 2>/dev/null && [[ $(ps -o stat= -p "$1" 2>/dev/null) != Z* ]]
}
# A run killed with SIGKILL leaves its window (on a display) and its service
# (scripts/backend-up.sh) running; this run closes and stops them, once it has seen that they
# are this checkout's (started in its folder, with their command), and then starts its own.
#   stop_left PID_FILE COMMAND_PATTERN DOING
stop_left() {
  local pid_file=$1 pattern=$2 doing=$3 left
  [[ -s $pid_file ]] || return 0
  left=$(<"$pid_file")
  if [[ /proc/$left/cwd -ef $root && $(tr '\0' ' ' <"/proc/$left/cmdline" 2>/dev/null) == $pattern ]]; then
    echo "$doing (process $left) ..."
    kill -TERM "$left" 2>/dev/null || true
    for _ in $(seq 300); do
      still_running "$left" || break
      sleep 0.1
    done
    if still_running "$left"; then
      echo "It did not stop; end process $left, then run again." >&2
      exit 1
    fi
  fi
  rm -f "$pid_file"
}
window_pid_file=.local/run-window.pid
service_pid_file=.local/run-service.pid
stop_left "$window_pid_file" '*/morv-desktop ' "Closing the window that an earlier make run, killed, left open"
stop_left "$service_pid_file" '*scripts/backend-up.sh*' \
  "Stopping the local service that an earlier make run, killed, left running"

while IFS='=' read -r name value; do
  [[ "$name" == SUPABASE_URL || "$name" == SUPABASE_ANON_KEY ]] && export "$name=$value"
done < <(scripts/backend-up.sh --print-env 8>&-)
log=.local/run.log
: >"$log"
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

# Runs a step with its output in the log; on failure shows the log's last lines and stops.
step() {
  local label=$1
  shift
  local started=$SECONDS
  echo "$label ..."
  echo "== $label: $*" >>"$log"
  if ! "$@" >>"$log" 2>&1 8>&-; then
    echo "$label failed; the last lines of $log:" >&2
    tail -n 30 "$log" >&2
    exit 1
  fi
  echo "  done in $((SECONDS - started)) s"
}

# Configures a new build folder, one that embeds another export (RUN_BUILD_DIR=build), and one
# whose last configure did not finish (CMake writes its cache even then).
build_native() {
  local configured=$build/.configured-export
  if [[ $(cat "$configured" 2>/dev/null) != "$export_name" ]] ||
    ! grep -qx "MORV_WEB_EXPORT:STRING=$export_name" "$build/CMakeCache.txt" 2>/dev/null; then
    rm -f "$configured"
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORV_WEB_EXPORT="$export_name" || return 1
    echo "$export_name" >"$configured"
  fi
  cmake --build "$build" -j "$(nproc)" --target morv-desktop morv-backend morv-screenshot morv_webgpu_runtime
}

step "Building the web export against $SUPABASE_URL into web/$export_name (log: $log)" \
  scripts/build-web.sh "$export_name"
step "Building the window and the service into $build" build_native

service_pid=""
stop_service() {
  if [[ -n "$service_pid" ]]; then
    # It may have ended by itself already.
    kill -TERM "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
    service_pid=""
    rm -f "$service_pid_file"
    echo "Local service stopped."
  fi
}
# The window on a display, while it runs.
window_pid=""
stop_window() {
  [[ -n "$window_pid" ]] || return 0
  kill -TERM "$window_pid" 2>/dev/null
  wait "$window_pid" 2>/dev/null
  window_pid=""
  rm -f "$window_pid_file"
}
# The virtual display's window script, while it runs: its process id, its log and its verdict.
window_dir=""
virtual_pid=""
stop_virtual_window() {
  [[ -n "$window_dir" ]] || return 0
  if [[ -n "$virtual_pid" ]]; then
    for _ in $(seq 50); do
      [[ -s $window_dir/pid ]] && break
      sleep 0.1
    done
    [[ -s $window_dir/pid ]] && kill -TERM "$(<"$window_dir/pid")" 2>/dev/null
    wait "$virtual_pid" 2>/dev/null
    virtual_pid=""
  fi
  # A hang-up reaches the display too, which then resets, and a TERM that comes while it resets
  # is lost: xvfb-run's own can be. So it is asked again until it has gone.
  if [[ -s $window_dir/display-pid ]]; then
    local display
    display=$(<"$window_dir/display-pid")
    for _ in $(seq 50); do
      [[ $(cat "/proc/$display/comm" 2>/dev/null) == Xvfb ]] || break
      kill -TERM "$display" 2>/dev/null
      sleep 0.1
    done
    [[ $(cat "/proc/$display/comm" 2>/dev/null) == Xvfb ]] && kill -KILL "$display" 2>/dev/null
  fi
  rm -rf "$window_dir"
  window_dir=""
}
# A further signal (a hang-up reaches this script and its children at once) must not cut the
# clean-up short.
clean_up() {
  trap '' INT TERM HUP
  set +e
  stop_window
  stop_virtual_window
  stop_service
}
trap clean_up EXIT
# Ctrl-C reaches the processes started in the background here only through this clean-up.
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

service_log=.local/service.log
if [[ -z $service_running ]]; then
  echo "Starting the local service (its first start makes its database, which takes a while) ..."
  # New accounts sign in at once: confirmation mails only land in the outbox file here.
  MORV_BACKEND_EMAIL_CONFIRMATION=off MORV_BACKEND_BIN="$build/morv-backend" \
    MORV_BACKEND_WEB_ROOT="$root/web/$export_name" scripts/backend-up.sh >"$service_log" 2>&1 8>&- &
  service_pid=$!
  echo "$service_pid" >"$service_pid_file"
  for _ in $(seq 1 600); do
    port_answers "$port" && break
    if ! kill -0 "$service_pid" 2>/dev/null; then
      echo "The local service did not start; its log ($service_log):" >&2
      tail -n 30 "$service_log" >&2
      exit 1
    fi
    sleep 0.1
  done
  # What it did with a database server or a database that a killed run left, here too.
  grep -F -e "that an earlier run left running" -e "left half-made by an earlier run" "$service_log" || true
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

# The window keeps its own storage (its sign-in among it) beside every checkout's.
window_data=${XDG_DATA_HOME:-$HOME/.local/share}/com.morv.desktop

closing() {
  if [[ -z "$service_pid" ]]; then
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
  if [[ -n "$service_pid" ]]; then
    echo "Window: open on display ${DISPLAY:-$WAYLAND_DISPLAY}; closing it stops the local service."
  else
    echo "Window: open on display ${DISPLAY:-$WAYLAND_DISPLAY}."
  fi
  echo "While it is open, the same pages are in a browser at $SUPABASE_URL/ too."
  closing
  status=0
  echo "== the window on display ${DISPLAY:-$WAYLAND_DISPLAY}" >>"$log"
  # In the background, so that a signal to this script alone (TERM from another terminal or a
  # process manager, which make passes on) ends the run at once: bash runs a trap only once the
  # command in the foreground has ended. The clean-up then closes the window.
  "$build/morv-desktop" 2>>"$log" 8>&- &
  window_pid=$!
  echo "$window_pid" >"$window_pid_file"
  wait "$window_pid" || status=$?
  window_pid=""
  rm -f "$window_pid_file"
  # Closed by its title bar, or asked to end (TERM): the window is done, not failed.
  if ((status != 0 && status != 143)); then
    echo "The window ended with status $status; the last lines of $log:" >&2
    tail -n 15 "$log" >&2
    exit $status
  fi
  exit 0
fi

shot="$PWD/$build/morv-window.png"
echo "No display here: running the window under a virtual display for a screenshot ..."
rm -f "$shot"
window_dir=$(mktemp -d)
echo "== the window under a virtual display" >>"$log"
# In the background, so that Ctrl-C reaches the window, the window manager and the display only
# through the clean-up above, and with hang-ups ignored for the same reason (the display would
# outlive its xvfb-run): the window script then stops its two, and xvfb-run its display.
# A window that ends before its screenshot, does not load its page, or draws no more than one
# colour on the display's has failed: the script ends with its status (or 1) and leaves its
# reason in "verdict" and no screenshot.
(
  trap '' HUP
  exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" bash -c '
    build=$1 shot=$2 dir=$3
    app="" wm=""
    finish() {
      trap "" TERM
      kill $app $wm 2>/dev/null
      wait $app $wm 2>/dev/null
    }
    trap finish EXIT
    trap "exit 143" TERM
    echo $$ >"$dir/pid"
    pgrep -P "$PPID" -x Xvfb >"$dir/display-pid"
    openbox >/dev/null 2>&1 & wm=$!
    MORV_LOG=${MORV_LOG:-morv_desktop=debug} "$build/morv-desktop" 2>"$dir/window.log" & app=$!
    ended() {
      kill -0 "$app" 2>/dev/null && return 1
      wait "$app"
      status=$?
      echo "the window ended with status $status before its screenshot" >"$dir/verdict"
      exit $((status ? status : 1))
    }
    loaded() { grep -qF "[MORV] page loaded:" "$dir/window.log"; }
    for _ in $(seq 600); do
      loaded && break
      ended
      sleep 0.1
    done
    if ! loaded; then
      echo "the window did not load its page within a minute" >"$dir/verdict"
      exit 1
    fi
    # Software rendering is slow here: wait until the page has been drawn (or 30 s have passed).
    drawn_by=$((SECONDS + 30))
    while ((SECONDS < drawn_by)); do
      ended
      colours=$("$build/morv-screenshot" "$shot" | cut -d" " -f2)
      ((${colours:-0} > 1000)) && break
      sleep 0.1
    done
    # The first drawing is the stored page; the title bar and the entrance animations follow.
    sleep 3
    ended
    # The background of the display and that of the window make two colours: a page adds more.
    colours=$("$build/morv-screenshot" "$shot" | cut -d" " -f2)
    if ((${colours:-0} <= 2)); then
      rm -f "$shot"
      echo "the window drew no page on the virtual display (a screenshot of ${colours:-no} colours)" >"$dir/verdict"
      exit 1
    fi
  ' _ "$build" "$shot" "$window_dir"
) >>"$log" 2>&1 8>&- &
virtual_pid=$!
window_status=0
wait "$virtual_pid" || window_status=$?
virtual_pid=""
cat "$window_dir/window.log" >>"$log" 2>/dev/null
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
rm -rf "$window_dir"
window_dir=""
echo "Screenshot of the window: $shot"
closing
echo "For a real window, run make run where a display is (a desktop session, or DISPLAY set to one)."
if [[ -n "$service_pid" ]]; then
  stop_service
  # The same service as this run's, for a browser, with this run's port and pages.
  up="scripts/backend-up.sh"
  [[ $port == 54321 ]] || up="MORV_BACKEND_PORT=$port $up"
  echo "The local service has stopped with the window. To keep it running for a browser:"
  echo "  MORV_BACKEND_EMAIL_CONFIRMATION=off $up, then open $SUPABASE_URL/; Ctrl-C stops it."
fi

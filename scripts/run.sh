#!/usr/bin/env bash
# The whole application: the local service as scripts/backend-up.sh runs it (its cluster kept
# under .local/, its secrets generated once, e-mail confirmation off), the web export and the
# window built against that service's address and key, then the window. The service stops when
# the window closes. Without a display, the window runs under a virtual one, a screenshot is
# saved and its place printed. A few lines a step here; the full logs go to .local/run.log.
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

while IFS='=' read -r name value; do
  [[ "$name" == SUPABASE_URL || "$name" == SUPABASE_ANON_KEY ]] && export "$name=$value"
done < <(scripts/backend-up.sh --print-env)
log=.local/run.log
: >"$log"

# Runs a step with its output in the log; on failure shows the log's last lines and stops.
step() {
  local label=$1
  shift
  local started=$SECONDS
  echo "$label ..."
  echo "== $label: $*" >>"$log"
  if ! "$@" >>"$log" 2>&1; then
    echo "$label failed; the last lines of $log:" >&2
    tail -n 30 "$log" >&2
    exit 1
  fi
  echo "  done in $((SECONDS - started)) s"
}

# Configures only a new build folder, or one that embeds another export (RUN_BUILD_DIR=build).
build_native() {
  grep -qx "MORV_WEB_EXPORT:STRING=$export_name" "$build/CMakeCache.txt" 2>/dev/null ||
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORV_WEB_EXPORT="$export_name"
  cmake --build "$build" -j "$(nproc)" --target morv-desktop morv-backend morv-screenshot morv_webgpu_runtime
}

step "Building the web export against $SUPABASE_URL into web/$export_name (log: $log)" \
  scripts/build-web.sh "$export_name"
step "Building the window and the service into $build" build_native

host_port=${SUPABASE_URL#http://}
port=${host_port##*:}
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }

service_pid=""
service_answered=""
stop_service() {
  if [[ -n "$service_pid" ]]; then
    kill -TERM "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
    service_pid=""
    [[ -n "$service_answered" ]] && echo "Local service stopped."
  fi
}
# The virtual display's window script, while it runs (its process id is in this file).
window_pid_file=""
stop_virtual_window() {
  if [[ -n "$window_pid_file" && -s "$window_pid_file" ]]; then
    kill -TERM "$(<"$window_pid_file")" 2>/dev/null || true
  fi
  [[ -n "${virtual_pid:-}" ]] && { wait "$virtual_pid" 2>/dev/null || true; }
  [[ -n "$window_pid_file" ]] && rm -f "$window_pid_file"
  window_pid_file=""
}
trap 'stop_virtual_window; stop_service' EXIT
# Ctrl-C reaches the processes started in the background here only through this clean-up.
trap 'exit 130' INT
trap 'exit 143' TERM

service_log=.local/service.log
if listening; then
  echo "A service already answers on 127.0.0.1:$port (scripts/backend-up.sh?): the window uses it, with its own settings."
else
  # New accounts sign in at once: confirmation mails only land in the outbox file here.
  MORV_BACKEND_EMAIL_CONFIRMATION=off MORV_BACKEND_BIN="$build/morv-backend" \
    MORV_BACKEND_WEB_ROOT="$root/web/$export_name" scripts/backend-up.sh >"$service_log" 2>&1 &
  service_pid=$!
  # The first start creates the cluster, which takes a while.
  for _ in $(seq 1 600); do
    listening && break
    if ! kill -0 "$service_pid" 2>/dev/null; then
      echo "The local service did not start; its log ($service_log):" >&2
      tail -n 30 "$service_log" >&2
      exit 1
    fi
    sleep 0.1
  done
  listening || { echo "The local service did not answer on port $port; see $service_log" >&2; exit 1; }
  service_answered=1
  echo "Local service: $SUPABASE_URL (log: $service_log)"
  echo "E-mail confirmation is off there (MORV_BACKEND_EMAIL_CONFIRMATION=off): a new account signs in at once."
fi

# The window keeps its own storage (its sign-in among it) beside every checkout's.
window_data=${XDG_DATA_HOME:-$HOME/.local/share}/com.morv.desktop

closing() {
  if [[ -z "$service_pid" ]]; then
    echo "The service on port $port is not this run's: it keeps running, with its own accounts and settings."
    return
  fi
  local database=.local/backend-pg
  [[ -s .local/backend-pg.where ]] && database=$(<.local/backend-pg.where)
  echo "Accounts live in the local service's database ($database), its secrets in .local/; its e-mails go to .local/outbox.jsonl."
  local afresh=.local
  [[ $database == .local/* ]] || afresh+=" $database"
  echo "To start afresh, with no accounts, no mail and the window signed out: rm -rf $afresh $window_data, then make run."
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
  "$build/morv-desktop" 2>>"$log" || status=$?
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
window_pid_file=$(mktemp)
echo "== the window under a virtual display" >>"$log"
# In the background, so that Ctrl-C reaches the window, the window manager and the display only
# through the clean-up above: the window script then stops its two, and xvfb-run its display.
xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" bash -c '
  build=$1 shot=$2
  app_log=$(mktemp)
  app="" wm=""
  finish() {
    kill $app $wm 2>/dev/null
    wait $app $wm 2>/dev/null
    cat "$app_log"
    rm -f "$app_log"
  }
  trap finish EXIT
  trap "exit 143" TERM
  echo $$ >"$3"
  openbox >/dev/null 2>&1 & wm=$!
  MORV_LOG=${MORV_LOG:-morv_desktop=debug} "$build/morv-desktop" 2>"$app_log" & app=$!
  for _ in $(seq 600); do
    grep -q "page loaded" "$app_log" && break
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
  done
  # Software rendering is slow here: wait until the page has been drawn (or 30 s have passed).
  for _ in $(seq 150); do
    colours=$("$build/morv-screenshot" "$shot" | cut -d" " -f2)
    ((colours > 1000)) && break
    sleep 0.1
  done
  # The first drawing is the stored page; the title bar and the entrance animations follow.
  sleep 3
  "$build/morv-screenshot" "$shot"
' _ "$build" "$shot" "$window_pid_file" >>"$log" 2>&1 &
virtual_pid=$!
wait "$virtual_pid" || true
virtual_pid=""
rm -f "$window_pid_file"
window_pid_file=""
if [[ -s "$shot" ]]; then
  echo "Screenshot of the window: $shot"
else
  echo "The window left no screenshot; see $log" >&2
fi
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

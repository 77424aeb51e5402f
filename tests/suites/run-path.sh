#!/usr/bin/env bash
# The newcomer's `make run`, from a fresh clone of this checkout's HEAD in a folder whose path
# holds a space (no .local, no build, no export; only the npm folders are copied in, when they
# match), without a display: three runs in a row, each leaving its screenshot and none of its
# processes, the later two building nothing. Then the ways a run can end or be hindered, each
# followed by a run that still works and leaving nothing behind: SIGKILL to the whole run, SIGKILL
# to the run script alone, on a display of the suite's own SIGKILL to the run script alone (its
# window left open) and TERM to the run script or to make alone, a hang-up, Ctrl-C (with a second
# run started meanwhile), SIGKILL while the first database is made, a window that cannot start
# or shows no page, this checkout's service already running, further signals while the service
# script cleans up, and another program on the service's port (and a run right after it
# stopped). Then where the encrypted store's generated key pair is kept. The clone's service
# listens on a free port and its user folders are temporary: the developer's own .local/,
# configuration and service on port 54321 are never touched. The runs get every signal's default handling back, so the
# suite holds also when started with SIGINT or SIGHUP ignored (`make test &` from a script,
# nohup). Closes with "N passed, N failed".
#
#   tests/suites/run-path.sh [BUILD_DIR]     (BUILD_DIR is not used: the clone builds its own)
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
root=$PWD
passed=0 failed=0

check() {  # check NAME COMMAND...: counts the command's outcome
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok   $name"
  else
    failed=$((failed + 1))
    echo "FAIL $name"
  fi
}
finish() {
  echo "run-path: $passed passed, $failed failed"
  ((failed == 0))
  exit
}

if ! git -C "$root" rev-parse -q --verify HEAD >/dev/null || [[ ! -f web/package.json ]]; then
  echo "run-path: no git history or no web interface here; nothing to run"
  echo "run-path: 0 passed, 0 failed"
  exit 0
fi

source scripts/ports.sh
scratch=$(mktemp -d /tmp/morv-run-path.XXXXXX)
# Traversable, so the database's owner (postgres, when run as root) reaches the clone's cluster.
chmod 711 "$scratch"
mkdir -m 711 "$scratch/path with space"
clone="$scratch/path with space/clone"
pg_data=$clone/.local/backend-pg/data
pg_ctl=$(pg_config --bindir 2>/dev/null)/pg_ctl
[[ -x $pg_ctl ]] || pg_ctl=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)/pg_ctl

# Every process of the clone's runs: its folder is in the clone (the database server's is its data
# folder), its command line names the clone, or it carries the runs' own configuration folder.
run_processes() {
  python3 - "$clone" "XDG_CONFIG_HOME=$scratch/config" <<'PY'
import os, sys
clone, mark = sys.argv[1], sys.argv[2].encode()
for pid in filter(str.isdigit, os.listdir('/proc')):
    try:
        cwd = os.readlink(f'/proc/{pid}/cwd')
        with open(f'/proc/{pid}/cmdline', 'rb') as f:
            command = f.read().replace(b'\0', b' ').decode(errors='replace')
        with open(f'/proc/{pid}/environ', 'rb') as f:
            environment = f.read().split(b'\0')
    except OSError:
        continue
    if int(pid) != os.getpid() and (cwd == clone or cwd.startswith(clone + '/') or
                                    clone + '/' in command or mark in environment):
        print(pid, command[:120])
PY
}
# Waits up to $1 seconds for the runs' processes to end; lists those left.
none_left() {
  local left
  for _ in $(seq $(($1 * 5))); do
    left=$(run_processes)
    [[ -z $left ]] && return 0
    sleep 0.2
  done
  echo "left running:" >&2
  echo "$left" >&2
  return 1
}
database_stopped() { ! _as_owner "$pg_ctl" -D "$pg_data" status >/dev/null 2>&1; }
_as_owner() { if [[ $(id -u) -eq 0 ]]; then runuser -u postgres -- "$@"; else "$@"; fi; }

# Whatever a failed case left: the database server first, then the rest, by process id.
end_run_processes() {
  local pid
  [[ -f $pg_data/postmaster.pid ]] && _as_owner "$pg_ctl" -D "$pg_data" -m immediate -w stop >/dev/null 2>&1
  for pid in $(run_processes | cut -d' ' -f1); do kill -KILL "$pid" 2>/dev/null; done
}
stand_in="" display_pid=""
clean_up() {
  end_run_processes
  [[ -n $stand_in ]] && kill -KILL "$stand_in" 2>/dev/null
  [[ -n $display_pid ]] && kill -KILL "$display_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap clean_up EXIT

port=$(free_port) || { echo "run-path: no free port" >&2; failed=1; finish; }

git clone -q --no-checkout "$root" "$clone" && git -C "$clone" checkout -q --detach "$(git -C "$root" rev-parse HEAD)" ||
  { echo "run-path: the clone failed" >&2; failed=1; finish; }
# The npm folders as `npm ci` would leave them, when this checkout's match the clone's lock files.
for dir in $(cat "$clone"/scripts/deps/*.npm 2>/dev/null | sed 's/#.*//' | awk 'NF' | sort -u); do
  if [[ -f $root/$dir/node_modules/.package-lock.json ]] &&
    cmp -s "$root/$dir/package-lock.json" "$clone/$dir/package-lock.json" &&
    [[ ! $root/$dir/package-lock.json -nt $root/$dir/node_modules/.package-lock.json ]]; then
    cp -a "$root/$dir/node_modules" "$clone/$dir/node_modules"
    touch "$clone/$dir/node_modules/.package-lock.json"
  fi
done

# The runs' environment: every signal handled as by default (an ignored SIGINT or SIGHUP is
# inherited, and a script cannot take it back), no display, this suite's port and user folders,
# no given settings, and none of an enclosing make's (when `make test` runs this suite).
run_env=(env --default-signal -u DISPLAY -u WAYLAND_DISPLAY -u MAKEFLAGS -u MAKELEVEL -u MFLAGS -u MORV_BACKEND_BIN -u MORV_BACKEND_WEB_ROOT
  -u MORV_BACKEND_JWT_SECRET -u MORV_BACKEND_ANON_KEY -u MORV_BACKEND_OUTBOX
  -u LOCAL_ENCRYPTION_SALT -u LOCAL_ENCRYPTION_PASSPHRASE -u LOCAL_STORE_SALT -u LOCAL_STORE_PASSPHRASE -u GDK_BACKEND
  MORV_BACKEND_PORT="$port" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data"
  XDG_CACHE_HOME="$scratch/cache" MORV_LOG=)
shot=$clone/build-run/morv-window.png
export_page=$clone/web/out-run/index.html
window=$clone/build-run/morv-desktop

# One `make run` to its end; checks its status, its fresh screenshot and that nothing is left.
run_once() {
  local label=$1 log=$scratch/$1.log started=$scratch/$1.started status=0
  touch "$started"
  "${run_env[@]}" make -C "$clone" --no-print-directory run >"$log" 2>&1 || status=$?
  check "$label: make run ends with status 0" test "$status" -eq 0
  check "$label: leaves a new screenshot" test -s "$shot" -a "$shot" -nt "$started"
  check "$label: says where the screenshot is" grep -qF "Screenshot of the window: $shot" "$log"
  check "$label: leaves no process of its own (service, database, display, window)" none_left 10
  check "$label: its database server has stopped" database_stopped
  ((status == 0)) || tail -n 20 "$log" "$clone/.local/run.log" "$clone/.local/service.log" >&2
}

# Starts `make run` in a process group of its own, as a terminal's foreground job is (job
# control, so that SIGINT is not ignored there); its log is $scratch/LABEL.log.
#   start_run LABEL [VAR=VALUE...]
start_run() {
  set -m
  "${run_env[@]}" "${@:2}" make -C "$clone" --no-print-directory run >"$scratch/$1.log" 2>&1 &
  group=$!
  set +m
}
# Starts `make run` as above and waits until its window runs.
run_until_window() {
  start_run "$@"
  for _ in $(seq 300); do
    pgrep -g "$group" -x morv-desktop >/dev/null && { sleep 1; return 0; }
    kill -0 "$group" 2>/dev/null || break
    sleep 0.2
  done
  echo "$1: the window did not start" >&2
  tail -n 20 "$scratch/$1.log" >&2
  return 1
}
# Ends a started run that a case could not finish, with everything it started.
abandon_run() {
  kill -KILL -- "-$group" 2>/dev/null
  wait "$group" 2>/dev/null
  end_run_processes
}
# Whether process $1 runs (one that ended counts as ended while no init has reaped it yet).
process_runs() {
  local stat
  stat=$(ps -o stat= -p "$1" 2>/dev/null)
  [[ -n $stat && $stat != Z* ]]
}
# Whether the started run (its make) ends within $1 seconds.
run_ends_within() {
  for _ in $(seq $(($1 * 5))); do
    process_runs "$group" || return 0
    sleep 0.2
  done
  return 1
}

started=$SECONDS
run_once first-run
echo "run-path: the first run (building everything, in a path with a space) took $((SECONDS - started)) s"
export_built=$(stat -c %Y.%y "$export_page" 2>/dev/null)
window_built=$(stat -c %Y.%y "$window" 2>/dev/null)
for label in second-run third-run; do
  started=$SECONDS
  run_once "$label"
  echo "run-path: the $label took $((SECONDS - started)) s"
  check "$label: builds neither the export nor the window again" \
    test "$(stat -c %Y.%y "$export_page")" == "$export_built" -a "$(stat -c %Y.%y "$window")" == "$window_built"
done

# SIGKILL to the whole run, as when a terminal is closed hard: the database server, in a session
# of its own, outlives it; the next run stops it, configures again, and works.
if run_until_window killed-run; then
  kill -KILL -- "-$group" 2>/dev/null
  wait "$group" 2>/dev/null
  outlived=1
  database_stopped && outlived=0 && echo "run-path: (the killed run's database server did not outlive it)"
  # Its configure cut short too, as a failed one leaves it: the cache written, no build file.
  rm -f "$clone/build-run/build.ninja" "$clone/build-run/.configured-export"
  run_once after-killed-run
  check "after-killed-run: configures again after a configure that did not finish" \
    grep -qF "Build files have been written" "$clone/.local/run.log"
  ((outlived)) && check "after-killed-run: stops the database server the killed run left" \
    grep -qF "Stopping the database server that an earlier run left running" "$clone/.local/service.log"
  ((outlived)) && check "after-killed-run: says so on the terminal too" \
    grep -qF "Stopping the database server that an earlier run left running" "$scratch/after-killed-run.log"
else
  check "killed-run: the window starts" false
  abandon_run
fi

# SIGKILL to the run script alone: its service, its database and its virtual window outlive it
# (the window ends by itself after its screenshot); the next run stops that service and works.
if run_until_window orphaning-run; then
  kill -KILL "$(pgrep -o -g "$group" -f "^bash scripts/run.sh")" 2>/dev/null
  wait "$group" 2>/dev/null
  for _ in $(seq 450); do
    pgrep -g "$group" -f xvfb-run >/dev/null || break
    sleep 0.2
  done
  check "orphaning-run: its service outlives the run script" eval '[[ $(run_processes) == *scripts/backend-up.sh* ]]'
  run_once after-orphaning-run
  check "after-orphaning-run: stops the service the killed run left" \
    grep -qF "Stopping the local service that an earlier make run, killed, left running" "$scratch/after-orphaning-run.log"
else
  check "orphaning-run: the window starts" false
  abandon_run
fi

# On a display of this suite's own (a real window, which the run waits for): SIGKILL to the run
# script alone leaves its window open; the next run closes that window before it opens its own.
# TERM to the run script alone, and to make alone (as from another terminal or a process
# manager, which signal one process), ends a run within seconds, leaving nothing.
#   term_ends_run LABEL PID WHAT: sends TERM to PID (WHAT) of the started run LABEL, and checks
term_ends_run() {
  local label=$1
  kill -TERM "$2"
  check "$label: TERM to $3 alone ends the run within 30 s" run_ends_within 30
  check "$label: leaves no process of its own (window, service, database)" none_left 30
  check "$label: its database server has stopped" database_stopped
  check "$label: stops the service" grep -qF "Local service stopped." "$scratch/$label.log"
  abandon_run
}
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$scratch/display" >"$scratch/display.log" 2>&1 &
display_pid=$!
for _ in $(seq 300); do
  [[ -s $scratch/display ]] && break
  sleep 0.1
done
if [[ -s $scratch/display ]]; then
  on_display=DISPLAY=:$(<"$scratch/display")
  if run_until_window left-window-run "$on_display"; then
    # The oldest: the window's own children are named as it is until they have started.
    left_window=$(pgrep -o -g "$group" -x morv-desktop)
    kill -KILL "$(pgrep -o -g "$group" -f "^bash scripts/run.sh")" 2>/dev/null
    wait "$group" 2>/dev/null
    check "left-window-run: its window outlives the run script" process_runs "$left_window"
    if run_until_window after-left-window-run "$on_display"; then
      check "after-left-window-run: closes the window the killed run left" eval '! process_runs "$left_window"'
      check "after-left-window-run: says so" \
        grep -qF "Closing the window that an earlier make run, killed, left open" "$scratch/after-left-window-run.log"
      kill -KILL "$left_window" 2>/dev/null
      term_ends_run after-left-window-run "$(pgrep -o -g "$group" -f "^bash scripts/run.sh")" "the run script"
    else
      check "after-left-window-run: the window starts" false
      abandon_run
    fi
  else
    check "left-window-run: the window starts" false
    abandon_run
  fi
  if run_until_window make-terminated-run "$on_display"; then
    term_ends_run make-terminated-run "$group" make
  else
    check "make-terminated-run: the window starts" false
    abandon_run
  fi
else
  check "a display of its own: Xvfb starts" false
fi
kill "$display_pid" 2>/dev/null
wait "$display_pid" 2>/dev/null
display_pid=""

# Sends SIGNAL to the started run LABEL's process group, and checks that it ends as a failure
# (make reports the WHAT) with nothing of its own left and its service stopped.
signal_run() {
  local label=$1 signal=$2 what=$3 status
  kill "-$signal" -- "-$group"
  wait "$group"
  status=$?
  check "$label: make reports the $what" test "$status" -ne 0
  check "$label: leaves no process of its own" none_left 30
  check "$label: its database server has stopped" database_stopped
  check "$label: stops the service" grep -qF "Local service stopped." "$scratch/$label.log"
}

# A hang-up (the terminal closed) to the make's process group while the window runs.
if run_until_window hung-up-run; then
  signal_run hung-up-run HUP hang-up
else
  check "hung-up-run: the window starts" false
  abandon_run
fi

# Ctrl-C: SIGINT to the make's process group while the window runs. Before it, a second run
# started beside the first ends at once and leaves the first's logs and builds alone.
if run_until_window interrupted-run; then
  logs_before=$(wc -c <"$clone/.local/run.log")/$(wc -c <"$clone/.local/service.log")
  # With the web's packages due for an install (their stamp made old), by an npm that records it.
  packages_stamp=$clone/web/node_modules/.package-lock.json
  touch -r "$packages_stamp" "$scratch/packages-stamp-time"
  touch -d 2000-01-01 "$packages_stamp"
  mkdir -p "$scratch/recording-npm"
  printf '#!/bin/sh\ntouch "%s"\n' "$scratch/npm-ran" >"$scratch/recording-npm/npm"
  chmod +x "$scratch/recording-npm/npm"
  status=0
  "${run_env[@]}" PATH="$scratch/recording-npm:$PATH" timeout 60 make -C "$clone" --no-print-directory run \
    >"$scratch/beside-run.log" 2>&1 || status=$?
  touch -r "$scratch/packages-stamp-time" "$packages_stamp"
  logs_after=$(wc -c <"$clone/.local/run.log")/$(wc -c <"$clone/.local/service.log")
  check "beside-run: a second run at once ends with a non-zero status" test "$status" -ne 0 -a "$status" -ne 124
  check "beside-run: says that a run is already running" grep -qF "make run is already running in this checkout" "$scratch/beside-run.log"
  check "beside-run: installs nothing" eval '[[ ! -e $scratch/npm-ran ]] && ! grep -qF Installing "$scratch/beside-run.log"'
  check "beside-run: builds nothing" eval '! grep -qF Building "$scratch/beside-run.log"'
  check "beside-run: leaves the first run's logs as they were" test "$logs_after" == "$logs_before"
  signal_run interrupted-run INT interruption
else
  check "interrupted-run: the window starts" false
  abandon_run
fi

# SIGKILL while the first database is made (its folder removed first): the next run makes a
# half-made one anew and works.
rm -rf "$clone/.local/backend-pg"
start_run database-killed-run
for _ in $(seq 1200); do
  [[ -f $pg_data/PG_VERSION ]] && break
  kill -0 "$group" 2>/dev/null || break
  sleep 0.05
done
kill -KILL -- "-$group" 2>/dev/null
wait "$group" 2>/dev/null
check "database-killed-run: killed before its database was finished" test -f "$pg_data/PG_VERSION" -a ! -f "$clone/.local/backend-pg/ready"
cut_short=0
grep -qF "Success." "$clone/.local/backend-pg/initdb.log" 2>/dev/null || cut_short=1
run_once after-database-killed-run
((cut_short)) && check "after-database-killed-run: makes the half-made database anew" \
  grep -qF "left half-made by an earlier run; making it anew" "$clone/.local/service.log"
((cut_short)) && check "after-database-killed-run: says so on the terminal too" \
  grep -qF "left half-made by an earlier run; making it anew" "$scratch/after-database-killed-run.log"

# A finished database without the mark (as made before the mark existed) whose server will not
# start: the run fails and the database is kept as it was, never made anew.
rm -f "$clone/.local/backend-pg/ready"
bad_setting="shared_buffers = 'none'"
echo "$bad_setting" >>"$pg_data/postgresql.auto.conf"
status=0
"${run_env[@]}" make -C "$clone" --no-print-directory run >"$scratch/server-fails-run.log" 2>&1 || status=$?
check "server-fails-run: make run ends with a non-zero status" test "$status" -ne 0
check "server-fails-run: keeps the finished database" grep -qxF "$bad_setting" "$pg_data/postgresql.auto.conf"
check "server-fails-run: leaves no process of its own" none_left 10
sed -i "/^shared_buffers = 'none'\$/d" "$pg_data/postgresql.auto.conf"

# A window that cannot start (GTK told to use Wayland, where no compositor runs): the run fails
# with the window's own lines and claims no screenshot.
status=0
"${run_env[@]}" GDK_BACKEND=wayland make -C "$clone" --no-print-directory run >"$scratch/no-window-run.log" 2>&1 || status=$?
check "no-window-run: make run ends with a non-zero status" test "$status" -ne 0
check "no-window-run: shows the window's lines" grep -qF "no display could be opened" "$scratch/no-window-run.log"
check "no-window-run: claims no screenshot" eval '! grep -qF "Screenshot of the window" "$scratch/no-window-run.log"'
check "no-window-run: leaves no screenshot" test ! -e "$shot"
check "no-window-run: leaves no process of its own" none_left 10
check "no-window-run: its database server has stopped" database_stopped

# Windows that show no page: one that says its page loaded but draws one colour (beside the
# display's background), and one that draws but never loads its page. Each fails the run with
# its reason and claims no screenshot. A stand-in (drawing through libX11, which GTK brings)
# takes the window's place; being newer than the window's sources, it is not built over.
cat >"$scratch/stand-in-window.py" <<'PY'
import ctypes, sys, time
colours, loads = int(sys.argv[1]), sys.argv[2] == 'loads'
x11 = ctypes.CDLL('libX11.so.6')
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + \
    [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2
x11.XCreateSimpleWindow.restype = ctypes.c_ulong
x11.XDefaultGC.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XDefaultGC.restype = ctypes.c_void_p
x11.XSetForeground.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_ulong]
x11.XFillRectangle.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p] + \
    [ctypes.c_int] * 2 + [ctypes.c_uint] * 2
for name in ('XMapRaised', 'XClearWindow'):
    getattr(x11, name).argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]


class Attributes(ctypes.Structure):  # XSetWindowAttributes
    _fields_ = [('background_pixmap', ctypes.c_ulong), ('background_pixel', ctypes.c_ulong),
                ('border_pixmap', ctypes.c_ulong), ('border_pixel', ctypes.c_ulong),
                ('bit_gravity', ctypes.c_int), ('win_gravity', ctypes.c_int),
                ('backing_store', ctypes.c_int), ('backing_planes', ctypes.c_ulong),
                ('backing_pixel', ctypes.c_ulong), ('save_under', ctypes.c_int),
                ('event_mask', ctypes.c_long), ('do_not_propagate_mask', ctypes.c_long),
                ('override_redirect', ctypes.c_int), ('colormap', ctypes.c_ulong),
                ('cursor', ctypes.c_ulong)]


x11.XChangeWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                        ctypes.POINTER(Attributes)]
display = x11.XOpenDisplay(None)
window = x11.XCreateSimpleWindow(display, x11.XDefaultRootWindow(display), 100, 100, 800, 500, 0, 0,
                                 0x204080)
# Undecorated, as the real window is: the window manager draws no frame around it.
x11.XChangeWindowAttributes(display, window, 1 << 9, ctypes.byref(Attributes(override_redirect=1)))
x11.XMapRaised(display, window)
x11.XSync(display, 0)
gc = x11.XDefaultGC(display, 0)
while True:
    x11.XClearWindow(display, window)
    for row in range(1, colours):
        x11.XSetForeground(display, gc, row * 0x10101 % 0xffffff)
        x11.XFillRectangle(display, window, gc, 0, row, 800, 1)
    x11.XSync(display, 0)
    if loads:
        print('[MORV] page loaded: morv://localhost/', file=sys.stderr, flush=True)
        loads = False
    time.sleep(0.5)
PY
mv "$window" "$scratch/morv-desktop"
while read -r label colours loads verdict; do
  printf '#!/bin/sh\nexec python3 %q %s %s\n' "$scratch/stand-in-window.py" "$colours" "$loads" >"$window"
  chmod +x "$window"
  status=0
  "${run_env[@]}" make -C "$clone" --no-print-directory run >"$scratch/$label.log" 2>&1 || status=$?
  check "$label: make run ends with a non-zero status" test "$status" -ne 0
  check "$label: says why ($verdict)" grep -qF "The window failed: the window $verdict" "$scratch/$label.log"
  check "$label: claims no screenshot" eval '! grep -qF "Screenshot of the window" "$scratch/$label.log"'
  check "$label: leaves no process of its own" none_left 10
done <<'CASES'
one-colour-window-run 1 loads drew no page
page-less-window-run 400 never did not load its page
CASES
mv -f "$scratch/morv-desktop" "$window"

# This checkout's service already running (scripts/backend-up.sh, as in another terminal): the
# run's window uses it, and leaves it running.
set -m
"${run_env[@]}" bash "$clone/scripts/backend-up.sh" >"$scratch/backend-up.log" 2>&1 &
up_group=$!
set +m
wait_for_port "$port" 30
status=0
"${run_env[@]}" make -C "$clone" --no-print-directory run >"$scratch/beside-service-run.log" 2>&1 || status=$?
check "beside-service-run: make run ends with status 0" test "$status" -eq 0
check "beside-service-run: names the running service as this checkout's" \
  grep -qF "This checkout's local service already runs on 127.0.0.1:$port" "$scratch/beside-service-run.log"
check "beside-service-run: says where the screenshot is" grep -qF "Screenshot of the window: $shot" "$scratch/beside-service-run.log"
check "beside-service-run: leaves that service running" port_answers "$port"
((status == 0)) || tail -n 20 "$scratch/beside-service-run.log" >&2
kill -TERM -- "-$up_group" 2>/dev/null
wait "$up_group" 2>/dev/null
check "beside-service-run: nothing is left once that service stops" none_left 30
check "beside-service-run: its database server has stopped" database_stopped

# Further signals while scripts/backend-up.sh cleans up (a hang-up reaches it and the run that
# started it, which then asks it to end too): a stand-in service that stops only when told holds
# the clean-up while TERM, INT and HUP arrive, and the clean-up still stops the database server.
cat >"$scratch/slow-service" <<SERVICE
#!/usr/bin/env bash
trap 'touch "$scratch/service-stopping"' TERM
touch "$scratch/service-started"
for _ in \$(seq 1200); do
  [[ -e "$scratch/service-may-stop" ]] && exit 0
  sleep 0.1
done
SERVICE
chmod +x "$scratch/slow-service"
set -m
"${run_env[@]}" MORV_BACKEND_BIN="$scratch/slow-service" bash "$clone/scripts/backend-up.sh" >"$scratch/slow-stop.log" 2>&1 &
group=$!
set +m
for marker in service-started service-stopping; do
  for _ in $(seq 600); do
    [[ -e $scratch/$marker ]] && break
    process_runs "$group" || break
    sleep 0.1
  done
  [[ $marker == service-started ]] && kill -TERM "$group"
done
check "slow-stop: the clean-up asks the service to stop" test -e "$scratch/service-stopping"
for signal in TERM INT HUP; do kill "-$signal" "$group" 2>/dev/null; done
# Time for those signals to be taken, before the service may stop.
sleep 1
touch "$scratch/service-may-stop"
check "slow-stop: backend-up.sh ends once its service has stopped" run_ends_within 60
check "slow-stop: its database server has stopped" database_stopped
check "slow-stop: leaves no process of its own" none_left 30
abandon_run

# Another program on the service's port: a plain web server, and one that answers the health
# check as the service does but refuses this checkout's key (another checkout's service). The
# run ends at once, naming the port and the setting that moves it.
start_stand_in() {  # start_stand_in plain|service: listens on the service's port until killed
  python3 - "$port" "$1" <<'PY' &
import http.server, sys
port, kind = int(sys.argv[1]), sys.argv[2]
class Answer(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if kind == 'service' and self.path == '/auth/v1/health':
            status, body = 200, b'{"name":"morv-backend","description":"local authentication service"}'
        elif kind == 'service':
            status, body = 401, b'{"message":"Invalid API key"}'
        else:
            status, body = 404, b'Not here'
        # No length: the answer ends where this side closes, before the client does, so that
        # the closed connections wait out their close on this port, as a web server's do.
        self.send_response(status)
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
http.server.HTTPServer(('127.0.0.1', port), Answer).serve_forever()
PY
  stand_in=$!
  wait_for_port "$port" 5
}
stop_stand_in() {
  kill "$stand_in" 2>/dev/null
  wait "$stand_in" 2>/dev/null
  stand_in=""
}
for kind in plain service; do
  label=port-taken-$kind
  if start_stand_in "$kind"; then
    status=0
    "${run_env[@]}" timeout 60 make -C "$clone" --no-print-directory run >"$scratch/$label.log" 2>&1 || status=$?
    check "$label: make run ends with a non-zero status" test "$status" -ne 0 -a "$status" -ne 124
    check "$label: names the port and MORV_BACKEND_PORT" \
      eval 'grep -qF "127.0.0.1:$port" "$scratch/$label.log" && grep -qF MORV_BACKEND_PORT "$scratch/$label.log"'
    check "$label: ends at once, building nothing" eval '! grep -qF Building "$scratch/$label.log"'
    check "$label: leaves no process of its own" none_left 10
    ((status == 0)) && tail -n 20 "$scratch/$label.log" >&2
  else
    check "$label: the stand-in listens" false
  fi
  [[ $kind == service ]] || stop_stand_in
done
# Right after that program stops, its connections still waiting out their close on the port.
waiting=$(ss -Htan state time-wait "( sport = :$port )" 2>/dev/null | wc -l)
stop_stand_in
echo "run-path: (connections closing on the port when the next run starts: $waiting)"
run_once after-port-freed

# The store's generated key pair: one per user and machine, in the configuration folder.
key_file=$scratch/config/morv/web-store.env
pair_of() { sed -n "s/^$2=//p" "$1"; }
salt=$(pair_of "$key_file" LOCAL_ENCRYPTION_SALT)
passphrase=$(pair_of "$key_file" LOCAL_ENCRYPTION_PASSPHRASE)
check "store key: generated into the configuration folder, owner-only" \
  test -n "$salt" -a -n "$passphrase" -a "$(stat -c %a "$key_file")" == 600 -a "$(stat -c %a "${key_file%/*}")" == 700
check "store key: the run's export was built with it" grep -rqF "$salt" "$clone/web/out-run/_next"
check "store key: none is kept in the checkout" test ! -e "$clone/.local/web-store.env"

# A second clone, built with an npm that only records the key material each build sees.
second=$scratch/second
git clone -q "$clone" "$second"
mkdir -p "$scratch/bin"
printf '#!/usr/bin/env bash\necho "${LOCAL_ENCRYPTION_SALT:-${LOCAL_STORE_SALT:-}} ${LOCAL_ENCRYPTION_PASSPHRASE:-}" >"%s"\n' \
  "$scratch/seen" >"$scratch/bin/npm"
chmod +x "$scratch/bin/npm"
key_case() {  # key_case NAME CONFIG_HOME "SALT PASSPHRASE" [VAR=VALUE...]: what the build sees
  local name=$1 config=$2 expected=$3
  shift 3
  rm -f "$scratch/seen"
  "${run_env[@]}" XDG_CONFIG_HOME="$config" PATH="$scratch/bin:$PATH" "$@" \
    bash "$second/scripts/build-web.sh" out-key >/dev/null 2>&1
  check "store key: $name" test "$(cat "$scratch/seen" 2>/dev/null)" == "$expected"
}
mkdir -p "$second/.local"
printf 'LOCAL_ENCRYPTION_PASSPHRASE=old-pass\nLOCAL_ENCRYPTION_SALT=old-salt\n' >"$second/.local/web-store.env"
key_sum=$(sha256sum <"$key_file")
key_case "another clone builds with the same pair (its own old pair is not used)" \
  "$scratch/config" "$salt $passphrase"
key_case "given values win over the generated pair" \
  "$scratch/config" "given-salt given-pass" LOCAL_ENCRYPTION_SALT=given-salt LOCAL_ENCRYPTION_PASSPHRASE=given-pass
key_case "a given salt alone keeps the generated pass phrase" \
  "$scratch/config" "given-salt $passphrase" LOCAL_STORE_SALT=given-salt
check "store key: given values leave the kept pair as it is" test "$(sha256sum <"$key_file")" == "$key_sum"
key_case "a checkout's earlier pair is carried into an empty configuration folder" \
  "$scratch/config-new" "old-salt old-pass"
check "store key: the carried pair is kept there, owner-only" \
  test "$(pair_of "$scratch/config-new/morv/web-store.env" LOCAL_ENCRYPTION_SALT)" == old-salt \
  -a "$(stat -c %a "$scratch/config-new/morv/web-store.env")" == 600
rm -rf "$second/.local"
key_case "after .local is removed the kept pair still holds" "$scratch/config-new" "old-salt old-pass"

finish

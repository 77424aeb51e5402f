#!/usr/bin/env bash
# The newcomer's `make run`, from a fresh clone of this checkout's HEAD in a folder whose path
# holds a space (no .local, no build, no export; only the npm folders are copied in, when they
# match), without a display: three runs in a row, each leaving its screenshot and none of its
# processes, the later two building nothing, the third with the user's own log settings
# (MORV_LOG=info, MORV_LOG_STYLE=always). Then the ways a run can end or be hindered, each
# followed by a run that still works and leaving nothing behind: TERM to the run script alone
# while it installs and while it builds, SIGKILL to every process group of the run, SIGKILL to
# the run script alone (its virtual display's window held before its screenshot), stale pid files
# that name other programs, on a display of the suite's own SIGKILL to the run script alone (its
# window left open), TERM to the run script or to make alone and Ctrl-\ (SIGQUIT to the run's
# group), a hang-up, Ctrl-C (with a second run started meanwhile), SIGKILL at moments of the
# first database's initdb, a window that cannot start or shows no page, this checkout's service
# already running, further signals while the service script cleans up, and another program on
# the service's port (and a run right after it stopped). Then where the encrypted store's
# generated key pair is kept. The clone's service listens on a free port and its user folders are
# temporary: the developer's own .local/, configuration and service on port 54321 are never
# touched. The runs get every signal's default handling back, so the suite holds also when
# started with SIGINT or SIGHUP ignored (`make test &` from a script, nohup). Its helpers are in
# tests/suites/run-path/. Closes with "N passed, N failed".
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
source tests/suites/run-path/helpers.sh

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
# no given settings (nor log settings), and none of an enclosing make's (when `make test` runs
# this suite).
run_env=(env --default-signal -u DISPLAY -u WAYLAND_DISPLAY -u MAKEFLAGS -u MAKELEVEL -u MFLAGS -u MORV_BACKEND_BIN -u MORV_BACKEND_WEB_ROOT
  -u MORV_BACKEND_JWT_SECRET -u MORV_BACKEND_ANON_KEY -u MORV_BACKEND_OUTBOX
  -u LOCAL_ENCRYPTION_SALT -u LOCAL_ENCRYPTION_PASSPHRASE -u LOCAL_STORE_SALT -u LOCAL_STORE_PASSPHRASE -u GDK_BACKEND
  -u MORV_LOG -u MORV_LOG_STYLE
  MORV_BACKEND_PORT="$port" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data"
  XDG_CACHE_HOME="$scratch/cache")
shot=$clone/build-run/morv-window.png
export_page=$clone/web/out-run/index.html
window=$clone/build-run/morv-desktop

started=$SECONDS
run_once first-run
echo "run-path: the first run (building everything, in a path with a space) took $((SECONDS - started)) s"
export_built=$(stat -c %Y.%y "$export_page" 2>/dev/null)
window_built=$(stat -c %Y.%y "$window" 2>/dev/null)
# The third with the Logging section's own example and colour forced: the run knows when the page
# has loaded whatever they say, and they alone decide what the window's log shows.
for label in second-run third-run; do
  started=$SECONDS
  settings=()
  [[ $label == third-run ]] && settings=(MORV_LOG=info MORV_LOG_STYLE=always)
  run_once "$label" "${settings[@]}"
  echo "run-path: the $label took $((SECONDS - started)) s"
  check "$label: builds neither the export nor the window again" \
    test "$(stat -c %Y.%y "$export_page")" == "$export_built" -a "$(stat -c %Y.%y "$window")" == "$window_built"
done
window_log_follows_settings() {  # info records, in colour, and no debug record
  local log
  log=$(sed -n '/^== the window under a virtual display/,$p' "$clone/.local/run.log")
  [[ $log == *INFO* && $log == *$'\e['* && $log != *"page loaded"* ]]
}
check "third-run: the window's log follows the user's filter and style" window_log_follows_settings

# TERM to the run script alone while a step runs (the install's npm, a stand-in that waits, with
# a child; the native build's compiler, one source changed): the step's processes end with the
# run, within seconds, before its lock is free, and the terminal names the step.
#   term_in_step LABEL STEP WAITED_FOR [VAR=VALUE...]: WAITED_FOR is a command that succeeds once
#   the step runs
term_in_step() {
  local label=$1 doing=$2 waited_for=$3
  start_run "$label" "${@:4}"
  for _ in $(seq 600); do
    $waited_for && break
    process_runs "$group" || break
    sleep 0.1
  done
  if ! $waited_for; then
    check "$label: the step runs" false
    tail -n 20 "$scratch/$label.log" >&2
    abandon_run
    return
  fi
  kill -TERM "$(run_script)"
  check "$label: TERM to the run script ends the run within 30 s" run_ends_within 30
  check "$label: its lock is free only once nothing of the step runs" lock_freed_last 30
  check "$label: leaves no process of its own" none_left 10
  check "$label: says which step it stopped" grep -qF "make run stopped by TERM while $doing" "$scratch/$label.log"
  abandon_run
}
packages_stamp=$clone/web/node_modules/.package-lock.json
touch -r "$packages_stamp" "$scratch/packages-stamp-time"
touch -d 2000-01-01 "$packages_stamp"
mkdir -p "$scratch/waiting-npm"
printf '#!/bin/sh
sleep 300 &
touch "%s"
wait
' "$scratch/npm-waits" >"$scratch/waiting-npm/npm"
chmod +x "$scratch/waiting-npm/npm"
term_in_step term-install-run "installing what is missing" "test -e $scratch/npm-waits" \
  PATH="$scratch/waiting-npm:$PATH"
touch -r "$scratch/packages-stamp-time" "$packages_stamp"
touch "$clone/src/backend/main.cpp"
compiling() { [[ -n $(run_processes_named cc1plus) ]]; }
term_in_step term-build-run "building the window and the service" compiling

# SIGKILL to every process group of the run (make's and those of its steps, each in one of its own),
# as a kill of all its processes at once: the database server, in a session of its own, outlives
# it; the next run stops it, configures again, and works.
if run_until_window killed-run; then
  kill_run_groups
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

# SIGKILL to the run script alone: its service, its database and its virtual display's window
# outlive it. That window's script, stopped (SIGSTOP) before its screenshot, would go on later; the
# next run ends it (it takes no TERM while stopped: KILL after its bound, said on the killed run's
# terminal) and that service, and works.
window_script() {
  run_processes | grep -E '^[0-9]+ bash scripts/run-virtual-window\.sh --on-display ' | cut -d' ' -f1 | sort -n | head -n 1
}
start_run orphaning-run
for _ in $(seq 600); do
  window_script=$(window_script)
  [[ -n $window_script ]] && break
  process_runs "$group" || break
  sleep 0.1
done
if [[ -n $window_script ]]; then
  kill -STOP "$window_script"
  kill -KILL "$(run_script)" 2>/dev/null
  wait "$group" 2>/dev/null
  check "orphaning-run: its service outlives the run script" eval '[[ $(run_processes) == *scripts/backend-up.sh* ]]'
  check "orphaning-run: its virtual display's window script outlives it" test -n "$window_script"
  run_once after-orphaning-run
  check "after-orphaning-run: stops the service the killed run left" \
    grep -qF "Stopping the local service that an earlier make run, killed, left running" "$scratch/after-orphaning-run.log"
  check "after-orphaning-run: ends the virtual display's window the killed run left, and says so" \
    grep -qF "Ending the virtual display's window that an earlier make run, killed, left running" "$scratch/after-orphaning-run.log"
  check "after-orphaning-run: that window's group, held, was sent KILL after its bound, and that was said" \
    grep -qF "did not end within 10 s of TERM; ending them with KILL" "$scratch/orphaning-run.log"
else
  check "orphaning-run: the virtual display's window starts" false
  abandon_run
fi

# Sends SIGNAL to the started run LABEL's process group, and checks that it ends as a failure
# (make reports the WHAT) within 30 s, with nothing of its own left and its service stopped.
signal_run() {
  local label=$1 signal=$2 what=$3 status=0
  kill "-$signal" -- "-$group"
  check "$label: the run ends within 30 s" run_ends_within 30
  process_runs "$group" && abandon_run
  wait "$group" || status=$?
  check "$label: make reports the $what" test "$status" -ne 0
  check "$label: leaves no process of its own" none_left 30
  check "$label: its database server has stopped" database_stopped
  check "$label: stops the service" grep -qF "Local service stopped." "$scratch/$label.log"
}

# Stale pid files that name other programs, started in the checkout's folder with the id a killed
# run recorded: one whose command ends in /morv-desktop (a debugger's), one that holds
# scripts/backend-up.sh (an editor's), one that names the run's keeper script but runs another
# program. Their files hold the id alone (as runs recorded it before), the id with another start
# time, and the id and start time with another executable. The run stops none of them, says
# nothing of them, and works.
decoy() {  # decoy ARGUMENT: a process in the clone's folder whose command ends in ARGUMENT
  (cd "$clone" && exec python3 -c 'import time; time.sleep(300)' "$1" </dev/null >/dev/null 2>&1) &
  echo $!
}
debugger=$(decoy "$clone/build-run/morv-desktop")
editor=$(decoy scripts/backend-up.sh)
keeper_like=$(decoy scripts/process-group.sh)
sleep 0.5
start_of() { read -ra fields <<<"$(sed 's/.*) //' "/proc/$1/stat")"; echo "${fields[19]}"; }
echo "$debugger" >"$clone/.local/run-window.pid"
printf '%s %s %s\nStopping the local service that an earlier make run, killed, left running\n' \
  "$editor" "$(($(start_of "$editor") - 1))" "$(readlink -f "$(command -v bash)")" >"$clone/.local/run-service.pid"
printf '%s %s %s\nEnding a step that an earlier make run, killed, left running\n' \
  "$keeper_like" "$(start_of "$keeper_like")" "$(readlink -f "$(command -v bash)")" >"$clone/.local/run-step.pid"
spared="$debugger $editor $keeper_like" run_once stale-pid-run
check "stale-pid-run: leaves the programs its stale pid files name running" \
  eval 'process_runs "$debugger" && process_runs "$editor" && process_runs "$keeper_like"'
check "stale-pid-run: says nothing of them" eval '! grep -qF "an earlier make run, killed" "$scratch/stale-pid-run.log"'
check "stale-pid-run: leaves no pid file" eval '! compgen -G "$clone/.local/run-*.pid" >/dev/null'
kill "$debugger" "$editor" "$keeper_like" 2>/dev/null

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
    left_window=$(run_window)
    kill -KILL "$(run_script)" 2>/dev/null
    wait "$group" 2>/dev/null
    check "left-window-run: its window outlives the run script" process_runs "$left_window"
    if run_until_window after-left-window-run "$on_display"; then
      check "after-left-window-run: closes the window the killed run left" eval '! process_runs "$left_window"'
      check "after-left-window-run: says so" \
        grep -qF "Closing the window that an earlier make run, killed, left open" "$scratch/after-left-window-run.log"
      kill -KILL "$left_window" 2>/dev/null
      term_ends_run after-left-window-run "$(run_script)" "the run script"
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
  # Ctrl-\ in the run's terminal: SIGQUIT to its process group, with the window open.
  if run_until_window quit-run "$on_display"; then
    signal_run quit-run QUIT "Ctrl-\\"
    check "quit-run: names what it stopped" grep -qF "make run stopped by QUIT while showing the window" "$scratch/quit-run.log"
  else
    check "quit-run: the window starts" false
    abandon_run
  fi
else
  check "a display of its own: Xvfb starts" false
fi
kill "$display_pid" 2>/dev/null
wait "$display_pid" 2>/dev/null
display_pid=""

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

# SIGKILL while the first database is made (its folder removed first), at moments of initdb after
# its PG_VERSION appeared: every process of the run is killed but initdb's server of the moment,
# which is held (SIGSTOP), as one that outlives its killed initdb and is still ending, until the
# next run says that it waits for it. That run makes the half-made database anew and works.
for delay in 0.1 0.3; do
  label=database-killed-run-$delay
  rm -rf "$clone/.local/backend-pg"
  start_run "$label"
  for _ in $(seq 3000); do
    [[ -f $pg_data/PG_VERSION ]] && break
    process_runs "$group" || break
    sleep 0.01
  done
  sleep "$delay"
  server=$(head -n 1 "$pg_data/postmaster.pid" 2>/dev/null)
  server=${server#-}
  if [[ -n $server && $(cat "/proc/$server/comm" 2>/dev/null) == postgres ]] && kill -STOP "$server"; then
    echo "run-path: ($label: initdb's server $server held)"
  else
    server=""
  fi
  for pid in $(spared=$server run_processes | cut -d' ' -f1); do kill -KILL "$pid" 2>/dev/null; done
  wait "$group" 2>/dev/null
  check "$label: killed before its database was finished" test -f "$pg_data/PG_VERSION" -a ! -f "$clone/.local/backend-pg/ready"
  cut_short=0
  grep -qF "Success." "$clone/.local/backend-pg/initdb.log" 2>/dev/null || cut_short=1
  : >"$clone/.local/service.log"
  resumer=""
  if [[ -n $server ]]; then
    (
      for _ in $(seq 600); do
        grep -qF "that an earlier run's initdb left" "$clone/.local/service.log" && break
        sleep 0.1
      done
      kill -CONT "$server"
    ) &
    resumer=$!
  fi
  run_once "after-$label"
  if [[ -n $resumer ]]; then
    kill -CONT "$server" 2>/dev/null
    wait "$resumer"
    check "after-$label: waits for the server that the killed initdb left, and says so" \
      grep -qF "that an earlier run's initdb left" "$scratch/after-$label.log"
  fi
  ((cut_short)) && check "after-$label: makes the half-made database anew" \
    grep -qF "left half-made by an earlier run; making it anew" "$clone/.local/service.log"
  ((cut_short)) && check "after-$label: says so on the terminal too" \
    grep -qF "left half-made by an earlier run; making it anew" "$scratch/after-$label.log"
done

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
# its reason and claims no screenshot. A stand-in (run-path/stand-in-window.py, drawing through
# libX11, which GTK brings) takes the window's place; being newer than the window's sources, it is
# not built over.
mv "$window" "$scratch/morv-desktop"
while read -r label colours loads verdict; do
  printf '#!/bin/sh\nexec python3 %q %s %s\n' "$root/tests/suites/run-path/stand-in-window.py" "$colours" "$loads" >"$window"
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

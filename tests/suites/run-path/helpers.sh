# shellcheck shell=bash disable=SC2154
# Helpers of tests/suites/run-path.sh, sourced once it has set root, scratch, clone, pg_data,
# pg_ctl, run_env and shot: the runs' processes, their windows, and runs started and ended.

# Every process of the clone's runs: its folder is in the clone (the database server's is its data
# folder), its command line names the clone, or it carries the runs' own configuration folder.
# The processes named in $spared (a case's stand-ins) are not among them.
run_processes() {
  # shellcheck disable=SC2086  # one argument a spared id
  python3 - "$clone" "XDG_CONFIG_HOME=$scratch/config" ${spared:-} <<'PY'
import os, sys
clone, mark, spared = sys.argv[1], sys.argv[2].encode(), set(sys.argv[3:])
for pid in filter(str.isdigit, os.listdir('/proc')):
    try:
        cwd = os.readlink(f'/proc/{pid}/cwd')
        with open(f'/proc/{pid}/cmdline', 'rb') as f:
            command = f.read().replace(b'\0', b' ').decode(errors='replace')
        with open(f'/proc/{pid}/environ', 'rb') as f:
            environment = f.read().split(b'\0')
    except OSError:
        continue
    if int(pid) != os.getpid() and pid not in spared and (
            cwd == clone or cwd.startswith(clone + '/') or clone + '/' in command or mark in environment):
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
_as_owner() { if [[ $(id -u) -eq 0 ]]; then runuser -u postgres -- "$@"; else "$@"; fi; }
database_stopped() { ! _as_owner "$pg_ctl" -D "$pg_data" status >/dev/null 2>&1; }

# Whatever a failed case left: the database server first, then the rest, by process id.
end_run_processes() {
  local pid
  [[ -f $pg_data/postmaster.pid ]] && _as_owner "$pg_ctl" -D "$pg_data" -m immediate -w stop >/dev/null 2>&1
  for pid in $(run_processes | cut -d' ' -f1); do kill -KILL "$pid" 2>/dev/null; done
}

# The runs' processes named $1 (their command's name), oldest first.
run_processes_named() {
  local pid
  for pid in $(run_processes | cut -d' ' -f1); do
    [[ $(cat "/proc/$pid/comm" 2>/dev/null) == "$1" ]] && echo "$pid"
  done | sort -n
}
# The run's window: its oldest process of that name (the window's own children are named as it
# is until they have started). The window runs in a process group of its own, not make's.
run_window() { run_processes_named morv-desktop | head -n 1; }
# The run script of the started run.
run_script() { pgrep -o -g "$group" -f "^bash scripts/run.sh"; }

# One `make run` to its end; checks its status, its fresh screenshot and that nothing is left.
#   run_once LABEL [VAR=VALUE...]
run_once() {
  local label=$1 log=$scratch/$1.log started=$scratch/$1.started status=0
  touch "$started"
  "${run_env[@]}" "${@:2}" make -C "$clone" --no-print-directory run >"$log" 2>&1 || status=$?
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
    [[ -n $(run_window) ]] && { sleep 1; return 0; }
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
# Whether, once the started run's lock is free (within $1 seconds), no process of the run but its
# make (which ends right after the run script) is left.
lock_freed_last() {
  local left
  for _ in $(seq $(($1 * 10))); do
    if flock -n "$clone/.local/run.lock" true; then
      left=$(spared="${spared:-} $group" run_processes)
      [[ -z $left ]] && return 0
      echo "left running when the lock was free:" >&2
      echo "$left" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "the run's lock was still held after $1 s" >&2
  return 1
}
# SIGKILL to every process group of the run (make's and each of its steps'), as a kill of all its
# processes at once does; the database server, in a session of its own, is spared.
kill_run_groups() {
  local server="" pid groups=()
  [[ -f $pg_data/postmaster.pid ]] && server=$(head -n 1 "$pg_data/postmaster.pid")
  for pid in $(run_processes | cut -d' ' -f1); do
    groups+=("$(ps -o pgid= -p "$pid" | tr -d ' ')")
  done
  for pid in $(printf '%s\n' "${groups[@]}" | sort -u); do
    [[ -n $pid && $pid != "$server" ]] && kill -KILL -- "-$pid" 2>/dev/null
  done
}

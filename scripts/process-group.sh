#!/usr/bin/env bash
# Process groups for `make run`: how scripts/run.sh keeps each step and each long-lived child, and
# how it, a later run and scripts/backend-up.sh signal a process only while it is still the one
# they started (a process id names another process once its own has been reaped).
#
# Run, it keeps one command:
#
#   scripts/process-group.sh [--record FILE] [--grace SECONDS] [--label TEXT] [--left TEXT]
#                            [--notes-fd N] -- COMMAND...
#
#   COMMAND runs in a session and process group of its own, led by this script: a terminal's
#   Ctrl-C, Ctrl-\ or hang-up reaches the run script only, and one signal to the group reaches every
#   process of the command, also those whose parent has ended. On TERM (or HUP) the whole group is
#   sent TERM at once; once COMMAND has ended, what is left of its group gets SECONDS (10) to end,
#   then this script says so on fd N (standard error) and sends the group KILL, itself among it.
#   It ends with COMMAND's status (128 + N for signal N). FILE records this process for a later
#   run, should this run be killed: "PID START EXE" (START is field 22 of /proc/PID/stat, EXE the
#   executable), then the line TEXT of --left, which that run prints as it stops it. FILE is
#   removed at the end. LABEL names the command in what is said.
#
# Sourced, it gives:
#
#   process_start PID              prints the start time of process PID (nothing when none runs)
#   process_is PID START           whether PID runs (a zombie has ended) and started at START
#   signal_process SIGNAL PID START  signals PID only if it is still that process
#   group_members PGID             sets the array members to the processes of group PGID that run
#   wait_group_gone PGID SECONDS   whether group PGID has no running process within SECONDS
#   stop_recorded FILE             stops the keeper that FILE records, if it is still that very
#                                  process, and waits for its group to end; fails when it did not

process_start() {
  local stat fields
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 0
  # The command name, in brackets, may hold spaces and brackets itself.
  read -ra fields <<<"${stat##*) }"
  echo "${fields[19]}"
}

process_is() {
  local stat fields
  [[ $1 =~ ^[0-9]+$ && -n $2 ]] || return 1
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  read -ra fields <<<"${stat##*) }"
  [[ ${fields[0]} != [ZX] && ${fields[19]} == "$2" ]]
}

# The check and the signal follow each other at once: for the id to name another process in
# between, the old one would have to be reaped and its id handed out again in that moment.
signal_process() {
  process_is "$2" "$3" && kill "-$1" "$2" 2>/dev/null
}

# Builtins only, so that a keeper that scans its own group finds no helper of its own there.
group_members() {
  local dir stat state group
  members=()
  for dir in /proc/[0-9]*; do
    { read -r stat <"$dir/stat"; } 2>/dev/null || continue
    # "STATE PARENT GROUP ..." after the command name
    stat=${stat##*) }
    state=${stat%% *} stat=${stat#* } stat=${stat#* } group=${stat%% *}
    [[ $group == "$1" && $state != [ZX] && ${dir#/proc/} != "$$" ]] && members+=("${dir#/proc/}")
  done
}

wait_group_gone() {
  local deadline=$((${EPOCHREALTIME//[!0-9]/} + $2 * 1000000))
  while :; do
    group_members "$1"
    ((${#members[@]} == 0)) && return 0
    ((${EPOCHREALTIME//[!0-9]/} < deadline)) || return 1
    sleep 0.1
  done
}

stop_recorded() {
  local file=$1 pid="" start="" exe="" left="" tries
  [[ -s $file ]] || { rm -f "$file"; return 0; }
  { read -r pid start exe; read -r left; } <"$file" || true
  # The very keeper that a killed run started: its id, its start time, its executable and this script.
  if process_is "$pid" "$start" && [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == "$exe" ]] &&
    tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | grep -q '/process-group\.sh$'; then
    echo "${left:-Ending what an earlier make run, killed, left running} (process $pid) ..."
    signal_process TERM "$pid" "$start"
    # Its longest grace (the service's) and the end of its group.
    for ((tries = 900; tries > 0; tries--)); do
      process_is "$pid" "$start" || break
      sleep 0.1
    done
    if process_is "$pid" "$start" || ! wait_group_gone "$pid" 5; then
      echo "It did not stop; end process $pid and its process group (kill -- -$pid), then run again." >&2
      return 1
    fi
  fi
  rm -f "$file"
}

# Run as a script: keep COMMAND.
if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  set -uo pipefail
  arguments=("$@")
  record="" grace=10 label="" left="" notes=2
  while (($#)); do
    case $1 in
      --record) record=$2 ;;
      --grace) grace=$2 ;;
      --label) label=$2 ;;
      --left) left=$2 ;;
      --notes-fd) notes=$2 ;;
      --) shift; break ;;
      *) echo "process-group.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift 2
  done
  (($#)) || { echo "process-group.sh: no command" >&2; exit 2; }
  [[ $grace =~ ^[0-9]+$ && $notes =~ ^[0-9]+$ ]] || { echo "process-group.sh: bad --grace or --notes-fd" >&2; exit 2; }
  label=${label:-$1}

  # A session of its own, unless this process leads a group already (a shell with job control
  # started it): setsid makes none when its caller leads one, so the id stays this process's.
  read -r stat </proc/$$/stat
  read -ra fields <<<"${stat##*) }"
  if [[ ${fields[2]} != "$$" ]]; then
    exec setsid "$BASH" "${BASH_SOURCE[0]}" "${arguments[@]}"
  fi

  # What is said goes to a copy of fd N, which COMMAND is not handed.
  exec {say}>&"$notes"
  ((notes > 2)) && exec {notes}>&-
  note() { { echo "$*" >&"$say"; } 2>/dev/null || true; }
  stop=""
  # The whole group at once, this script apart (it ignores TERM from now on).
  on_stop() {
    trap '' TERM HUP INT QUIT
    stop=$1
    kill -TERM -- "-$$" 2>/dev/null
  }
  for signal in TERM HUP INT QUIT; do
    # shellcheck disable=SC2064
    trap "on_stop $signal" "$signal"
  done
  if [[ -n $record ]]; then
    printf '%s %s %s\n%s\n' "$$" "$(process_start $$)" "$(readlink /proc/$$/exe)" "$left" >"$record.$$" &&
      mv -f "$record.$$" "$record"
  fi
  forget() {
    local pid=""
    [[ -n $record ]] && { read -r pid _ <"$record"; } 2>/dev/null && [[ $pid == "$$" ]] && rm -f "$record"
  }
  status=""
  if [[ -z $stop ]]; then
    "$@" {say}>&- &
    child=$!
    child_start=$(process_start "$child")
    # Until the command ends, or a stop (whose TERM reached the whole group) cuts the wait short:
    # the bounded wait below then takes over.
    while :; do
      wait "$child"
      rc=$?
      process_is "$child" "$child_start" || { status=$rc; break; }
      [[ -n $stop ]] && break
    done
  fi
  # What is left of the group (a stopped step's children, or those a command left behind).
  group_members $$
  if ((${#members[@]})); then
    [[ -n $stop ]] || on_stop ""
    if ! wait_group_gone $$ "$grace"; then
      names=""
      for pid in "${members[@]}"; do
        { read -r name <"/proc/$pid/comm"; } 2>/dev/null && names+="${names:+, }$name"
      done
      note "${label}: ${names:-its processes} did not end within $grace s of TERM; ending them with KILL."
      forget
      kill -KILL -- "-$$"
    fi
  fi
  forget
  if [[ -n $stop ]]; then
    exit $((128 + $(kill -l "$stop")))
  fi
  exit "${status:-1}"
fi

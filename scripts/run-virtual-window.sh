#!/usr/bin/env bash
# The window of `make run` where there is no display: under a virtual display (xvfb-run) beside a
# window manager, until its page has loaded and been drawn, then a screenshot to SHOT. The window
# says that its page loaded in DIR/ready, which no logger setting changes (MORV_LOG and
# MORV_LOG_STYLE decide only what DIR/window.log, its standard error, shows). A window that ends
# before its screenshot, does not load its page within a minute, or draws no more than one colour
# on the display's background has failed: the script ends with the window's status (or 1) and
# leaves its reason in DIR/verdict and no screenshot.
#
#   scripts/run-virtual-window.sh BUILD_DIR SHOT DIR
#
# scripts/run.sh runs it in a process group of its own (scripts/process-group.sh), which a stop
# ends whole: xvfb-run may then end before its own clean-up, so its folder is made inside DIR
# (a folder without spaces), which the run removes.
set -uo pipefail
if [[ ${1:-} != --on-display ]]; then
  given_tmpdir=${TMPDIR-} tmpdir_set=${TMPDIR+set}
  TMPDIR=$3 exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
    "$0" --on-display "$1" "$2" "$3" "$given_tmpdir" "$tmpdir_set"
fi
build=$2 shot=$3 dir=$4
if [[ $6 == set ]]; then export TMPDIR=$5; else unset TMPDIR; fi
# shellcheck source=scripts/process-group.sh
source "$(dirname "$0")/process-group.sh"

app="" app_start="" wm="" wm_start=""
finish() {
  trap "" TERM
  [[ -n $app ]] && signal_process TERM "$app" "$app_start"
  [[ -n $wm ]] && signal_process TERM "$wm" "$wm_start"
  wait
}
trap finish EXIT
trap "exit 143" TERM

openbox >/dev/null 2>&1 &
wm=$!
wm_start=$(process_start "$wm")
MORV_DESKTOP_READY_FILE=$dir/ready "$build/morv-desktop" 2>"$dir/window.log" &
app=$!
app_start=$(process_start "$app")

ended() {
  process_is "$app" "$app_start" && return 1
  local status=0
  wait "$app" || status=$?
  app=""
  echo "the window ended with status $status before its screenshot" >"$dir/verdict"
  exit $((status ? status : 1))
}
loaded() { grep -q '^loaded ' "$dir/ready" 2>/dev/null; }
# A minute of the clock, however slowly the machine goes.
loaded_by=$((SECONDS + 60))
while ((SECONDS < loaded_by)); do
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

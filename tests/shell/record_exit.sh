#!/usr/bin/env bash
# Stands in for the browser binary that WebDriver starts: runs the shell's test build and records
# its pid and exit code, which the driver itself never reports. A first argument --harness runs
# the harness build (the test export) instead; --binary PATH runs the build at PATH (a copy of
# one, placed elsewhere). Leading --env NAME=VALUE arguments set variables for the build.
while [[ "${1:-}" == --env ]]; do
  export "$2"
  shift 2
done
binary=$MORV_DESKTOP
if [[ "${1:-}" == --harness ]]; then
  binary=$MORV_DESKTOP_HARNESS
  shift
elif [[ "${1:-}" == --binary ]]; then
  binary=$2
  shift 2
fi
"$binary" "$@" &
child=$!
echo "$child" >"$MORV_EXIT_FILE.pid"
trap 'kill "$child" 2>/dev/null' TERM INT
wait "$child"
code=$?
echo "$code" >"$MORV_EXIT_FILE.tmp" && mv "$MORV_EXIT_FILE.tmp" "$MORV_EXIT_FILE"
exit "$code"

#!/usr/bin/env bash
# Opens the desktop window. Without a display, runs it under a virtual one, saves a screenshot
# of the window and says where.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  exec build/morv-desktop
fi

shot="$PWD/build/morv-window.png"
log=$(mktemp)
xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" bash -c '
  shot=$1 log=$2
  openbox >/dev/null 2>&1 & wm=$!
  MORV_LOG=${MORV_LOG:-morv_desktop=debug} build/morv-desktop 2>"$log" & app=$!
  for _ in $(seq 600); do
    grep -q "page loaded" "$log" && break
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
  done
  # Software rendering is slow here: wait until the page has been drawn (or 30 s have passed).
  for _ in $(seq 150); do
    colours=$(build/morv-screenshot "$shot" | cut -d" " -f2)
    ((colours > 1000)) && break
    sleep 0.1
  done
  kill "$app" "$wm" 2>/dev/null
  wait "$app" 2>/dev/null || true
' _ "$shot" "$log"
cat "$log" >&2
rm -f "$log"
echo "No display here: the window ran under a virtual display. Screenshot: $shot"

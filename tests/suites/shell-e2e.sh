#!/usr/bin/env bash
# End-to-end tests of the desktop window: a virtual display (started here, loopback only), a
# window manager and WebKitWebDriver driving the shell's test build.
set -uo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build}")
for tool in xvfb-run openbox WebKitWebDriver python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "shell-e2e: $tool is missing (scripts/deps/shell.apt)"
    echo "0 passed, 1 failed"
    exit 1
  fi
done
# The GPU engine on the software Vulkan device when there is one, as its own suite does: a
# deterministic adapter for the dispatcher's answers, compared with the headless driver's.
icd=/usr/lib/chromium/vk_swiftshader_icd.json
[[ -f "$icd" ]] && export VK_ICD_FILENAMES="$icd"
xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" python3 tests/shell/e2e.py "$build"

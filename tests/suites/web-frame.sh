#!/usr/bin/env bash
# The page frame as the desktop window draws it, in Debian's Chromium (headless) against web/out
# served with the shell's rules: scrolling inside the page area and beacon-less telemetry.
# Closes with "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/../.."
source scripts/browser-suite.sh
browser_suite_export
cd web
node tests/browser/frame.mjs

#!/usr/bin/env bash
# The desktop page script's cookie jar under the hosted service's real client library, taken
# from the web interface's packages (web/node_modules; MORV_WEB_DIR names another web folder).
set -uo pipefail
cd "$(dirname "$0")/../.."
web=${MORV_WEB_DIR:-web}
if [[ ! -d "$web/node_modules/@supabase/ssr" ]]; then
  echo "shell-cookies: $web/node_modules/@supabase/ssr is not installed; nothing to run"
  echo "0 passed, 0 failed"
  exit 0
fi
state=$(mktemp)
trap 'rm -f "$state"' EXIT
out=$(for phase in write reload restart; do
  node tests/shell/cookie_client_test.mjs "$(realpath "$web")" "$state" "$phase" 2>/dev/null ||
    echo "FAIL phase $phase ended with an error"
done)
echo "$out"
passed=$(grep -c '^ok' <<<"$out")
failed=$(grep -c '^FAIL' <<<"$out")
echo "$passed passed, $failed failed"
((failed == 0))

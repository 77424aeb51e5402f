#!/usr/bin/env bash
# Unit and component tests of the web interface (vitest on jsdom). Closes with "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/../../web"
report=$(mktemp)
trap 'rm -f "$report"' EXIT
npx vitest run --reporter=default --reporter=json --outputFile.json="$report"
rc=$?
if ! node -e '
  const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  console.log(`${r.numPassedTests} passed, ${r.numFailedTests + (r.numRuntimeErrorTestSuites || 0)} failed`);
' "$report" 2>/dev/null; then
  echo "0 passed, 1 failed"
  exit 1
fi
exit $rc

#!/usr/bin/env bash
# Runs every suite: CTest for the native code, then each tests/suites/*.sh.
# A suite ends its output with a line "N passed, N failed"; the totals close the run.
set -uo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
passed=0 failed=0 status=0

log=$(mktemp)
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" 2>&1 | tee "$log"
[[ ${PIPESTATUS[0]} -eq 0 ]] || status=1
if line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1); then
  total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
  nfail=$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$line")
  passed=$((passed + total - nfail)) failed=$((failed + nfail))
fi

for suite in tests/suites/*.sh; do
  [[ -e "$suite" ]] || continue
  echo "=== suite $(basename "$suite" .sh)"
  bash "$suite" "$build_dir" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  line=$(grep -E '^([A-Za-z-]+: )?[0-9]+ passed, [0-9]+ failed' "$log" | tail -n 1)
  if [[ -n "$line" ]]; then
    p=$(sed -E 's/^([A-Za-z-]+: )?([0-9]+) passed, ([0-9]+) failed.*/\2/' <<<"$line")
    f=$(sed -E 's/^([A-Za-z-]+: )?([0-9]+) passed, ([0-9]+) failed.*/\3/' <<<"$line")
    passed=$((passed + p)) failed=$((failed + f))
  fi
  if [[ $rc -ne 0 ]]; then
    status=1
    [[ -n "$line" && $f -gt 0 ]] || failed=$((failed + 1))
  fi
done
rm -f "$log"
echo "$passed passed, $failed failed"
exit $status

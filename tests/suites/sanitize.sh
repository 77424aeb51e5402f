#!/usr/bin/env bash
# The native code under AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer: a clang
# build of its own beside the release build (BUILD-sanitize), holding only what the tests below
# run: the native unit suites through CTest (the driver's protocol and path tests, the fuzz
# regressions among them), the GPU engine suite on the sanitized driver, and the driver calls of
# this file. Any sanitizer report fails the suite; every report is printed, symbolized, at the end.
set -uo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build}")
sanitized=${build}-sanitize
passed=0 failed=0

for tool in clang clang++ llvm-symbolizer; do
  if ! command -v "$tool" >/dev/null; then
    echo "sanitize: $tool is missing (scripts/deps/sanitize.apt)"
    echo "0 passed, 1 failed"
    exit 1
  fi
done

targets=(morv-invoke morv_support_tests morv_reconciler_tests morv_streaming_tests morv_lib_tests
         morv_shell_tests morv_gpu_engine_tests morv_gpu_engine_no_driver_tests
         morv_backend_unit_tests)
if ! cmake -S . -B "$sanitized" -G Ninja -DMORV_SANITIZE=ON -DCMAKE_C_COMPILER=clang \
       -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-O1 -g" \
       -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" >/dev/null ||
   ! cmake --build "$sanitized" -j "${JOBS:-$(nproc)}" --target "${targets[@]}"; then
  echo "sanitize: the sanitized build failed"
  echo "0 passed, 1 failed"
  exit 1
fi

# Reports go to files as well as failing the process that made them: a report from a child
# process (the driver that a test starts) fails the suite even where the test does not look.
reports=$(mktemp -d /tmp/morv-sanitize-reports.XXXXXX)
chmod 1777 "$reports"  # the unprivileged test runs the driver as another user
trap 'rm -rf "$reports"' EXIT
symbolizer=$(command -v llvm-symbolizer)
export ASAN_SYMBOLIZER_PATH=$symbolizer
# This runtime misreads the dynamic TLS of threads that the software Vulkan driver and the
# parallel pool share, and its leak check then crashes; that TLS goes unscanned instead.
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:allocator_may_return_null=1:\
detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:\
intercept_tls_get_addr=0:log_path=$reports/asan:log_exe_name=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan:log_exe_name=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitize/lsan.supp:print_suppressions=0"

count() {  # NAME STATUS
  if (($2 == 0)); then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL $1"
  fi
}

echo "--- unit suites"
# The random GPU comparison makes 2,000 dispatches through the same code as the other GPU tests;
# on the software driver under the sanitizers they take minutes.
ctest --test-dir "$sanitized" --output-on-failure -j "${JOBS:-$(nproc)}" \
  -E '^OnTestDevice\.AnswersEqualTheCpuCheckOnRandomFiltersAndPairs$'
count "native unit suites" $?

echo "--- the GPU engine suite on the sanitized driver"
bash tests/suites/gpu-engine.sh "$sanitized"
count "GPU engine suite" $?

echo "--- driver calls"
tree=$(mktemp -d /tmp/morv-sanitize-tree.XXXXXX)
trap 'rm -rf "$reports" "$tree"' EXIT
mkdir -p "$tree/folder/inner"
printf 'ten bytes!' >"$tree/folder/a.bin"
printf '' >"$tree/folder/empty"
head -c 200000 /dev/zero >"$tree/folder/inner/zeros"
ln -s ../a.bin "$tree/folder/inner/link"
# One call per line, and each answered by exactly one outcome line.
calls=(
  '{"cmd":"scan_local_folder","args":{"path":"'"$tree"'/folder","computeHashes":true}}'
  '{"cmd":"hash_folder","args":{"path":"'"$tree"'/folder"}}'
  '{"cmd":"hash_file","args":{"path":"'"$tree"'/folder/inner/link"}}'
  '{"cmd":"read_file_bytes","args":{"path":"'"$tree"'/folder/a.bin","offset":8,"length":4}}'
  '{"cmd":"read_file_bytes","args":{"path":"'"$tree"'/folder/a.bin","offset":0,"length":18446744073709551615}}'
  '{"cmd":"read_file_bytes","args":{"path":"'"$tree"'/folder","offset":0,"length":1}}'
  '{"cmd":"scan_local_folder","args":{"path":"'"$tree"'/folder/a.bin","computeHashes":false}}'
  '{"cmd":"native_reconcile","args":{"sourceFiles":[["s","s.pdf","s",10,"'"$(printf 'a%.0s' {1..64})"'",null],{"id":"d","name":"d","path":"d","size":1}],"targetFiles":[{"id":"t","name":"s.pdf","path":"t","size":10,"hash":null,"modifiedAt":1}]}}'
  '{"cmd":"native_reconcile","args":{"sourceFiles":[{"id":"x","name":"\udc00\u0000","path":"","size":18446744073709551615}],"targetFiles":{}}}'
  '{"cmd":"native_reconcile","bytes":"////"}'
  '{"cmd":"hash_file","args":{"path":"'"$tree"'/folder/a.bin\u0000"}}'
  '{"cmd":"get_gpu_info","args":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}'
  '{"cmd":"scan_local_folder","args":{"path":1e999,"computeHashes":"yes"}}'
  '{"cmd":"'"$(printf 'x%.0s' {1..5000})"'","args":{}}'
  '{"cmd":"native_reconcile","args":{"sourceFiles":[{"id":"a","name":"a","path":"a","size":-1}],"targetFiles":[]}}'
)
for call in "${calls[@]}"; do
  out=$(printf '%s\n' "$call" | MORV_LOG=trace "$sanitized/morv-invoke" 2>/dev/null)
  status=$?
  outcomes=$(grep -c -E '^\{"(ok|error)":' <<<"$out")
  [[ $status -eq 0 && $outcomes -eq 1 ]]
  count "driver call ${call:0:100}" $?
done
# The inputs that once broke the dispatcher, as driver lines; each is refused with one line.
for input in fuzz/regressions/*; do
  out=$( { printf '{"cmd":"native_reconcile","args":'; tail -c +2 "$input" | tr '\n' ' '; printf '}\n'; } \
        | "$sanitized/morv-invoke" 2>/dev/null)
  status=$?
  [[ $status -eq 0 && $(grep -c '^{"error":' <<<"$out") -eq 1 ]]
  count "fuzz regression $(basename "$input") through the driver" $?
done

shopt -s nullglob
found=("$reports"/*)
if ((${#found[@]} > 0)); then
  for report in "${found[@]}"; do
    echo "=== sanitizer report $(basename "$report")"
    cat "$report"
  done
  failed=$((failed + ${#found[@]}))
fi
echo "sanitize: $passed passed, $failed failed"
((failed == 0))

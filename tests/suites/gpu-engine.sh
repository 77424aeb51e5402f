#!/usr/bin/env bash
# The GPU engine as the application ships it: build/morv-invoke loading the WebGPU library from
# beside itself, on the software Vulkan driver, with no driver at all, and on a virtual display
# where the OpenGL back end offers an adapter too.
set -uo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build}")
icd=/usr/lib/chromium/vk_swiftshader_icd.json
passed=0 failed=0 skipped=0

check() {  # NAME OUTPUT EXPECTED-SUBSTRING
  if [[ "$2" == *"$3"* ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL $1: expected $3 in: ${2:0:400}"
  fi
}

invoke() {  # ICD-FILE REQUEST-LINE
  VK_ICD_FILENAMES="$1" "$build/morv-invoke" <<<"$2" 2>/dev/null
}

info='{"cmd":"get_gpu_info","args":{}}'
file() {  # ID HASH
  printf '{"id":"%s","name":"%s","path":"%s","size":10,"hash":"%s","modifiedAt":null}' "$1" "$1" "$1" "$2"
}
h1=$(printf 'a%.0s' {1..64}) h2=$(printf 'b%.0s' {1..64}) h3=$(printf 'c%.0s' {1..64})
reconcile="{\"cmd\":\"native_reconcile\",\"args\":{\"sourceFiles\":[$(file s1 "$h1"),$(file s2 "$h2"),$(file s3 "$h3")],\"targetFiles\":[$(file t1 "$h1")]}}"
missing='"discrepancies":[{"id":"L0-1","type":"MISSING","severity":"CRITICAL","sourceFile":{"id":"s2"'

if [[ -f "$build/libwebgpu_wrapper.so" && -f "$icd" ]]; then
  check "info on the software driver" "$(invoke "$icd" "$info")" \
    '{"ok":{"adapter":"SwiftShader Device'
  check "info names Vulkan" "$(invoke "$icd" "$info")" '"available":true,"backend":"Vulkan"}}'
  on_gpu=$(invoke "$icd" "$reconcile")
  check "reconciliation on the GPU" "$on_gpu" '"engine":"gpu"}}'
  check "GPU finds the missing files" "$on_gpu" "$missing"
else
  skipped=$((skipped + 4))
  echo "skipped the software-driver cases: no $build/libwebgpu_wrapper.so or no $icd"
fi

# On a display the OpenGL software adapter (llvmpipe, device type "Other") outranks the software
# Vulkan device, and with no Vulkan driver it is the only adapter. Whichever engine get_gpu_info
# names, a report says "gpu" exactly when it names one.
# A virtual display of its own (the server picks a free number), loopback only.
display_pid="" display_file=$(mktemp)
trap '[[ -n "$display_pid" ]] && kill "$display_pid" 2>/dev/null; rm -f "$display_file"' EXIT
if command -v Xvfb >/dev/null; then
  # -noreset: a server that resets as each short-lived client leaves refuses the next meanwhile.
  Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 640x480x24 3>"$display_file" 2>/dev/null &
  display_pid=$!
  for _ in $(seq 1 100); do
    [[ -s "$display_file" ]] && break
    sleep 0.1
  done
fi
if [[ -f "$build/libwebgpu_wrapper.so" && -f "$icd" && -s "$display_file" ]]; then
  on_display() {  # ICD-FILE COMMAND...
    DISPLAY=":$(head -n 1 "$display_file")" VK_ICD_FILENAMES="$1" "${@:2}" 2>/dev/null
  }
  for driver in "no Vulkan driver=/dev/null" "the software Vulkan driver=$icd"; do
    answers=$(on_display "${driver#*=}" "$build/morv-invoke" <<<"$info"$'\n'"$reconcile")
    engine='"engine":"cpu"}}'
    [[ $(head -n 1 <<<"$answers") == *'"available":true'* ]] && engine='"engine":"gpu"}}'
    check "on a display with ${driver%%=*}, the report's engine is get_gpu_info's" \
      "$(tail -n 1 <<<"$answers")" "$engine"
  done
  check "on a display with no Vulkan driver, the engine is OpenGL" \
    "$(on_display /dev/null "$build/morv-invoke" <<<"$info")" '"available":true,"backend":"Gl"}}'
  check "an OpenGL engine made on an ended thread answers checks from others" \
    "$(on_display /dev/null "$build/morv_gpu_engine_tests" --gtest_filter='GpuEngineThreads.*' \
      | grep -E '^\[  (PASSED|SKIPPED|FAILED)')" '[  PASSED  ] 1 test.'
else
  skipped=$((skipped + 4))
  echo "skipped the display cases: no WebGPU library, no $icd or no Xvfb (scripts/deps/shell.apt)"
fi

no_driver="$build/no-such-icd.json"
check "info without a driver" "$(invoke "$no_driver" "$info")" \
  '{"ok":{"adapter":"None","available":false,"backend":"CPU (parallel pool)"}}'
on_cpu=$(invoke "$no_driver" "$reconcile")
check "reconciliation without a driver" "$on_cpu" '"engine":"cpu"}}'
check "CPU finds the missing files" "$on_cpu" "$missing"

echo "$passed passed, $failed failed, $skipped skipped"
((failed == 0))

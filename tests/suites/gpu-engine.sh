#!/usr/bin/env bash
# The GPU engine as the application ships it: build/morv-invoke loading the WebGPU library from
# beside itself, once on the software Vulkan driver and once with no driver at all.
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

no_driver="$build/no-such-icd.json"
check "info without a driver" "$(invoke "$no_driver" "$info")" \
  '{"ok":{"adapter":"None","available":false,"backend":"CPU (parallel pool)"}}'
on_cpu=$(invoke "$no_driver" "$reconcile")
check "reconciliation without a driver" "$on_cpu" '"engine":"cpu"}}'
check "CPU finds the missing files" "$on_cpu" "$missing"

echo "$passed passed, $failed failed, $skipped skipped"
((failed == 0))

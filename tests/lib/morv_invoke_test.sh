#!/usr/bin/env bash
# The driver's line protocol: events then exactly one outcome per call, results verbatim.
set -euo pipefail
driver=$1
out=$("$driver" <<'CALLS'
{"cmd":"get_gpu_info","args":{}}
{"cmd":"nope","args":{}}
{"cmd":"hash_file","bytes":"AAEC"}
{"cmd":"native_reconcile","args":{"sourceFiles":[],"targetFiles":[]}}
not json
CALLS
)
expected_prefix='{"ok":{"adapter":"None","available":false,"backend":"CPU (parallel pool)"}}
{"error":"Command nope not found"}
{"error":"invalid args `path` for command `hash_file`: command hash_file expected a value for key path but the IPC call used a bytes payload"}
{"event":"morv://reconcile-progress","payload":{"filesProcessed":0,"phase":"L0_BLOOM","totalFiles":0}}
{"event":"morv://reconcile-progress","payload":{"discrepancies":0,"durationMs":'
[[ "$out" == "$expected_prefix"* ]] || { echo "unexpected output:"; echo "$out"; exit 1; }
[[ $(wc -l <<<"$out") -eq 7 ]] || { echo "expected 7 lines:"; echo "$out"; exit 1; }
tail -n 2 <<<"$out" | head -n 1 | grep -q '^{"ok":{"totalSourceFiles":0,' || { echo "no report"; exit 1; }
tail -n 1 <<<"$out" | grep -q '^{"error":' || { echo "bad line not answered"; exit 1; }
# Log records go to standard error, never into the protocol.
MORV_LOG=info "$driver" <<<'{"cmd":"native_reconcile","args":{"sourceFiles":[],"targetFiles":[]}}' 2>/dev/null \
  | grep -vq 'MORV\]' || { echo "log line on stdout"; exit 1; }
echo ok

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
# A line that is not one well-formed JSON object is refused whole, whatever it holds.
while IFS= read -r line; do
  got=$("$driver" <<<"$line" 2>/dev/null)
  [[ "$got" == '{"error":"driver line is not a JSON object"}' ]] \
    || { echo "accepted a malformed line: $line"; echo "$got"; exit 1; }
done <<'LINES'
{"cmd":"get_gpu_info","args":{}}}}
{"cmd":"get_gpu_info","args":{}, garbage}
{"cmd":"get_gpu_info","args":{}
{"cmd":"get_gpu_info","args":{},"n":00}
{"cmd":"get_gpu_info","args":{},"n":0x10}
{"cmd":"get_gpu_info","args":{}} {}
{"cmd":"get_gpu_info" "args":{}}
LINES
# Malformed arguments in a well-formed line are the dispatcher's argument error.
got=$("$driver" <<<'{"cmd":"hash_file","args":{"path":"/x", garbage}}' 2>/dev/null)
[[ "$got" == '{"error":"invalid args `path` for command `hash_file`: malformed JSON: '* ]] \
  || { echo "malformed arguments not refused: $got"; exit 1; }
# A line without a final newline, and a line of several megabytes, read whole.
big=$(python3 -c 'import json; f=[{"id":"f%d"%i,"name":"n%d"%i,"path":"p","size":i,"hash":None,"modifiedAt":None} for i in range(60000)]; print(json.dumps({"cmd":"native_reconcile","args":{"sourceFiles":f,"targetFiles":f}}))')
got=$( { printf '%s\n' "$big"; printf '{"cmd":"get_gpu_info","args":{}}'; } | "$driver" 2>/dev/null)
[[ $(wc -l <<<"$got") -eq 4 ]] || { echo "expected 4 lines for the large call"; exit 1; }
sed -n 3p <<<"$got" | grep -q '^{"ok":{"totalSourceFiles":60000,"totalTargetFiles":60000,"eliminatedCount":120000,' \
  || { echo "large call not answered"; exit 1; }
sed -n 4p <<<"$got" | grep -q '^{"ok":{"adapter":' || { echo "last line not answered"; exit 1; }
echo ok

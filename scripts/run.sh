#!/usr/bin/env bash
# Until the desktop window exists, show one reconciliation through the headless driver.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "Reconciling a small example through build/morv-invoke:"
build/morv-invoke <<'CALLS'
{"cmd":"get_gpu_info","args":{}}
{"cmd":"native_reconcile","args":{"sourceFiles":[{"id":"a","name":"Q3 Financial Statements v2.pdf","path":"a","size":120000,"hash":"aa"},{"id":"b","name":"Board Minutes.docx","path":"b","size":5000,"hash":"bb"}],"targetFiles":[{"id":"x","name":"Q3_financial_statements_V2.pdf","path":"x","size":121000,"hash":"cc"}]}}
CALLS

#!/usr/bin/env bash
# Writes a small stand-in for the web export, used until the real one exists: a landing page,
# a nested route, the not-found page, a script chunk and a payload file.
set -euo pipefail
out=$1
rm -rf "$out"
mkdir -p "$out/login" "$out/404" "$out/_next/static/chunks"
page() {  # page FILE TITLE
  cat >"$1" <<HTML
<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><title>$2</title>
<script src="/_next/static/chunks/main.js" async=""></script></head>
<body><main><h1 data-morv-drag-region>$2</h1><p id="state">waiting</p></main>
<script>document.getElementById("state").textContent = "inline script ran";</script>
<script>self.__placeholder = (self.__placeholder || 0) + 1;</script>
</body></html>
HTML
}
page "$out/index.html" "MORV"
page "$out/login/index.html" "Sign in - MORV"
page "$out/404.html" "Not found - MORV"
cp "$out/404.html" "$out/404/index.html"
echo 'document.documentElement.dataset.chunk = "loaded";' >"$out/_next/static/chunks/main.js"
echo '0:{"placeholder":true}' >"$out/index.txt"

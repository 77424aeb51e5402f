#!/usr/bin/env bash
# Installs what the build and the tests need, and does nothing when it is all there.
# Each area lists its Debian packages in scripts/deps/<area>.apt and the folders
# that need `npm ci` in scripts/deps/<area>.npm, so areas never edit one shared list.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t wanted < <(cat scripts/deps/*.apt 2>/dev/null | sed 's/#.*//' | awk 'NF' | sort -u)
missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
if ((${#missing[@]})); then
  echo "Installing Debian packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

for dir in $(cat scripts/deps/*.npm 2>/dev/null | sed 's/#.*//' | awk 'NF' | sort -u); do
  lock="$dir/package-lock.json"
  stamp="$dir/node_modules/.package-lock.json"
  if [[ ! -f "$stamp" || "$lock" -nt "$stamp" ]]; then
    echo "Installing npm packages in $dir"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done

#!/usr/bin/env bash
# Builds the static web exports when the web interface exists:
#
#   scripts/build-web.sh          web/out (the shipped pages, this environment's settings) and
#                                 web/out-test (the same pages plus the harness routes, with the
#                                 settings of web/test-export.env)
#   scripts/build-web.sh NAME     only the shipped pages, into web/NAME (`make run` builds
#                                 web/out-run against the local service)
#
# An export is built again only when the web sources, the installed packages or its settings
# changed since it was last built: web/.export-stamps/NAME records what it was built from.
#
# The encrypted browser store's pass phrase and salt (LOCAL_ENCRYPTION_PASSPHRASE,
# LOCAL_ENCRYPTION_SALT, or their LOCAL_STORE_* names) come from the environment, or are
# generated once for this user on this machine and kept, readable by its owner only, in
# ${XDG_CONFIG_HOME:-$HOME/.config}/morv/web-store.env, so every clone's build keeps reading the
# entries stored before. A pair that an earlier build left in this checkout's .local/web-store.env
# is carried over there. A salt set to the empty text is refused: the store cannot derive a key
# without one.
set -euo pipefail
cd "$(dirname "$0")/.."
[[ -f web/package.json ]] || exit 0

for name in LOCAL_ENCRYPTION_SALT LOCAL_STORE_SALT; do
  if [[ -v $name && -z "${!name}" ]]; then
    echo "build-web: $name is set to the empty text; give it a value or unset it to use the generated one" >&2
    exit 1
  fi
done
if [[ -z "${LOCAL_ENCRYPTION_SALT:-}${LOCAL_STORE_SALT:-}" || -z "${LOCAL_ENCRYPTION_PASSPHRASE:-}${LOCAL_STORE_PASSPHRASE:-}" ]]; then
  config_dir=${XDG_CONFIG_HOME:-$HOME/.config}/morv
  key_file=$config_dir/web-store.env
  if [[ ! -f $key_file ]]; then
    (
      umask 077
      mkdir -p "$config_dir"
      if [[ -f .local/web-store.env ]]; then
        cp .local/web-store.env "$key_file.new"
      else
        printf 'LOCAL_ENCRYPTION_PASSPHRASE=%s\nLOCAL_ENCRYPTION_SALT=%s\n' \
          "$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')" \
          "$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')" >"$key_file.new"
      fi
      chmod 600 "$key_file.new"
      # Whole or not at all, also when two builds start at once.
      mv -n "$key_file.new" "$key_file"
      rm -f "$key_file.new"
    )
  fi
  chmod 700 "$config_dir"
  salt_given=${LOCAL_ENCRYPTION_SALT:-}${LOCAL_STORE_SALT:-}
  passphrase_given=${LOCAL_ENCRYPTION_PASSPHRASE:-}${LOCAL_STORE_PASSPHRASE:-}
  while IFS='=' read -r name value; do
    if [[ $name == LOCAL_ENCRYPTION_SALT && -z $salt_given ]] ||
      [[ $name == LOCAL_ENCRYPTION_PASSPHRASE && -z $passphrase_given ]]; then
      export "$name=$value"
    fi
  done <"$key_file"
fi

cd web
export NEXT_TELEMETRY_DISABLED=1

# What an export is built from, in the environment of its build: every web source outside the
# generated folders and the tests, the installed packages, and the settings the pages inline.
export_inputs() {
  {
    find . \( -path ./node_modules -o -path './out*' -o -path ./.next -o -path ./tests \
      -o -path ./test-results -o -path ./.export-stamps -o -path ./cache -o -name next-env.d.ts \) \
      -prune -o -type f -print0 | sort -z | xargs -0 sha256sum
    [[ -f node_modules/.package-lock.json ]] && sha256sum node_modules/.package-lock.json
    if [[ -f settings.mjs ]]; then
      node --input-type=module -e \
        'const m = await import("./settings.mjs"); console.log(JSON.stringify(m.resolveSettings(process.env)));'
    fi
    echo "MORV_TEST_EXPORT=${MORV_TEST_EXPORT:-} MORV_EXPORT_DIR=${MORV_EXPORT_DIR:-} NODE_ENV=${NODE_ENV:-}"
  } | sha256sum | cut -d' ' -f1
}

# Builds web/$1 with `next build` unless it already holds an export of the same inputs.
build_export() {
  local name=$1 stamp=.export-stamps/$1 inputs
  inputs=$(export_inputs)
  if [[ -f $name/index.html && -f $stamp && $(<"$stamp") == "$inputs" ]]; then
    echo "build-web: web/$name is up to date"
    return 0
  fi
  mkdir -p .export-stamps
  rm -f "$stamp"
  npm run --silent build
  [[ -f $name/index.html ]] && echo "$inputs" >"$stamp"
  return 0
}

unset MORV_EXPORT_DIR
if (($# == 0)); then
  build_export out
  (
    set -a
    source test-export.env
    export MORV_TEST_EXPORT=1
    build_export out-test
  )
else
  for name in "$@"; do
    [[ $name =~ ^out-[A-Za-z0-9-]+$ && $name != out-test ]] ||
      { echo "build-web: $name is no export folder name (out-NAME, not out-test)" >&2; exit 1; }
    (
      export MORV_EXPORT_DIR=$name
      build_export "$name"
    )
  done
fi

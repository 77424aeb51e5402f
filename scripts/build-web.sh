#!/usr/bin/env bash
# Builds the static web export into web/out when the web interface exists, then the test export
# (the same pages plus the harness routes, with the settings of web/test-export.env) into
# web/out-test.
#
# The encrypted browser store's pass phrase and salt (LOCAL_ENCRYPTION_PASSPHRASE,
# LOCAL_ENCRYPTION_SALT, or their LOCAL_STORE_* names) come from the environment, or are
# generated once for this checkout and kept in .local/web-store.env beside the local service's
# secrets. A salt set to the empty text is refused: the store cannot derive a key without one.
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
  mkdir -p .local
  chmod 711 .local
  if [[ ! -f .local/web-store.env ]]; then
    (
      umask 077
      printf 'LOCAL_ENCRYPTION_PASSPHRASE=%s\nLOCAL_ENCRYPTION_SALT=%s\n' \
        "$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')" \
        "$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')" >.local/web-store.env
    )
  fi
  salt_given=${LOCAL_ENCRYPTION_SALT:-}${LOCAL_STORE_SALT:-}
  passphrase_given=${LOCAL_ENCRYPTION_PASSPHRASE:-}${LOCAL_STORE_PASSPHRASE:-}
  while IFS='=' read -r name value; do
    if [[ $name == LOCAL_ENCRYPTION_SALT && -z $salt_given ]] ||
      [[ $name == LOCAL_ENCRYPTION_PASSPHRASE && -z $passphrase_given ]]; then
      export "$name=$value"
    fi
  done <.local/web-store.env
fi

cd web
export NEXT_TELEMETRY_DISABLED=1
npm run --silent build
(
  set -a
  source test-export.env
  MORV_TEST_EXPORT=1 npm run --silent build
)

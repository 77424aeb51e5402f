# Set-up shared by the browser suites in tests/suites, sourced from the repository root. A step
# that fails prints the closing "N passed, N failed" line and exits, so the runner counts it.

# Ends the suite with nothing run when this checkout lacks any of the files named after $1 (the
# message to print).
browser_suite_requires() {
  local message=$1 file
  shift
  for file in "$@"; do
    if [[ ! -f $file ]]; then
      echo "$message"
      echo "0 passed, 0 failed"
      exit 0
    fi
  done
}

# The web export the pages come from, built first when this checkout has none.
browser_suite_export() {
  if [[ ! -f web/out/index.html ]]; then
    scripts/build-web.sh || { echo "0 passed, 1 failed"; exit 1; }
  fi
}

# What the browser checks need to start the local service themselves: a throw-away cluster with
# the migrations, stopped when the suite exits, and the service binary from the build directory.
# $1 names the suite in messages, $2 the cluster's temporary folder, $3 is the build directory.
browser_suite_service() {
  local suite=$1 folder=$2 build_dir
  build_dir=$(cd "$3" && pwd)
  source scripts/backend-cluster.sh
  trap cluster_stop EXIT
  if ! cluster_start "$(mktemp -d "/tmp/morv-$folder-pg.XXXXXX")" || ! cluster_migrate; then
    echo "$suite: the database did not start" >&2
    echo "0 passed, 1 failed"
    exit 1
  fi
  export MORV_TEST_BACKEND_BIN="$build_dir/morv-backend"
  export MORV_TEST_DATABASE_URL="$CLUSTER_SERVICE_URL"
  export MORV_TEST_ADMIN_DATABASE_URL="$CLUSTER_ADMIN_URL"
}

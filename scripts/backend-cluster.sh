#!/usr/bin/env bash
# Functions for a throw-away PostgreSQL cluster on loopback with the service's schema, sourced
# by the backend test suite and by scripts/backend-up.sh. Run as root, the cluster belongs to
# the postgres user (initdb refuses root); otherwise to the caller.
#
#   cluster_start DIR      starts the cluster under DIR (creating it when DIR holds none, or
#                          only one that a killed run left half-made) on a free loopback port
#                          and sets CLUSTER_PORT and CLUSTER_ADMIN_URL; a server still running
#                          on DIR (its owner killed) is stopped first, and initdb's single-user
#                          server, of an initdb that was killed, waited for
#   cluster_migrate        applies db/migrations/*.sql in order (each file can run again, and
#                          runs in one transaction) and sets CLUSTER_SERVICE_URL, the service's
#                          login with a fresh password
#   cluster_apply_migration FILE   applies one migration file in one transaction
#   cluster_stop           stops the cluster and removes DIR, unless CLUSTER_KEEP=1

CLUSTER_DIR=""
CLUSTER_PORT=""
CLUSTER_ADMIN_URL=""
CLUSTER_SERVICE_URL=""
_cluster_admin_password=""

_cluster_bindir() {
  local dir
  dir=$(pg_config --bindir 2>/dev/null || true)
  if [[ ! -x "$dir/initdb" ]]; then
    dir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
  fi
  echo "$dir"
}

_cluster_as_owner() {
  if [[ $(id -u) -eq 0 ]]; then
    # From /, which postgres may enter, unlike the caller's folder (under /root, say).
    (cd / && runuser -u postgres -- "$@")
  else
    "$@"
  fi
}

_cluster_secret() {
  head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n'
}

source "$(dirname "${BASH_SOURCE[0]}")/ports.sh"

_cluster_psql() {
  PGOPTIONS="-c client_min_messages=warning" PGPASSWORD="$_cluster_admin_password" \
    psql -X -q -v ON_ERROR_STOP=1 \
    -h 127.0.0.1 -p "$CLUSTER_PORT" -U postgres -d morv "$@"
}

_cluster_pg_ctl() {
  _cluster_as_owner "$(_cluster_bindir)/pg_ctl" -D "$CLUSTER_DIR/data" "$@"
}

_cluster_init() {
  rm -rf "$CLUSTER_DIR/data" "$CLUSTER_DIR/ready"
  _cluster_admin_password=$(_cluster_secret)
  (umask 077 && printf '%s\n' "$_cluster_admin_password" >"$CLUSTER_DIR/admin.pw")
  [[ $(id -u) -eq 0 ]] && chown postgres: "$CLUSTER_DIR/admin.pw"
  _cluster_as_owner "$(_cluster_bindir)/initdb" -D "$CLUSTER_DIR/data" -U postgres \
    --pwfile="$CLUSTER_DIR/admin.pw" --auth=scram-sha-256 -E UTF8 --locale=C.UTF-8 \
    >"$CLUSTER_DIR/initdb.log" 2>&1 || {
    cat "$CLUSTER_DIR/initdb.log" >&2
    return 1
  }
}

# Starts the server on a free loopback port, with no Unix socket (every client comes over TCP, and
# a folder path given on the server's command line would be split at its spaces).
_cluster_serve() {
  for _ in 1 2 3; do
    CLUSTER_PORT=$(free_port) || return 1
    _cluster_pg_ctl -l "$CLUSTER_DIR/server.log" -w \
      -o "-c listen_addresses=127.0.0.1 -c port=$CLUSTER_PORT -c unix_socket_directories=''" \
      start >/dev/null && return 0
  done
  return 1
}

_cluster_admin_query() {
  PGPASSWORD="$_cluster_admin_password" psql -X -qtA -h 127.0.0.1 -p "$CLUSTER_PORT" -U postgres -d postgres "$@"
}

# Starts the server and asks whether the service's database is there yet ("exists": 1 or empty).
_cluster_open() {
  _cluster_admin_password=$(<"$CLUSTER_DIR/admin.pw")
  _cluster_serve && exists=$(_cluster_admin_query -c "select 1 from pg_database where datname = 'morv'")
}

# Whether process $1 is a server of the cluster's, and not another process with its id: a server
# works from its data folder (a zombie has none).
_cluster_server_runs() {
  [[ /proc/$1/cwd -ef $CLUSTER_DIR/data ]]
}

# initdb does its work through a single-user server, which writes its id, negated, to
# postmaster.pid. A run killed during initdb may leave that server still ending (it reads the rest
# of its input first) or a zombie not yet reaped, and pg_ctl then neither stops it nor lets
# another server start: it is waited for (30 s, then ended), and its lock file removed.
_cluster_end_single_user() {
  local lock=$CLUSTER_DIR/data/postmaster.pid pid tries signal
  pid=$(head -n 1 "$lock" 2>/dev/null) || return 0
  [[ $pid =~ ^-[0-9]+$ ]] || return 0
  pid=${pid#-}
  if _cluster_server_runs "$pid"; then
    echo "Waiting for the single-user database server (process $pid) that an earlier run's initdb left, to end" >&2
    for ((tries = 300; tries > 0; tries--)); do
      _cluster_server_runs "$pid" || break
      sleep 0.1
    done
    for signal in TERM KILL; do
      _cluster_server_runs "$pid" || break
      echo "It has not ended; sending it $signal" >&2
      kill "-$signal" "$pid" 2>/dev/null
      for ((tries = 50; tries > 0; tries--)); do
        _cluster_server_runs "$pid" || break
        sleep 0.1
      done
    done
    if _cluster_server_runs "$pid"; then
      echo "The single-user database server (process $pid) did not end; end it, then run again" >&2
      return 1
    fi
  fi
  rm -f "$lock"
}

cluster_start() {
  CLUSTER_DIR=$1
  if [[ ! -x "$(_cluster_bindir)/initdb" ]]; then
    echo "PostgreSQL server binaries not found (install the postgresql package)" >&2
    return 1
  fi
  mkdir -p "$CLUSTER_DIR"
  chmod 700 "$CLUSTER_DIR"
  [[ $(id -u) -eq 0 ]] && chown postgres: "$CLUSTER_DIR"
  _cluster_end_single_user || return 1
  if _cluster_pg_ctl status >/dev/null 2>&1; then
    echo "Stopping the database server that an earlier run left running on $CLUSTER_DIR" >&2
    _cluster_pg_ctl -m fast -w stop >/dev/null || return 1
  fi
  # A cluster is finished once initdb and the set-up below are done: "ready" marks it. One without
  # the mark was left by a run killed on the way (or made before the mark existed): it is kept
  # when it starts and answers, and made anew only when initdb never finished, so that a server
  # that fails to start for another reason never costs a finished cluster its data.
  local made=0 exists=""
  if [[ ! -f "$CLUSTER_DIR/data/PG_VERSION" || ! -f "$CLUSTER_DIR/admin.pw" ]]; then
    _cluster_init || return 1
    made=1
  fi
  if ! _cluster_open; then
    if [[ -f "$CLUSTER_DIR/ready" ]] || ((made)) ||
      grep -qF "Success." "$CLUSTER_DIR/initdb.log" 2>/dev/null; then
      cat "$CLUSTER_DIR/server.log" >&2
      return 1
    fi
    echo "The database under $CLUSTER_DIR was left half-made by an earlier run; making it anew" >&2
    _cluster_pg_ctl -m immediate -w stop >/dev/null 2>&1 || true
    _cluster_init || return 1
    _cluster_open || { cat "$CLUSTER_DIR/server.log" >&2; return 1; }
  fi
  if [[ "$exists" != 1 ]]; then
    _cluster_admin_query -c "create database morv" || return 1
  fi
  touch "$CLUSTER_DIR/ready"
  CLUSTER_ADMIN_URL="host=127.0.0.1 port=$CLUSTER_PORT dbname=morv user=postgres password=$_cluster_admin_password"
}

# One migration file in one transaction, so that a failure, or a row written by the service
# between two of its statements, never leaves it half-applied.
cluster_apply_migration() {
  _cluster_psql --single-transaction -f "$1" || {
    echo "migration $(basename "$1") failed" >&2
    return 1
  }
}

cluster_migrate() {
  local root file service_password
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  for file in "$root"/db/migrations/*.sql; do
    cluster_apply_migration "$file" || return 1
  done
  service_password=$(_cluster_secret)
  _cluster_psql -v pw="$service_password" <<<"alter role morv_service login password :'pw';" ||
    return 1
  CLUSTER_SERVICE_URL="host=127.0.0.1 port=$CLUSTER_PORT dbname=morv user=morv_service password=$service_password"
}

cluster_stop() {
  [[ -n "$CLUSTER_DIR" && -d "$CLUSTER_DIR/data" ]] || return 0
  # Within bounds: past 30 s of a fast stop (which waits for no client), an immediate one.
  _cluster_pg_ctl -m fast -w -t 30 stop >/dev/null 2>&1 ||
    _cluster_pg_ctl -m immediate -w -t 10 stop >/dev/null 2>&1
  [[ "${CLUSTER_KEEP:-0}" == 1 ]] || rm -rf "$CLUSTER_DIR"
  CLUSTER_DIR=""
}

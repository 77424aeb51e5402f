#!/usr/bin/env bash
# Loopback port helpers, sourced by the run scripts, the cluster functions, the run-path suite and
# its benchmark.
#
#   port_answers PORT            whether something accepts a connection on 127.0.0.1:PORT
#   wait_for_port PORT [SECONDS]  whether something does within SECONDS (10)
#   free_port                    prints a loopback port that nothing listens on

port_answers() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

wait_for_port() {
  local tries=$((${2:-10} * 10))
  for _ in $(seq "$tries"); do
    port_answers "$1" && return 0
    sleep 0.1
  done
  return 1
}

# Below the kernel's range for outgoing connections' ports (from 32768), so that no client's
# connection has taken it between this check and the listen, and below the test export's fixed
# ports (313xx).
free_port() {
  local port
  for _ in $(seq 1 50); do
    port=$((20000 + RANDOM % 10000))
    if ! port_answers "$port"; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

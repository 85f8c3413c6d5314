# Starting and stopping quenby-host from a script (sourced): the scripts'
# one way to start a host and wait for its ready line.
host_pid=""
host_log=""

# start_host COMMAND...: starts the host (COMMAND may put a runner such as
# wine or valgrind before it) and waits for its ready line.
start_host() {
  host_log=$(mktemp)
  "$@" >"$host_log" 2>&1 &
  host_pid=$!
  for _ in $(seq 1 100); do
    if grep -q "ready" "$host_log"; then
      cat "$host_log"
      trap stop_host EXIT
      return 0
    fi
    if ! kill -0 "$host_pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "quenby-host did not start:"
  cat "$host_log"
  return 1
}

# stop_host: Ctrl+C to the host; prints what it printed after its ready
# line and returns its exit status.
stop_host() {
  local status=0
  if [ -n "$host_pid" ]; then
    kill -INT "$host_pid" 2>/dev/null || true   # (a host that died already still reports how)
    wait "$host_pid" || status=$?
    tail -n +2 "$host_log"
  fi
  host_pid=""
  rm -f "$host_log"
  trap - EXIT
  return $status
}

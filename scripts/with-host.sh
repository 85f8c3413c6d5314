# Starting and stopping quenby-host from a script (sourced): the scripts'
# one way to start a host and wait for its ready line. It sets no trap: the
# caller runs stop_host on its every way out, with its own other cleanup.
host_pid=""
host_log=""

# start_host COMMAND...: starts the host (COMMAND may put a runner such as
# wine or valgrind before it) and waits up to 30 s for its ready line. On
# failure it shows what the host printed and leaves nothing running.
start_host() {
  host_log=$(mktemp "${TMPDIR:-/tmp}/quenby-host-XXXXXX")
  # A script's background job starts with SIGINT ignored, and the host keeps
  # what it was given (as under nohup); this one is to stop on Ctrl+C.
  env --default-signal=INT "$@" >"$host_log" 2>&1 &
  host_pid=$!
  for _ in $(seq 1 300); do
    if grep -q "ready" "$host_log"; then
      cat "$host_log"
      return 0
    fi
    kill -0 "$host_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "quenby-host did not start:"
  cat "$host_log"
  kill -KILL "$host_pid" 2>/dev/null || true
  wait "$host_pid" 2>/dev/null || true
  host_pid=""
  rm -f "$host_log"
  host_log=""
  return 1
}

# stop_host: Ctrl+C to the host; prints what it printed after its ready
# line and returns its exit status. Does nothing when no host runs.
stop_host() {
  local status=0
  if [ -n "$host_pid" ]; then
    kill -INT "$host_pid" 2>/dev/null || true   # (a host that died already still reports how)
    wait "$host_pid" || status=$?
    tail -n +2 "$host_log"
  fi
  host_pid=""
  [ -n "$host_log" ] && rm -f "$host_log"
  host_log=""
  return $status
}

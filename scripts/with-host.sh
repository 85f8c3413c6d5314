# Starting and stopping quenby-host from a script (sourced).
host_pid=""
host_log=""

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

stop_host() {
  if [ -n "$host_pid" ] && kill -0 "$host_pid" 2>/dev/null; then
    kill -INT "$host_pid"
    wait "$host_pid" || true
    tail -n +2 "$host_log"
  fi
  host_pid=""
  rm -f "$host_log"
  trap - EXIT
}

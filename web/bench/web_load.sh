#!/usr/bin/env bash
# quenby-web under load, against quenby-host: GET /api/status against a
# static file served by the same library (ab, 50 connections), then memory
# and descriptors over a warm-up round of 10,000 requests and two more
# rounds. Figures only.
# Usage: [ROUNDS=N] web_load.sh BUILD-DIR (with host/quenby-host and web/quenby-web);
# ROUNDS is how many rounds follow the warm-up (2).
set -euo pipefail
bin=$1
work=$(mktemp -d)
mkdir -m 700 "$work/runtime"
mkdir "$work/pictures"
export XDG_RUNTIME_DIR=$work/runtime
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
base=http://127.0.0.1:$port
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
"$bin/host/quenby-host" --output-dir "$work/pictures" --save-delay 10 >"$work/host.log" 2>&1 &
pids+=($!)
"$bin/web/quenby-web" --listen "127.0.0.1:$port" >"$work/web.log" 2>&1 &
web=$!
pids+=($web)
for _ in $(seq 100); do grep -q serving "$work/web.log" 2>/dev/null && break; sleep 0.1; done
grep -q serving "$work/web.log" || { cat "$work/web.log"; echo "FAILED: quenby-web did not start"; exit 1; }

rate() {  # ab's requests per second for the given arguments
  { ab -q "$@" 2>&1 || true; } | awk '/^Requests per second/ {print $4} /^Failed requests/ {f=$3} /^Non-2xx/ {n=$3} /^apr_/ {print $0} END {if (f+n > 0) print "(" f+n " failed)"}' | tr '\n' ' '
}
status=$(rate -k -c 50 -n 20000 "$base/api/status")
static=$(rate -k -c 50 -n 20000 "$base/style.css")
echo "web load: GET /api/status ${status}requests/s; a static file from the same library ${static}requests/s (ab, 50 connections, keep-alive)"

curl -s -o /dev/null -X POST -H "Origin: $base" -H 'Content-Type: application/json' -d '{}' "$base/api/shoot"
echo '{"comment":"load"}' >"$work/settings.json"
measure() {
  echo "$(awk '/^VmRSS/ {print $2}' /proc/$web/status) kB resident, $(ls /proc/$web/fd | wc -l) descriptors, $(ls /proc/$web/task | wc -l) threads"
}
mix() {  # 10,000 requests: status, a picture, settings
  ab -q -c 10 -n 4000 "$base/api/status" >/dev/null 2>&1
  ab -q -c 10 -n 3000 "$base/api/pictures/1" >/dev/null 2>&1
  ab -q -c 10 -n 3000 -p "$work/settings.json" -T application/json -H "Origin: $base" "$base/api/settings" >/dev/null 2>&1
  sleep 6  # the idle limit closes what the load left open
}
# The first requests of each kind grow the allocator's pools and the
# threads' buffers once; a leak shows as growth in every later round.
first=$(measure)
mix
warm=$(measure)
echo "web load: first 10,000 requests (warm-up): $first -> $warm"
for round in $(seq 2 $((${ROUNDS:-2} + 1))); do
  before=$(measure)
  mix
  echo "web load: 10,000 more requests (round $round): $before -> $(measure)"
done

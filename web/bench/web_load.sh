#!/usr/bin/env bash
# quenby-web under load, against quenby-host: GET /api/status with wrk
# (4 threads, 64 connections) side by side with nginx serving a static
# file of the same size on another loopback port, then memory and
# descriptors over a warm-up round of 10,000 requests and ten more rounds
# (100,000 requests). Figures only; loopback only; every loop is bounded.
# Usage: [ROUNDS=N] web_load.sh BUILD-DIR (with host/quenby-host and web/quenby-web);
# ROUNDS is how many rounds follow the warm-up (10).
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

wrk_rate() {  # wrk's requests per second for a URL, 5 s
  wrk -t4 -c64 -d5s "$1" 2>&1 | awk '/^Requests\/sec/ {print $2} /Non-2xx/ {print "(" $NF " not 2xx)"}' | tr '\n' ' '
}
# nginx beside it: its own workers, a file the size of the status answer.
mkdir "$work/www"
chmod 755 "$work" "$work/www"  # nginx's workers run as another user
curl -s "$base/api/status" >"$work/www/status.json"
chmod 644 "$work/www/status.json"
nport=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$work/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx-body;
  proxy_temp_path $work/nginx-proxy;
  fastcgi_temp_path $work/nginx-fastcgi;
  uwsgi_temp_path $work/nginx-uwsgi;
  scgi_temp_path $work/nginx-scgi;
  server { listen 127.0.0.1:$nport; root $work/www; }
}
CONF
nginx -c "$work/nginx.conf" -g 'daemon off;' &
pids+=($!)
for _ in $(seq 50); do curl -sf -o /dev/null "http://127.0.0.1:$nport/status.json" && break; sleep 0.1; done
ours=$(wrk_rate "$base/api/status")
theirs=$(wrk_rate "http://127.0.0.1:$nport/status.json")
echo "web load: GET /api/status ${ours}requests/s; nginx, the same bytes as a static file: ${theirs}requests/s" \
     "(wrk, 4 threads, 64 connections, 5 s; $(wc -c <"$work/www/status.json") bytes)"
awk -v a="${ours%% *}" -v b="${theirs%% *}" 'BEGIN { if (b > 0) printf "web load: quenby-web / nginx = %.2f\n", a / b }'

picture=$(curl -s -X POST -H "Origin: $base" -H 'Content-Type: application/json' -d '{}' "$base/api/shoot" |
          python3 -c 'import json, sys; print(json.load(sys.stdin)["picture"]["url"])')
echo '{"comment":"load"}' >"$work/settings.json"
measure() {
  echo "$(awk '/^VmRSS/ {print $2}' /proc/$web/status) kB resident, $(ls /proc/$web/fd | wc -l) descriptors, $(ls /proc/$web/task | wc -l) threads"
}
mix() {  # 10,000 requests: status, a picture, settings
  ab -q -c 10 -n 4000 "$base/api/status" >/dev/null 2>&1
  ab -q -c 10 -n 3000 "$base$picture" >/dev/null 2>&1
  ab -q -c 10 -n 3000 -p "$work/settings.json" -T application/json -H "Origin: $base" "$base/api/settings" >/dev/null 2>&1
  sleep 6  # the idle limit closes what the load left open
}
# The first requests of each kind grow the allocator's pools and the
# threads' buffers once; a leak shows as growth in every later round.
first=$(measure)
mix
warm=$(measure)
echo "web load: first 10,000 requests (warm-up): $first -> $warm"
for round in $(seq 2 $((${ROUNDS:-10} + 1))); do
  before=$(measure)
  mix
  echo "web load: 10,000 more requests (round $round): $before -> $(measure)"
done

#!/usr/bin/env bash
# The rig simulated on one machine: N nodes (default 50, at most 200), each in
# a network namespace of its own with its own XDG_RUNTIME_DIR, quenby-host and
# quenby-node; the broker and the controller in another; links over a bridge,
# direct or delayed by vde_switch and wirefilter. Every namespace shares the
# machine's clock, so the hosts' release logs give the skew exactly.
#
#   scripts/bench-rig.sh [N] [--quick] [--build DIR] [--shots K] [--network-only]
#
# The full run prints, for --at and --now with links at 0 and at 1 +- 1 ms
# (0, 1 or 2 ms each way: wirefilter delays by whole milliseconds),
# then for three faults (10 % of nodes slow at 50 ms, 10 % dead, the broker
# restarted during 100 shots), one row each (rig/bench/rig_report.py).
# --quick is the test command's short form: links at 0, a few shots each way,
# and a failure (status 1) only when a shot fired twice or not at all on a
# node that answers, or a saved picture did not come home verified; timing is
# printed, never asserted. --network-only builds the network, the broker and
# a host a node, checks each node reaches the broker and fires its host once,
# and measures the round trip: what can be checked before the programs exist.
#
# Needs root (namespaces); says so and ends with 77 otherwise, as it does
# when `ip netns` is missing. Every namespace and device is named after the
# run's process id and removed at the end, on Ctrl+C and on failure alike.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

usage() {
  sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"
  exit 64
}

nodes=50
quick=0
network_only=0
build=
shots=
while [ $# -gt 0 ]; do
  case $1 in
    --quick) quick=1 ;;
    --network-only) network_only=1 ;;
    --build) build=${2:?--build needs a directory}; shift ;;
    --shots) shots=${2:?--shots needs a number}; shift ;;
    -h | --help) usage ;;
    [0-9]*) nodes=$1 ;;
    *) echo "bench-rig.sh: unknown argument '$1'" >&2; exit 64 ;;
  esac
  shift
done
if ! [[ $nodes =~ ^[0-9]+$ ]] || [ "$nodes" -lt 1 ] || [ "$nodes" -gt 200 ]; then
  echo "bench-rig.sh: N must be 1 to 200, not '$nodes'" >&2
  exit 64
fi
if [ -z "$shots" ]; then
  if [ $quick -eq 1 ]; then shots=3; else shots=20; fi
fi
if ! [[ $shots =~ ^[0-9]+$ ]] || [ "$shots" -lt 1 ] || [ "$shots" -gt 1000 ]; then
  echo "bench-rig.sh: --shots must be 1 to 1000" >&2
  exit 64
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "bench-rig.sh: SKIPPED: the rig's simulation makes network namespaces, which needs root"
  exit 77
fi
if ! ip netns list >/dev/null 2>&1; then
  echo "bench-rig.sh: SKIPPED: 'ip netns' does not work here (iproute2 and a kernel with network namespaces)"
  exit 77
fi
for tool in vde_switch wirefilter mosquitto mosquitto_sub mosquitto_pub mosquitto_passwd ping python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "bench-rig.sh: SKIPPED: $tool is not installed (scripts/common.sh: RIG_SIM_PACKAGES)"
    exit 77
  fi
done

if [ -z "$build" ]; then
  source scripts/common.sh
  build_release
  build=build/release
fi
build=$(cd "$build" && pwd)
host_bin=$build/host/quenby-host
node_bin=$build/rig/quenby-node
rig_bin=$build/rig/quenby-rig
cli_bin=$build/cli/quenby
[ -x "$host_bin" ] || { echo "bench-rig.sh: no quenby-host in $build" >&2; exit 69; }
if [ $network_only -eq 0 ] && { [ ! -x "$node_bin" ] || [ ! -x "$rig_bin" ]; }; then
  echo "bench-rig.sh: SKIPPED: quenby-node and quenby-rig are not built in $build"
  exit 77
fi

RIG_PREFIX=qrig-$$
RIG_WORK=$(mktemp -d "${TMPDIR:-/tmp}/quenby-rig-bench.XXXXXX")
source scripts/rig-sim/network.sh
finish() {
  local status=$?
  trap - EXIT INT TERM
  rig_cleanup
  if [ $status -ne 0 ] && [ -n "${RIG_KEEP:-}" ]; then
    echo "bench-rig.sh: the run's files are kept in $RIG_WORK"
  else
    rm -rf "$RIG_WORK"
  fi
  exit $status
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

keepalive=5
# 0, 1 or 2 ms each way, 1 ms on average (rig-sim/network.sh: rig_set_delay);
# 1+0.5 would be 0 or 1 ms, and any delay under 1 ms none at all.
link_delay=1.5+1
hub=$(RIG_HUB_NS)
say() { echo "== $*"; }

# ---- the network ----
say "$nodes node namespaces, a bridge, each link direct or through vde_switch and wirefilter"
rig_make_core
for ((i = 1; i <= nodes; i++)); do rig_make_node "$i"; done
for ((i = 1; i <= nodes; i++)); do rig_set_delay "$i" "$link_delay"; done

names=()
for ((i = 1; i <= nodes; i++)); do names+=("$(rig_node_name "$i")"); done
node_list=$(IFS=,; echo "${names[*]}")

# ---- the broker ----
rig=$RIG_WORK/rig
if [ $network_only -eq 1 ] && [ ! -x "$rig_bin" ]; then
  # Before quenby-rig exists: a broker that signs in the same users, with
  # passwords only this run knows.
  mkdir -p "$rig"
  : >"$rig/passwords"
  for name in controller "${names[@]}"; do
    secret=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')
    mosquitto_passwd -b "$rig/passwords" "$name" "$secret"
    printf 'broker = %s:1883\nuser = %s\npassword = %s\n' "$RIG_HUB_IP" "$name" "$secret" >"$rig/$name.credentials"
    chmod 600 "$rig/$name.credentials"
  done
  printf 'per_listener_settings true\nlistener 1883\nallow_anonymous false\npassword_file %s\n' \
    "$rig/passwords" >"$rig/mosquitto.conf"
else
  "$rig_bin" init "$rig" --nodes "$node_list" --broker-host "$RIG_HUB_IP" --port 1883 >"$RIG_WORK/init.log"
fi
# Mosquitto started as root gives root up for its own user, which must then
# read its files and write its store.
if id mosquitto >/dev/null 2>&1; then
  chmod 711 "$RIG_WORK"
  chown -R mosquitto "$rig"
fi
broker_pid=
start_broker() {
  rig_spawn "$hub" "$RIG_WORK/broker.log" mosquitto -c "$rig/mosquitto.conf"
  broker_pid=$RIG_LAST_PID
  local t
  for ((t = 0; t < RIG_SETTLE_TRIES; t++)); do
    ip netns exec "$hub" bash -c "exec 3<>/dev/tcp/$RIG_HUB_IP/1883" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "bench-rig.sh: the broker did not listen" >&2
  return 1
}
say "mosquitto in the hub namespace"
start_broker

# mosquitto_sub and _pub read their options from a file under
# XDG_CONFIG_HOME, which keeps the passwords off their command lines.
client_config() {
  local name=$1 dir=$RIG_WORK/clients/$1 user password
  mkdir -p "$dir"
  user=$(sed -n 's/^user *= *//p' "$rig/$name.credentials")
  password=$(sed -n 's/^password *= *//p' "$rig/$name.credentials")
  printf -- '-h %s\n-p 1883\n-u %s\n-P %s\n-V mqttv5\n' "$RIG_HUB_IP" "$user" "$password" >"$dir/mosquitto_sub"
  cp "$dir/mosquitto_sub" "$dir/mosquitto_pub"
  chmod 600 "$dir"/*
  echo "$dir"
}

# ---- a host a node ----
node_dir() { echo "$RIG_WORK/node/$(rig_node_name "$1")"; }
session=$RIG_WORK/session
mkdir -p "$session/releases" "$session/probe" "$session/pictures"
host_pids=()
say "a quenby-host a node, each with its own runtime folder and release log"
for ((i = 1; i <= nodes; i++)); do
  d=$(node_dir "$i")
  mkdir -p "$d/run" "$d/host" "$d/pictures"
  chmod 700 "$d/run"
  rig_spawn "$(rig_node_ns "$i")" "$d/host.log" env XDG_RUNTIME_DIR="$d/run" \
    "$host_bin" --output-dir "$d/host" --save-delay 50 --release-log "$session/releases/$(rig_node_name "$i").log"
  host_pids[$i]=$RIG_LAST_PID
done
for ((i = 1; i <= nodes; i++)); do
  rig_wait_line "$(node_dir "$i")/host.log" "ready" || { echo "bench-rig.sh: host $i did not start" >&2; exit 1; }
done

# Round trips from the hub to every node at once, as a load: min, median,
# p99, max in ms.
round_trips() {
  local i out=$RIG_WORK/rtt.txt
  : >"$out"
  local pids=()
  for ((i = 1; i <= nodes; i++)); do
    ip netns exec "$hub" ping -n -c 20 -i 0.05 -w 15 -W 2 "$(rig_node_ip "$i")" 2>/dev/null \
      | sed -n 's/.*time=\([0-9.]*\).*/\1/p' >"$RIG_WORK/rtt.$i" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || true; done
  cat "$RIG_WORK"/rtt.[0-9]* >"$out"
  rm -f "$RIG_WORK"/rtt.[0-9]*
  sort -n "$out" | awk '{a[NR]=$1} END {if (NR == 0) {print "no answer"; exit}
    p = int(NR * 0.99); if (p < 1) p = 1;
    printf "%d round trips answered, ms: min %.3f, median %.3f, p99 %.3f, max %.3f\n", NR, a[1], a[int((NR + 1) / 2)], a[p], a[NR]}'
}

links() {
  local way=$1 i
  for ((i = 1; i <= nodes; i++)); do
    if [ "$way" = direct ]; then rig_link_direct "$i"; else rig_link_delayed "$i"; fi
  done
}

if [ $network_only -eq 1 ]; then
  failed=0
  for way in direct delayed; do
    links "$way"
    sleep 1
    say "links $way: $(round_trips)"
    # Every node's namespace reaches the broker: each subscribes, the hub
    # publishes once, each must get it within the bounded wait.
    check_pids=()
    for ((i = 1; i <= nodes; i++)); do
      dir=$(client_config "$(rig_node_name "$i")")
      ip netns exec "$(rig_node_ns "$i")" env XDG_CONFIG_HOME="$dir" timeout 20 \
        mosquitto_sub -t quenby/check -C 1 -W 15 >"$RIG_WORK/check.$i" 2>&1 &
      check_pids[$i]=$!
    done
    sleep 2
    dir=$(client_config controller)
    ip netns exec "$hub" env XDG_CONFIG_HOME="$dir" timeout 10 mosquitto_pub -t quenby/check -m "$way" -q 1
    reached=0
    for ((i = 1; i <= nodes; i++)); do
      wait "${check_pids[$i]}" || true
      if [ "$(cat "$RIG_WORK/check.$i")" = "$way" ]; then reached=$((reached + 1)); else failed=1; fi
    done
    say "links $way: $reached of $nodes node namespaces got the broker's message"
  done
  # Each host fires once for a caller in its own namespace and runtime
  # folder, and writes its release log.
  links direct
  shoot_pids=()
  for ((i = 1; i <= nodes; i++)); do
    d=$(node_dir "$i")
    ip netns exec "$(rig_node_ns "$i")" env XDG_RUNTIME_DIR="$d/run" timeout 30 "$cli_bin" shoot --timeout 10 \
      >"$d/shoot.out" 2>&1 &
    shoot_pids+=($!)
  done
  for pid in "${shoot_pids[@]}"; do wait "$pid" || true; done
  logged=0
  for ((i = 1; i <= nodes; i++)); do
    lines=$(wc -l <"$session/releases/$(rig_node_name "$i").log")
    [ "$lines" -eq 1 ] && logged=$((logged + 1))
  done
  say "$logged of $nodes hosts logged exactly one release"
  [ "$logged" -eq "$nodes" ] || failed=1
  exit $failed
fi

# ---- probes: what each node's namespace is sent, what the hub gets back ----
for ((i = 1; i <= nodes; i++)); do
  name=$(rig_node_name "$i")
  dir=$(client_config "$name")
  rig_spawn "$(rig_node_ns "$i")" "$session/probe/$name.log" env XDG_CONFIG_HOME="$dir" \
    mosquitto_sub -i "probe-$name" -t quenby/command -q 1 -F '%U %p'
done
dir=$(client_config controller)
rig_spawn "$hub" "$session/hub.log" env XDG_CONFIG_HOME="$dir" \
  mosquitto_sub -i probe-hub -t 'quenby/node/+/result' -t 'quenby/node/+/status' -q 1 -F '%U %t %p'

# ---- the nodes ----
say "a quenby-node a node beside its host"
start_node() {
  local i=$1 name d
  name=$(rig_node_name "$i")
  d=$(node_dir "$i")
  mkdir -p "$session/pictures/$name"
  rig_spawn "$(rig_node_ns "$i")" "$d/node.log" env XDG_RUNTIME_DIR="$d/run" "$node_bin" \
    --credentials "$rig/$name.credentials" --pictures "$session/pictures/$name" \
    --listen "$(rig_node_ip "$i"):8470" --advertise "$(rig_node_ip "$i")" --keepalive "$keepalive"
}
for ((i = 1; i <= nodes; i++)); do start_node "$i"; done

# Waits (bounded) until every node's latest status in the hub's log is online.
all_online() {
  local t i name missing
  for ((t = 0; t < 300; t++)); do
    missing=0
    for ((i = 1; i <= nodes; i++)); do
      name=$(rig_node_name "$i")
      grep "quenby/node/$name/status " "$session/hub.log" 2>/dev/null | tail -1 | grep -q '"online": *true' \
        || missing=$((missing + 1))
    done
    [ $missing -eq 0 ] && return 0
    sleep 0.1
  done
  echo "bench-rig.sh: $missing node(s) not online after 30 s" >&2
  return 1
}
all_online

now_ns() { date +%s%N; }
broker_cpu_s() {
  awk -v hz="$(getconf CLK_TCK)" '{print ($14 + $15) / hz}' "/proc/$broker_pid/stat" 2>/dev/null || echo 0
}
broker_hwm_kb() { awk '/^VmHWM:/ {print $2}' "/proc/$broker_pid/status" 2>/dev/null || echo 0; }

controller() {
  ip netns exec "$hub" timeout 300 "$rig_bin" --credentials "$rig/controller.credentials" "$@"
}

# One row: SHOTS shots one after another, each gathered. MODE at or now.
# Extra meta (dead nodes, when they were cut) comes in EXTRA_META as JSON
# members.
EXTRA_META=
run_row() {
  local tag=$1 label=$2 mode=$3 run=$RIG_WORK/runs/$1 k start cpu0 end cpu1 fire
  mkdir -p "$run/gather"
  if [ "$mode" = at ]; then fire=(--at +200); else fire=(--now); fi
  say "$label: $shots shot(s)"
  start=$(now_ns)
  cpu0=$(broker_cpu_s)
  for ((k = 1; k <= shots; k++)); do
    controller shoot "${fire[@]}" --nodes "$node_list" --gather "$run/gather" --deadline 10 --json \
      >>"$run/controller.json" 2>>"$run/controller.err" || true
    sleep 0.2
  done
  end=$(now_ns)
  cpu1=$(broker_cpu_s)
  write_meta "$run" "$label" "$mode" "$start" "$end" "$cpu0" "$cpu1"
}

write_meta() {
  local run=$1 label=$2 mode=$3 start=$4 end=$5 cpu0=$6 cpu1=$7
  python3 - "$run/meta.json" "$label" "$mode" "$start" "$end" "$cpu0" "$cpu1" "$(broker_hwm_kb)" \
    "$keepalive" "$node_list" "${EXTRA_META:-}" <<'PY'
import json, sys
path, label, mode, start, end, cpu0, cpu1, hwm, keepalive, nodes, extra = sys.argv[1:]
meta = {"label": label, "mode": mode, "nodes": nodes.split(","), "start_ns": int(start), "end_ns": int(end),
        "keepalive_s": float(keepalive), "clock_offset_ms": 0.5,
        "broker": {"cpu_s": float(cpu1) - float(cpu0), "seconds": (int(end) - int(start)) / 1e9, "hwm_kb": int(hwm)}}
if extra:
    meta.update(json.loads("{" + extra + "}"))
json.dump(meta, open(path, "w"))
PY
}

runs=()
links direct
sleep 1
say "links direct: $(round_trips)"
run_row at-0 "--at, links 0" at
runs+=("$RIG_WORK/runs/at-0")
run_row now-0 "--now, links 0" now
runs+=("$RIG_WORK/runs/now-0")

if [ $quick -eq 1 ]; then
  python3 rig/bench/rig_report.py "$session" "${runs[@]}" --check
  exit $?
fi

links delayed
sleep 1
say "links 1 +- 1 ms: $(round_trips)"
run_row at-1 "--at, links 1 +- 1 ms" at
runs+=("$RIG_WORK/runs/at-1")
run_row now-1 "--now, links 1 +- 1 ms" now
runs+=("$RIG_WORK/runs/now-1")

# Faults, on the 1 +- 1 ms links: every tenth node slow (50 ms), then
# every tenth node cut off, then the broker restarted in a run of 100 shots.
faulty=()
for ((i = 10; i <= nodes; i += 10)); do faulty+=("$i"); done
[ ${#faulty[@]} -gt 0 ] || faulty=(1)
for i in "${faulty[@]}"; do rig_set_delay "$i" 50; done
sleep 1
run_row slow "--at, 10 % of links at 50 ms" at
runs+=("$RIG_WORK/runs/slow")
for i in "${faulty[@]}"; do rig_set_delay "$i" "$link_delay"; done

cut=()
dead_names=()
for i in "${faulty[@]}"; do
  rig_link_cut "$i"
  cut+=("\"$(rig_node_name "$i")\": $(now_ns)")
  dead_names+=("\"$(rig_node_name "$i")\"")
done
EXTRA_META="\"dead\": [$(IFS=,; echo "${dead_names[*]}")], \"cut_ns\": {$(IFS=,; echo "${cut[*]}")}"
run_row dead "--at, 10 % of nodes cut off" at
runs+=("$RIG_WORK/runs/dead")
EXTRA_META=
for i in "${faulty[@]}"; do rig_link_mend "$i"; done
all_online

say "the broker restarted during 100 shots"
run=$RIG_WORK/runs/restart
mkdir -p "$run/gather"
start=$(now_ns)
cpu0=$(broker_cpu_s)
controller lapse --every 1 --frames 100 --nodes "$node_list" --gather "$run/gather" --json \
  >"$run/controller.json" 2>"$run/controller.err" &
lapse_pid=$!
sleep 40
rig_end "$broker_pid"
start_broker
wait "$lapse_pid" || true
end=$(now_ns)
write_meta "$run" "--at, broker restarted during 100 shots" at "$start" "$end" 0 "$(broker_cpu_s)"
runs+=("$run")

# The table as markdown first: a run that broke a rule is the one whose
# figures are wanted most, and --check's status ends the script.
python3 rig/bench/rig_report.py "$session" "${runs[@]}" --markdown >"$RIG_WORK/figures.md"
echo "== the table as markdown (for rig/README.md, 'Figures'; $(nproc) cores):"
cat "$RIG_WORK/figures.md"
python3 rig/bench/rig_report.py "$session" "${runs[@]}" --check

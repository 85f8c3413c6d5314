# The simulated rig's network, sourced by scripts/bench-rig.sh: one switch
# namespace holding the bridge, one hub namespace (broker and controller),
# and a namespace a node. Everything is named from RIG_PREFIX, which holds the
# run's process id, so that two runs never touch each other's namespaces, and
# the cleanup removes exactly what this run made.
#
# Addresses are from 198.18.0.0/15, the range set aside for benchmarking a
# network; they exist only on the links made here, inside the namespaces.
#
# Each node's link has two ways to the bridge, chosen at any time:
#   direct:  node eth0 <-veth-> vN  on br0
#   delayed: node eth0 <-veth-> vN  on bN, with tap aN, which vde_switch
#            serves; wirefilter joins that switch to tap bN on br0 and delays
#            both directions (delay and jitter per link)

RIG_HUB_IP=198.18.0.1
RIG_HUB_MAC=02:51:00:00:00:01
RIG_SETTLE_TRIES=100 # at 0.1 s: how long a process is given to come up

rig_node_ip() { echo "198.18.1.$1"; }
rig_node_mac() { printf '02:51:00:00:01:%02x' "$1"; }
rig_node_ns() { printf '%s-n%03d' "$RIG_PREFIX" "$1"; }
rig_node_name() { printf 'cam%03d' "$1"; }
RIG_SW_NS() { echo "$RIG_PREFIX-sw"; }
RIG_HUB_NS() { echo "$RIG_PREFIX-hub"; }

# Every namespace this run made, so that the cleanup removes only those.
RIG_NAMESPACES=()
# Processes this run started, by id; wirefilter's process groups apart.
RIG_PIDS=()

rig_add_ns() {
  ip netns add "$1"
  RIG_NAMESPACES+=("$1")
  ip -n "$1" link set lo up
}

# The switch and the hub, with the hub's link straight on the bridge.
rig_make_core() {
  local sw hub
  sw=$(RIG_SW_NS)
  hub=$(RIG_HUB_NS)
  rig_add_ns "$sw"
  rig_add_ns "$hub"
  ip -n "$sw" link add br0 type bridge
  # No learning delay: the bridge forwards as soon as a port is up.
  ip -n "$sw" link set br0 type bridge forward_delay 0 stp_state 0
  ip -n "$sw" link set br0 up
  ip -n "$hub" link add eth0 type veth peer name h0 netns "$sw"
  ip -n "$hub" link set eth0 address "$RIG_HUB_MAC"
  ip -n "$hub" addr add "$RIG_HUB_IP/16" dev eth0
  ip -n "$hub" link set eth0 up
  ip -n "$sw" link set h0 master br0 up
}

# Node I's namespace and both ways of its link (direct at first), with
# static ARP entries both ways: with many nodes, ARP's own traffic and
# timeouts would show as jitter.
rig_make_node() {
  local i=$1 ns sw hub
  ns=$(rig_node_ns "$i")
  sw=$(RIG_SW_NS)
  hub=$(RIG_HUB_NS)
  rig_add_ns "$ns"
  ip -n "$ns" link add eth0 type veth peer name "v$i" netns "$sw"
  ip -n "$ns" link set eth0 address "$(rig_node_mac "$i")"
  ip -n "$ns" addr add "$(rig_node_ip "$i")/16" dev eth0
  ip -n "$ns" link set eth0 up
  ip -n "$sw" link set "v$i" master br0 up
  ip -n "$ns" neigh replace "$RIG_HUB_IP" lladdr "$RIG_HUB_MAC" dev eth0 nud permanent
  ip -n "$hub" neigh replace "$(rig_node_ip "$i")" lladdr "$(rig_node_mac "$i")" dev eth0 nud permanent

  ip -n "$sw" link add "b$i" type bridge
  ip -n "$sw" link set "b$i" type bridge forward_delay 0 stp_state 0
  ip -n "$sw" link set "b$i" up
  ip -n "$sw" tuntap add dev "a$i" mode tap
  ip -n "$sw" tuntap add dev "t$i" mode tap
  ip -n "$sw" link set "a$i" master "b$i" up
  ip -n "$sw" link set "t$i" master br0 up
  mkdir -p "$RIG_WORK/vde"
  ip netns exec "$sw" vde_switch --daemon --hub --tap "a$i" --sock "$RIG_WORK/vde/$i.sock" \
    --pidfile "$RIG_WORK/vde/$i.switch.pid" </dev/null >"$RIG_WORK/vde/$i.switch.log" 2>&1
}

# Starts (or restarts) node I's wirefilter with DELAY as wirefilter takes it,
# in each direction apart. Wirefilter delays a frame by whole milliseconds:
# it draws the delay (1.5+1: uniformly from 0.5 to 2.5 ms) and drops the
# fraction, so 1.5+1 gives 0, 1 or 2 ms (a quarter, a half, a quarter),
# 1 ms on average, and 1+0.5 would give 0 or 1 ms, a quarter of round trips
# not delayed at all; a delay under 1 ms is none. Its process group is kept
# to end it by: the sleep that holds its input open is in that group too.
rig_set_delay() {
  local i=$1 delay=$2 sw group
  sw=$(RIG_SW_NS)
  rig_stop_wire "$i"
  local tries
  for ((tries = 0; tries < RIG_SETTLE_TRIES; tries++)); do
    [ -e "$RIG_WORK/vde/$i.sock/ctl" ] && break
    sleep 0.1
  done
  rm -f "$RIG_WORK/vde/$i.wire.pgid"
  ip netns exec "$sw" setsid -f sh -c 'echo $$ >"$1"; sleep infinity | wirefilter -v "$2:tap://$3" -d "$4"' \
    wire "$RIG_WORK/vde/$i.wire.pgid" "$RIG_WORK/vde/$i.sock" "t$i" "$delay" \
    </dev/null >"$RIG_WORK/vde/$i.wire.log" 2>&1
  for ((tries = 0; tries < RIG_SETTLE_TRIES; tries++)); do
    [ -s "$RIG_WORK/vde/$i.wire.pgid" ] && break
    sleep 0.1
  done
  group=$(cat "$RIG_WORK/vde/$i.wire.pgid" 2>/dev/null || true)
  [ -n "$group" ] || { echo "bench-rig: wirefilter for node $i did not start" >&2; return 1; }
}

rig_stop_wire() {
  local file="$RIG_WORK/vde/$1.wire.pgid" group
  [ -s "$file" ] || return 0
  group=$(cat "$file")
  kill -TERM -- "-$group" 2>/dev/null || true
  rm -f "$file"
}

# Puts node I's link on the direct way or the delayed one.
# Back on the direct way, the bridge must forget that the node's address was
# behind its tap, or it would send the node's frames into the switch it left.
rig_link_direct() {
  ip -n "$(RIG_SW_NS)" link set "v$1" master br0
  ip -n "$(RIG_SW_NS)" link set "t$1" type bridge_slave fdb_flush
}
rig_link_delayed() { ip -n "$(RIG_SW_NS)" link set "v$1" master "b$1"; }
# A node that loses its network, and gets it back.
rig_link_cut() { ip -n "$(rig_node_ns "$1")" link set eth0 down; }
rig_link_mend() {
  local ns
  ns=$(rig_node_ns "$1")
  ip -n "$ns" link set eth0 up
  ip -n "$ns" neigh replace "$RIG_HUB_IP" lladdr "$RIG_HUB_MAC" dev eth0 nud permanent
}

# Starts a program in namespace NS, its output in LOG; its id is kept for
# the cleanup and in RIG_LAST_PID.
RIG_LAST_PID=
rig_spawn() {
  local ns=$1 log=$2
  shift 2
  ip netns exec "$ns" "$@" </dev/null >"$log" 2>&1 &
  RIG_LAST_PID=$!
  RIG_PIDS+=("$RIG_LAST_PID")
}

# Ends process PID: TERM, then KILL after a bounded wait.
rig_end() {
  local pid=$1 tries
  kill -TERM "$pid" 2>/dev/null || return 0
  for ((tries = 0; tries < 50; tries++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# Waits until LOG has a line matching PATTERN or TRIES tenths of a second pass.
rig_wait_line() {
  local log=$1 pattern=$2 tries=${3:-$RIG_SETTLE_TRIES} t
  for ((t = 0; t < tries; t++)); do
    grep -q -- "$pattern" "$log" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# Removes what this run made: its processes by id, its wirefilters by
# group, its switches by their pid files, then its namespaces (which takes
# their links, taps and bridges with them).
rig_cleanup() {
  local pid file i
  for pid in "${RIG_PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for ((i = 0; i < 30; i++)); do
    local alive=0
    for pid in "${RIG_PIDS[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ $alive -eq 0 ] && break
    sleep 0.1
  done
  for pid in "${RIG_PIDS[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  if [ -d "$RIG_WORK/vde" ]; then
    for file in "$RIG_WORK"/vde/*.wire.pgid; do
      [ -s "$file" ] && kill -TERM -- "-$(cat "$file")" 2>/dev/null
    done
    for file in "$RIG_WORK"/vde/*.switch.pid; do
      [ -s "$file" ] && kill -TERM "$(cat "$file")" 2>/dev/null
    done
  fi
  local ns
  for ns in "${RIG_NAMESPACES[@]}"; do
    case $ns in
      "$RIG_PREFIX"-*) ip netns del "$ns" 2>/dev/null || true ;;
    esac
  done
  RIG_NAMESPACES=()
  RIG_PIDS=()
}

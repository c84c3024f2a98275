#!/usr/bin/env bash
# A virtual factory subnet for the production tool, as root, with network namespaces.
#
#   sudo scripts/virtual_line.sh [SIMULATOR OPTIONS] [-- COMMAND [ARGS...]]
#
# Creates two network namespaces joined by a veth pair:
#   <prefix>line  the simulated units: 10.10.10.100 and up (unit_simulator runs here,
#                 adding and removing the units' addresses as they are re-addressed);
#                 its own interface address is 10.10.10.1, the units' gateway
#   <prefix>tool  the tool's side: 10.10.10.2/24, where COMMAND runs, so an unmodified
#                 tool sees units at 10.10.10.100 and beyond on 10.10.10.0/24
# Nothing leaves the two namespaces: they have no link to the machine's own network.
# Everything is removed again when COMMAND ends, or on Ctrl+C without a COMMAND.
#
# SIMULATOR OPTIONS go to unit_simulator (see its --help), e.g. -n 5 --line --log FILE.
# Without COMMAND the simulator runs in the foreground (type its keys: Enter for the
# next unit in line mode); run things on the tool's side from another terminal with
#   sudo ip netns exec <prefix>tool COMMAND
# With COMMAND the simulator's keys are read from the FIFO $KV_RUN_DIR/keys:
#   echo > $KV_RUN_DIR/keys        # Enter: the next unit powers up
#
# Environment: KV_PREFIX (namespace prefix, default kv), KV_SIMULATOR (the simulator
# program, default build/simulator/unit_simulator), KV_RUN_DIR (default /run/<prefix>line).
#
# A station with several slots:
#   sudo scripts/virtual_line.sh --slots N [--source-routes] [SIMULATOR OPTIONS] [-- COMMAND]
# Creates the station's namespace <prefix>tool with N adapters <prefix>s1..<prefix>sN at
# 10.10.10.11, .12, ... (one /24, no gateway), and for each slot k a segment of its own:
# the namespace <prefix>uk, joined to adapter k only, with its own line of units at
# 10.10.10.100 (the same factory MACs in every slot). slot_line (beside the simulator)
# runs one simulator per segment and one operator, who swaps the slots' units in the
# order they finish, one swap at a time, 2 to 4 s each (--swap-after MIN-MAX changes it).
# Each slot's frames and state go to KV_RECORD_DIR (default $KV_RUN_DIR/record) as
# frames-slotK.jsonl and units-slotK.json, the operator's swaps to operator.jsonl.
# Keys: "next K" swaps slot K at once (echo 'next 2' > $KV_RUN_DIR/keys).
# --slot-fault K:UNITS:FAULT gives units of slot K only a fault (unit_simulator's --fault UNITS:FAULT).
# --source-routes adds a routing table per adapter (ip rule from <address>), as Windows'
# strong host model routes, for the Windows build under Wine; Linux programs do not need it.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
prefix=${KV_PREFIX:-kv}
simulator=${KV_SIMULATOR:-$root/build/simulator/unit_simulator}
line_ns="${prefix}line"
tool_ns="${prefix}tool"
line_if="${prefix}l0"
tool_if="${prefix}t0"
run_dir=${KV_RUN_DIR:-/run/${line_ns}}

sim_args=()
command=()
slots=0
source_routes=0
swap_range=2000-4000
slot_faults=()
while [ $# -gt 0 ]; do
  if [ "$1" = "--" ]; then
    shift
    command=("$@")
    break
  fi
  case "$1" in
    --slots)
      [ $# -ge 2 ] || { echo "virtual_line: --slots takes a number" >&2; exit 2; }
      slots=$2
      shift
      ;;
    --source-routes) source_routes=1 ;;
    *) sim_args+=("$1") ;;
  esac
  shift
done

fail() { echo "virtual_line: $*" >&2; exit 1; }

if [ "$slots" != 0 ]; then
  [[ "$slots" =~ ^[1-9]$ ]] || fail "--slots takes a number from 1 to 9"
  # The operator's swap time is slot_line's; every other option goes to each simulator.
  rest=()
  i=0
  while [ $i -lt ${#sim_args[@]} ]; do
    case "${sim_args[$i]}" in
      --swap-after) swap_range=${sim_args[$((i + 1))]:-}; i=$((i + 1)) ;;
      --slot-fault) slot_faults+=(--slot-fault "${sim_args[$((i + 1))]:-}"); i=$((i + 1)) ;;
      --log | --state | --manage-addresses | --first-ip)
        fail "${sim_args[$i]} is set per slot with --slots (each slot's files go to KV_RECORD_DIR)" ;;
      *) rest+=("${sim_args[$i]}") ;;
    esac
    i=$((i + 1))
  done
  sim_args=("${rest[@]+"${rest[@]}"}")
fi

[ "$(id -u)" -eq 0 ] || fail "needs root (network namespaces); without root use the simulator on loopback"
command -v ip > /dev/null || fail "the ip command (iproute2) is missing"
[ -x "$simulator" ] || fail "no simulator at $simulator (build it: cmake --build build --target unit_simulator)"
[ ${#line_if} -le 15 ] || fail "KV_PREFIX is too long for interface names"
namespaces=("$line_ns" "$tool_ns")
for k in $(seq 1 "$slots"); do namespaces+=("${prefix}u$k"); done
for ns in "${namespaces[@]}"; do
  if ip netns list | grep -qw "$ns"; then
    fail "namespace $ns exists already (another virtual line?); remove it with: ip netns del $ns"
  fi
done

sim_pid=""
cleanup() {
  set +e
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2> /dev/null; then
    kill -TERM "$sim_pid"
    wait "$sim_pid" 2> /dev/null
  fi
  for ns in "${namespaces[@]}"; do ip netns del "$ns" 2> /dev/null; done
  rm -rf "$run_dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Waits for the READY line of the units (or of slot_line) before the command looks for them.
wait_ready() {
  for _ in $(seq 1 300); do
    grep -q '^READY ' "$run_dir/simulator.out" 2> /dev/null && return 0
    kill -0 "$sim_pid" 2> /dev/null || fail "the simulator stopped: see its messages above"
    sleep 0.1
  done
  fail "the simulator did not come up"
}

# Runs the units ("${sim[@]}": the simulator, or slot_line for a station) and ends the
# script. Without a COMMAND they run in the foreground until they stop or Ctrl+C; with
# one, their keys come from the FIFO, COMMAND runs in the tool's namespace once they are
# READY (after the line $1 on stderr), and its exit status is the script's.
run_units() {
  if [ ${#command[@]} -eq 0 ]; then
    # The operator's keys: without job control bash gives a command started with & an
    # empty standard input unless it is named.
    "${sim[@]}" <&0 &
    sim_pid=$!
    wait "$sim_pid" || true
    sim_pid=""
    exit 0
  fi
  mkfifo "$run_dir/keys"
  exec 3<> "$run_dir/keys"
  "${sim[@]}" <&3 > "$run_dir/simulator.out" &
  sim_pid=$!
  wait_ready
  echo "$1 Running: ${command[*]}" >&2
  status=0
  ip netns exec "$tool_ns" "${command[@]}" || status=$?
  exit "$status"
}

if [ "$slots" != 0 ]; then
  slot_line=${KV_SLOT_LINE:-$(dirname "$simulator")/slot_line}
  [ -x "$slot_line" ] || fail "no slot_line at $slot_line (build it: cmake --build build --target slot_line)"
  record_dir=${KV_RECORD_DIR:-$run_dir/record}
  ip netns add "$tool_ns"
  ip -n "$tool_ns" link set lo up
  segments=()
  for k in $(seq 1 "$slots"); do
    unit_ns="${prefix}u$k"
    station_if="${prefix}s$k"
    unit_if="${prefix}l$k"
    ip netns add "$unit_ns"
    ip -n "$unit_ns" link set lo up
    # Made inside the segment's namespace, as above: no end ever on the machine's network.
    ip -n "$unit_ns" link add "$unit_if" type veth peer name "$station_if"
    ip -n "$unit_ns" link set "$station_if" netns "$tool_ns"
    ip -n "$unit_ns" addr add 10.10.10.1/24 brd 10.10.10.255 dev "$unit_if"
    ip -n "$tool_ns" addr add "10.10.10.$((10 + k))/24" brd 10.10.10.255 dev "$station_if"
    ip -n "$unit_ns" link set "$unit_if" up
    ip -n "$tool_ns" link set "$station_if" up
    if [ "$source_routes" = 1 ]; then
      ip -n "$tool_ns" route add 10.10.10.0/24 dev "$station_if" src "10.10.10.$((10 + k))" table $((100 + k))
      ip -n "$tool_ns" rule add from "10.10.10.$((10 + k))" lookup $((100 + k))
    fi
    segments+=(--segment "$unit_ns:$unit_if")
  done
  # A veth end reports its link only once both ends are up: wait for every adapter.
  for _ in $(seq 1 100); do
    ip -n "$tool_ns" -br link | grep -q LOWERLAYERDOWN || break
    sleep 0.1
  done
  mkdir -p "$run_dir" "$record_dir"
  sim=("$slot_line" "${segments[@]}" --simulator "$simulator" --record-dir "$record_dir" --swap-after "$swap_range"
       "${slot_faults[@]+"${slot_faults[@]}"}" -- "${sim_args[@]+"${sim_args[@]}"}")
  if [ ${#command[@]} -eq 0 ]; then
    echo "Virtual station with $slots slots: adapters ${prefix}s1..${prefix}s$slots at 10.10.10.11.. in namespace $tool_ns;"
    echo "slot k's units at 10.10.10.100 in namespace ${prefix}uk. Run the tool there:"
    echo "  sudo ip netns exec $tool_ns build/production_tool"
    echo "Keys: next K (swap slot K at once), quit. Ctrl+C stops the units and removes the namespaces."
  fi
  run_units "Virtual station ready: $slots slots (keys: echo 'next K' > $run_dir/keys)."
fi

ip netns add "$line_ns"
ip netns add "$tool_ns"
# The pair is created inside the line's namespace, so no end of it is ever on the
# machine's own network, not even for a moment.
ip -n "$line_ns" link add "$line_if" type veth peer name "$tool_if"
ip -n "$line_ns" link set "$tool_if" netns "$tool_ns"
ip -n "$line_ns" link set lo up
ip -n "$tool_ns" link set lo up
ip -n "$line_ns" addr add 10.10.10.1/24 brd 10.10.10.255 dev "$line_if"
ip -n "$tool_ns" addr add 10.10.10.2/24 brd 10.10.10.255 dev "$tool_if"
ip -n "$line_ns" link set "$line_if" up
ip -n "$tool_ns" link set "$tool_if" up

mkdir -p "$run_dir"
sim=(ip netns exec "$line_ns" "$simulator" --first-ip 10.10.10.100 --manage-addresses "$line_if"
     "${sim_args[@]+"${sim_args[@]}"}")

if [ ${#command[@]} -eq 0 ]; then
  echo "Virtual line: units from 10.10.10.100 in namespace $line_ns; the tool's side is $tool_ns (10.10.10.2)."
  echo "Run the tool there:  sudo ip netns exec $tool_ns build/production_tool"
  echo "Ctrl+C stops the units and removes both namespaces."
fi
run_units "Virtual line ready (keys: echo > $run_dir/keys)."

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
while [ $# -gt 0 ]; do
  if [ "$1" = "--" ]; then
    shift
    command=("$@")
    break
  fi
  sim_args+=("$1")
  shift
done

fail() { echo "virtual_line: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "needs root (network namespaces); without root use the simulator on loopback"
command -v ip > /dev/null || fail "the ip command (iproute2) is missing"
[ -x "$simulator" ] || fail "no simulator at $simulator (build it: cmake --build build --target unit_simulator)"
[ ${#line_if} -le 15 ] || fail "KV_PREFIX is too long for interface names"
for ns in "$line_ns" "$tool_ns"; do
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
  ip netns del "$tool_ns" 2> /dev/null
  ip netns del "$line_ns" 2> /dev/null
  rm -rf "$run_dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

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
  "${sim[@]}" &
  sim_pid=$!
  wait "$sim_pid" || true
  sim_pid=""
  exit 0
fi

mkfifo "$run_dir/keys"
exec 3<> "$run_dir/keys"
"${sim[@]}" <&3 > "$run_dir/simulator.out" &
sim_pid=$!
# Wait for the units to be up before the command looks for them.
for _ in $(seq 1 100); do
  grep -q '^READY ' "$run_dir/simulator.out" 2> /dev/null && break
  kill -0 "$sim_pid" 2> /dev/null || fail "the simulator stopped: see its messages above"
  sleep 0.1
done
grep -q '^READY ' "$run_dir/simulator.out" || fail "the simulator did not come up"
echo "Virtual line ready (keys: echo > $run_dir/keys). Running: ${command[*]}" >&2

status=0
ip netns exec "$tool_ns" "${command[@]}" || status=$?
exit "$status"

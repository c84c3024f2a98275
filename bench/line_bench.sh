#!/usr/bin/env bash
# Runs bench_hands_free against a fresh simulated line for each mode: hands-free, then
# prompted with every prompt answered at once. The line swaps in the next unit at a
# random 1 to 4 s after each reboot.
#
#   bench/line_bench.sh [--units N] [--loopback]
#   bench/line_bench.sh --slots N [--units U]
#
# As root with `ip netns`, the units and the benchmark run in two network namespaces of
# their own (scripts/virtual_line.sh; units from 10.10.10.100), which are removed again
# afterwards; otherwise, or with --loopback, the units run on loopback at 127.0.0.100
# (UDP 5000 and 8082: not beside the test suite). N defaults to 50 (about 8 minutes a
# mode). What the units received stays in build/line-bench/.
#
# --slots N: a station of 1, 2, ... N slots in turn (scripts/virtual_line.sh --slots;
# root and ip netns), each slot with a line of U units (default 30), one operator for
# the station (slot_line, 2 to 4 s per swap), and one hands-free korvane-cli batch with a
# --slot per adapter writing every unit. Prints per N: units per hour, the operator's idle
# share (operator.jsonl: from a swap_done to the next swap_start), the tool's own CPU time
# per unit, the limit min(N x one slot's measured rate, the operator's swap rate) and the
# ratio to it (bench/line_slots_report.py). Each run's files stay in
# build/line-bench/slots-N/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
units=50
loopback=0
slots=0
while [ $# -gt 0 ]; do
  case "$1" in
    --units | -n)
      [ $# -ge 2 ] || { echo "line_bench.sh: $1 takes a number" >&2; exit 2; }
      units=$2
      shift
      ;;
    --loopback) loopback=1 ;;
    --slots)
      [ $# -ge 2 ] || { echo "line_bench.sh: --slots takes a number" >&2; exit 2; }
      slots=$2
      shift
      ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "line_bench.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

if [ "$slots" != 0 ]; then
  [ "$units" != 50 ] || units=30
  cli="$build/korvane-cli"
  [ -x "$cli" ] && [ -x "$build/simulator/unit_simulator" ] && [ -x "$build/simulator/slot_line" ] ||
    { echo "line_bench.sh: build korvane-cli, unit_simulator and slot_line first" >&2; exit 1; }
  [ "$(id -u)" -eq 0 ] || { echo "line_bench.sh: --slots needs root (network namespaces)" >&2; exit 1; }
  # KV_BENCH_FIRST=K starts at K slots, keeping the runs of fewer from before (the limit
  # needs the one-slot station's).
  for n in $(seq "${KV_BENCH_FIRST:-1}" "$slots"); do
    run="$build/line-bench/slots-$n"
    rm -rf "$run"
    mkdir -p "$run/dir"
    slot_args=()
    for k in $(seq 1 "$n"); do slot_args+=(--slot "10.10.10.$((10 + k))"); done
    echo "Station of $n slot(s), $units units each, one operator (2-4 s a swap)..." >&2
    # The batch's wall time and the tool's own CPU time (user and system), in the station.
    KV_PREFIX=kvl KV_SIMULATOR="$build/simulator/unit_simulator" KV_RUN_DIR="$run/line" \
      KV_RECORD_DIR="$run/record" bash "$root/scripts/virtual_line.sh" --slots "$n" -n "$units" -- \
      bash -c 'TIMEFORMAT="%R %U %S"; { time "$@" > "'"$run"'/events.jsonl" 2> "'"$run"'/batch.log"; } 2> "'"$run"'/time.txt"' \
      _ "$cli" batch --count $((n * units)) --start 1 --mac-model 01 "${slot_args[@]}" --json --dir "$run/dir" ||
      echo "line_bench.sh: the batch of $n slot(s) ended with an error (see $run/batch.log)" >&2
  done
  python3 "$root/bench/line_slots_report.py" "$build/line-bench" "$slots" "$units"
  exit 0
fi

bench="$build/bench/bench_hands_free"
simulator="$build/simulator/unit_simulator"
[ -x "$bench" ] && [ -x "$simulator" ] ||
  { echo "line_bench.sh: build bench_hands_free and unit_simulator first" >&2; exit 1; }
out="$build/line-bench"
mkdir -p "$out"
line=(-n "$units" --line --swap-after 1000-4000)

netns_usable() {
  [ "$(id -u)" -eq 0 ] && command -v ip > /dev/null || return 1
  local probe="kvbprobe$$"
  ip netns add "$probe" 2> /dev/null || return 1
  ip netns del "$probe" 2> /dev/null || true
}
if [ "$loopback" != 1 ] && netns_usable; then
  echo "Simulated line of $units units in network namespaces (10.10.10.100)."
else
  loopback=1
  echo "Simulated line of $units units on loopback (127.0.0.100)."
fi

sim_pid=""
stop_simulator() {
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2> /dev/null; then
    kill -TERM "$sim_pid"
    wait "$sim_pid" 2> /dev/null || true
  fi
  sim_pid=""
}
trap stop_simulator EXIT

for mode in HandsFree Prompted; do
  log="$out/$mode.jsonl"
  export KV_LINE_SIM_LOG="$log" KV_LINE_UNITS="$units"
  if [ "$loopback" = 0 ]; then
    KV_PREFIX=kvb KV_SIMULATOR="$simulator" KV_LINE_FACTORY=10.10.10.100 \
      bash "$root/scripts/virtual_line.sh" "${line[@]}" --log "$log" -- \
      "$bench" --benchmark_filter="^BM_Line$mode/"
  else
    "$simulator" "${line[@]}" --first-ip 127.0.0.100 --log "$log" > "$out/$mode.out" 2> "$out/$mode.err" &
    sim_pid=$!
    for _ in $(seq 1 100); do
      grep -q '^READY ' "$out/$mode.out" 2> /dev/null && break
      sleep 0.1
    done
    grep -q '^READY ' "$out/$mode.out" || { cat "$out/$mode.err" >&2; exit 1; }
    KV_LINE_FACTORY=127.0.0.100 "$bench" --benchmark_filter="^BM_Line$mode/"
    stop_simulator
  fi
done

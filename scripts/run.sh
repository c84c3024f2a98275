#!/usr/bin/env bash
# Builds everything and starts the tool against a line of simulated units, so it can be
# tried without hardware.
#
#   scripts/run.sh [--loopback] [--line] [--slots N] [--units N] [--screenshot] [-- SIMULATOR OPTIONS]
#
# Where the units are:
# - As root with `ip netns` at hand: on a virtual 10.10.10.0/24 subnet made of two network
#   namespaces (scripts/virtual_line.sh). The unmodified tool runs in the tool's namespace
#   with its factory defaults: units at 10.10.10.100 and up. Nothing touches the machine's
#   own network, and both namespaces are removed when the tool ends.
# - Otherwise, or with --loopback (or KV_LOOPBACK=1): on loopback, units at 127.0.0.100
#   and up. Type 127.0.0.100 into the connection bar; a scan then broadcasts to 127.0.0.255.
#
# --line         line mode, as on the floor: all units at the factory address, one powered
#                at a time; the next one powers up when the last one has rebooted
# --units N      how many units (default 5; 3 in line mode; per slot with --slots)
# --slots N      (with --line, on the virtual subnet only) a station with N slots: the tool
#                runs in a namespace with N adapters (10.10.10.11, .12, ...), each joined to
#                a segment of its own with its own line of units at 10.10.10.100; one
#                operator swaps the slots' units in the order they finish, 2 to 4 s a swap
#                (scripts/virtual_line.sh --slots). Each slot's frames and state go to
#                build/simulator-run/frames-slotK.jsonl and units-slotK.json.
# --screenshot   (or KV_SCREENSHOT=1) the no-display path even when there is a display
# SIMULATOR OPTIONS go to unit_simulator as they are, e.g. --fault 2:refuse-get, or for
#                the hands-free mode an operator who swaps units at their own pace:
#                scripts/run.sh --line -- --swap-after 1000-4000 [--leave-powered]
#
# Without a display the tool runs under Xvfb: the script saves a screenshot of its window
# to build/screenshot.png, says where, and ends. The simulated units are stopped (and any
# namespaces removed) however the script ends. What the units received and hold is kept
# in build/simulator-run/ (frames.jsonl, units.json); the tool's own files (ledger, scan
# cache) are next to the program in build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}

# The no-display path on the virtual subnet runs this inside the tool's namespace: ask
# the units from the tool's side, then start the tool and take the screenshot.
if [ "${1:-}" = --inside-tool-namespace ]; then
  simulator=$2
  answering=$("$simulator" --probe 10.10.10.255 --probe-ms 800 | grep -c '"kind":"answer"' || true)
  echo "Units answering a broadcast from the tool's side: $answering"
  shift 2
  exec bash "$root/scripts/window_screenshot.sh" "$@"
fi

loopback=${KV_LOOPBACK:-0}
screenshot=${KV_SCREENSHOT:-0}
line_mode=0
slots=0
units=""
sim_extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --loopback) loopback=1 ;;
    --line) line_mode=1 ;;
    --units | -n)
      [ $# -ge 2 ] || { echo "run.sh: $1 takes a number" >&2; exit 2; }
      units=$2
      shift
      ;;
    --slots)
      [ $# -ge 2 ] || { echo "run.sh: $1 takes a number" >&2; exit 2; }
      slots=$2
      shift
      ;;
    --screenshot) screenshot=1 ;;
    --) shift; sim_extra=("$@"); break ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done
if [ "$slots" != 0 ]; then
  [ "$line_mode" = 1 ] || { echo "run.sh: --slots goes with --line" >&2; exit 2; }
  [ "$loopback" != 1 ] || { echo "run.sh: --slots needs the virtual subnet, not --loopback" >&2; exit 2; }
fi
[ -n "$units" ] || units=$([ "$line_mode" = 1 ] && echo 3 || echo 5)

BUILD_DIR=$build bash "$root/scripts/build.sh"
tool="$build/production_tool"
simulator="$build/simulator/unit_simulator"
title="Korvane Production Tool v1.4"
shot="$build/screenshot.png"
record_dir="$build/simulator-run"
mkdir -p "$record_dir"
if [ "$slots" != 0 ]; then
  # Each slot's simulator writes its own files into the record folder.
  sim_args=(--slots "$slots" -n "$units")
  export KV_RECORD_DIR="$record_dir"
else
  sim_args=(-n "$units" --log "$record_dir/frames.jsonl" --state "$record_dir/units.json")
  [ "$line_mode" = 1 ] && sim_args+=(--line)
fi
sim_args+=("${sim_extra[@]+"${sim_extra[@]}"}")

if [ "$screenshot" != 1 ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ] || [ "$(uname -s)" != "Linux" ]; }; then
  with_display=1
else
  with_display=0
fi

# The virtual subnet needs root and working network namespaces: try to make one.
netns_usable() {
  [ "$(id -u)" -eq 0 ] || return 1
  command -v ip > /dev/null || return 1
  local probe="kvprobe$$"
  ip netns add "$probe" 2> /dev/null || return 1
  ip netns del "$probe" 2> /dev/null || true
  return 0
}
if [ "$loopback" != 1 ] && netns_usable; then
  mode=netns
elif [ "$slots" != 0 ]; then
  echo "run.sh: --slots needs root and network namespaces (ip netns)" >&2
  exit 1
else
  mode=loopback
  if [ "$loopback" != 1 ] && [ "$(id -u)" -eq 0 ]; then
    echo "Network namespaces are not available here: the units go on loopback instead."
  fi
fi

say_keys() {
  if [ "$slots" != 0 ]; then
    echo "Station of $slots slots: adapters 10.10.10.11 to 10.10.10.$((10 + slots)); behind each a line of $units units at $1."
    echo "One operator swaps the slots' units as they finish; swap slot K at once (after a failed unit): echo 'next K' > $2"
    return
  fi
  if [ "$line_mode" = 1 ]; then
    echo "Line mode: $units units take turns at $1; the next powers up once the last has rebooted."
    echo "Swap in the next unit at once (after a failed unit, say): echo > $2"
  fi
  echo "Power a unit off or on (the Discover tab turns it red, then green): echo 'off 2' > $2"
}

# Runs a command under a new Xvfb server. A second try follows a failure: two servers
# started at once elsewhere on the machine can pick the same display number.
under_xvfb() {
  local attempt
  for attempt in 1 2; do
    xvfb-run -a -s "-screen 0 1600x900x24" "$@" && return 0
    [ "$attempt" = 2 ] || echo "Trying once more with a new X server..." >&2
  done
  echo "run.sh: no screenshot could be taken (see the messages above)" >&2
  return 1
}

# ---- Virtual subnet: the simulator and the tool in namespaces of their own -------------
if [ "$mode" = netns ]; then
  run_dir=${KV_RUN_DIR:-/run/${KV_PREFIX:-kv}line}
  echo "Virtual subnet 10.10.10.0/24 (network namespaces; the machine's own network is not touched)."
  echo "Units from 10.10.10.100; the tool runs at 10.10.10.2 with its defaults: press 连接, or start a scan."
  [ "$with_display" = 0 ] || say_keys 10.10.10.100 "$run_dir/keys"
  echo "What the units received and hold: $record_dir/"
  export KV_SIMULATOR="$simulator" KV_RUN_DIR="$run_dir"
  if [ "$with_display" = 1 ]; then
    exec bash "$root/scripts/virtual_line.sh" "${sim_args[@]}" -- "$tool"
  fi
  echo "No display: running the tool under Xvfb to take a screenshot of its window."
  rm -f "$shot"
  # From the tool's side: the units answer a broadcast, then the tool starts.
  under_xvfb bash "$root/scripts/virtual_line.sh" "${sim_args[@]}" -- \
    bash "$root/scripts/run.sh" --inside-tool-namespace "$simulator" "$shot" "$title" "$tool"
  echo "Screenshot of the window: $shot"
  exit 0
fi

# ---- Loopback: the simulator beside the tool, units on 127.0.0.x --------------------
run_dir=$(mktemp -d "${TMPDIR:-/tmp}/kv-run.XXXXXX")
sim_pid=""
cleanup() {
  set +e
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2> /dev/null; then
    kill -TERM "$sim_pid"
    wait "$sim_pid" 2> /dev/null
  fi
  exec 3>&-
  rm -rf "$run_dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Keys for the simulator come through a FIFO, so it needs no terminal of its own.
mkfifo "$run_dir/keys"
exec 3<> "$run_dir/keys"
# With a display the units' messages go to the terminal; otherwise to a file.
sim_err="$record_dir/simulator.err"
: > "$sim_err"
if [ "$with_display" = 1 ]; then
  "$simulator" "${sim_args[@]}" --first-ip 127.0.0.100 <&3 > "$run_dir/simulator.out" &
else
  "$simulator" "${sim_args[@]}" --first-ip 127.0.0.100 <&3 > "$run_dir/simulator.out" 2> "$sim_err" &
fi
sim_pid=$!
for _ in $(seq 1 100); do
  grep -q '^READY ' "$run_dir/simulator.out" 2> /dev/null && break
  kill -0 "$sim_pid" 2> /dev/null || break
  sleep 0.1
done
if ! grep -q '^READY ' "$run_dir/simulator.out" 2> /dev/null; then
  echo "run.sh: the simulated units did not come up (UDP 5000 on 127.0.0.255 or TCP 6000 taken?)." >&2
  cat "$sim_err" >&2
  exit 1
fi

last=$([ "$line_mode" = 1 ] && echo 100 || echo $((100 + units - 1)))
echo "Loopback: $units simulated units at 127.0.0.100$([ "$last" != 100 ] && echo " to 127.0.0.$last"), TCP port 6000."
echo "In the tool, type 127.0.0.100 into the connection bar (IP), then press 连接;"
echo "the Discover tab then broadcasts to 127.0.0.255 and finds every unit."
[ "$with_display" = 0 ] || say_keys 127.0.0.100 "$run_dir/keys"
echo "What the units received and hold: $record_dir/"

if [ "$with_display" = 1 ]; then
  status=0
  "$tool" || status=$?
  exit "$status"
fi

echo "No display: running the tool under Xvfb to take a screenshot of its window."
answering=$("$simulator" --probe 127.0.0.255 --probe-ms 800 | grep -c '"kind":"answer"' || true)
echo "Units answering a broadcast to 127.0.0.255: $answering"
rm -f "$shot"
under_xvfb bash "$root/scripts/window_screenshot.sh" "$shot" "$title" "$tool"
echo "Screenshot of the window: $shot"

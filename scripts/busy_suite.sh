#!/usr/bin/env bash
# Runs a test suite several times in a row on a machine kept busy beside it, the way CI
# meets it when other builds share the machine: a test that guesses how long something
# takes, rather than waiting for it, fails here.
#
#   scripts/busy_suite.sh [plain|asan|tsan] [ctest arguments...]
#
#   plain  the suite in build/ (RelWithDebInfo), built first if needed; any further
#          arguments go to ctest (e.g. -R test_connection_bar)
#   asan   scripts/sanitize.sh asan: the whole suite under AddressSanitizer + UBSan
#   tsan   scripts/sanitize.sh tsan: the tests labelled "threads" under ThreadSanitizer
#
# The load runs for the whole time and is stopped at the end (only the processes this
# script started). Each run goes into a network namespace of its own when the user may
# make one (root, unshare and ip), so that its discovery ports (UDP 8082, 5000) meet no
# other suite on the machine. Stops at the first failing run; exits non-zero then.
#
# Knobs (environment):
#   BUSY_RUNS=3          runs in a row
#   BUSY_LOAD=spin       spin: a busy loop per core; build: clean rebuilds of the project
#                        in build-busy/load, without ccache, for as long as the runs last
#   BUSY_CORES=$(nproc)  busy loops (spin)
#   BUSY_NICE=5          niceness of the load: 0 competes with the suite as an equal,
#                        19 only takes what the suite leaves
#   BUSY_JOBS=5          ctest's parallel tests, the sanitizer builds' and the load
#                        build's compile jobs
#   BUSY_LOG_DIR         where each run's output goes (default build-busy/logs)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
what=${1:-plain}
[ $# -gt 0 ] && shift
runs=${BUSY_RUNS:-3}
load=${BUSY_LOAD:-spin}
cores=${BUSY_CORES:-$(nproc)}
niceness=${BUSY_NICE:-5}
jobs=${BUSY_JOBS:-5}
logs=${BUSY_LOG_DIR:-$root/build-busy/logs}
mkdir -p "$logs"
export QT_QPA_PLATFORM=offscreen

case "$what" in
  plain)
    build=${BUILD_DIR:-$root/build}
    if [ ! -f "$build/build.ninja" ]; then
      cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
    fi
    cmake --build "$build" --parallel "$jobs" > /dev/null
    suite=(ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout 600 "$@") ;;
  asan | tsan)
    suite=(env KORVANE_SANITIZE_JOBS="$jobs" bash "$root/scripts/sanitize.sh" "$what") ;;
  *) echo "usage: $0 [plain|asan|tsan] [ctest arguments...]" >&2; exit 2 ;;
esac

# A run in a network namespace of its own, loopback up, where that can be made.
in_own_network() {
  if [ "$(id -u)" -eq 0 ] && command -v unshare > /dev/null && command -v ip > /dev/null &&
     unshare -n true 2> /dev/null; then
    unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
  else
    "$@"
  fi
}

load_pids=()
stop_load() {
  for pid in "${load_pids[@]}"; do
    kill -- "-$pid" 2> /dev/null || kill "$pid" 2> /dev/null || true
  done
  wait 2> /dev/null || true
}
trap stop_load EXIT

case "$load" in
  spin)
    for _ in $(seq "$cores"); do
      setsid nice -n "$niceness" bash -c 'while :; do :; done' &
      load_pids+=($!)
    done
    echo "== load: $cores busy loops at nice $niceness" ;;
  build)
    # setsid: the rebuild loop and its compilers form a group of their own, ended at once.
    setsid nice -n "$niceness" bash -c '
      while :; do
        rm -rf "$1"
        cmake -S "$2" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null &&
          CCACHE_DISABLE=1 cmake --build "$1" --parallel "$3" > /dev/null || sleep 1
      done' sh "$root/build-busy/load" "$root" "$jobs" &
    load_pids+=($!)
    echo "== load: clean rebuilds of the project, $jobs jobs at nice $niceness" ;;
  *) echo "BUSY_LOAD is spin or build" >&2; exit 2 ;;
esac
sleep 2  # the load is under way before the first run starts

for run in $(seq "$runs"); do
  log="$logs/$what-$run.log"
  start=$SECONDS
  echo "== $what run $run/$runs started $(date '+%H:%M:%S'), load average $(cut -d' ' -f1-3 /proc/loadavg)"
  if in_own_network "${suite[@]}" > "$log" 2>&1; then
    status=passed
  else
    status=FAILED
  fi
  echo "== $what run $run/$runs $status after $((SECONDS - start)) s, load average $(cut -d' ' -f1-3 /proc/loadavg) ($log)"
  grep -E '^[0-9]+% tests passed|tests failed|\(Failed\)|\(Timeout\)|\*\*\*' "$log" | sed 's/^/   /' || true
  if [ "$status" = FAILED ]; then
    exit 1
  fi
done
echo "== $what: $runs runs in a row passed with the machine busy"

#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/, and runs each of them for SECONDS
# (default 60). Fails when a target crashes, hangs (one input taking longer than
# FUZZ_TIMEOUT seconds, default 10), leaks, runs out of memory, or finds a property it
# checks broken.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# Each target starts from its seeds in fuzz/corpus/<target>/ and keeps what it learns in
# build-fuzz/corpus/<target>/, so a later run goes on from there; the seeds in the
# repository are not changed. An input that fails is saved in build-fuzz/artifacts/ and
# is replayed with: build-fuzz/fuzz/<target> build-fuzz/artifacts/<target>-<file>
# Line and branch coverage of what the corpora reach: scripts/fuzz_coverage.sh.
#
# Environment: FUZZ_BUILD_DIR (default build-fuzz), FUZZ_PARALLEL (targets run at the
# same time, default the number of cores), FUZZ_TIMEOUT.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
[ $# -gt 0 ] && shift
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
parallel=${FUZZ_PARALLEL:-$(nproc)}
timeout=${FUZZ_TIMEOUT:-10}

bash "$root/scripts/setup.sh"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DKORVANE_FUZZ=ON > /dev/null
fi
cmake --build "$build" --target fuzz_targets --parallel "$(nproc)"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in "$root"/fuzz/fuzz_*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

export ASAN_OPTIONS="detect_leaks=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$root/scripts/sanitizers/lsan.supp:print_suppressions=0:${LSAN_OPTIONS:-}"
mkdir -p "$build/logs" "$build/artifacts"

# One target; its summary line goes to logs/<target>.result, PASS or FAIL first.
run_target() {
  local name=$1 log="$build/logs/$1.log" result="$build/logs/$1.result"
  mkdir -p "$build/corpus/$name"
  if "$build/fuzz/$name" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=2048 \
      -max_len=4096 -print_final_stats=1 -artifact_prefix="$build/artifacts/$name-" \
      "$build/corpus/$name" "$root/fuzz/corpus/$name" > "$log" 2>&1; then
    local runs speed cov
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+/[0-9a-zA-Z]+' "$log" | tail -1)
    echo "PASS $name: $runs runs in ${seconds} s, $speed exec/s, $cov" > "$result"
  else
    {
      echo "FAIL $name (log: $log)"
      grep -E "^==[0-9]+==ERROR|property does not hold|^SUMMARY|Test unit written|runtime error" "$log" | head -12
    } > "$result"
  fi
}

for name in "${targets[@]}"; do
  [ -x "$build/fuzz/$name" ] || { echo "no fuzz target $name" >&2; exit 2; }
  rm -f "$build/logs/$name.result"
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do sleep 1; done
  echo "fuzzing $name for $seconds s"
  run_target "$name" &
done
wait

status=0
for name in "${targets[@]}"; do
  cat "$build/logs/$name.result"
  grep -q '^PASS' "$build/logs/$name.result" || status=1
done
exit $status

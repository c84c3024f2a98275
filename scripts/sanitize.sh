#!/usr/bin/env bash
# Runs the test suite under the sanitizers, each build in a directory of its own:
#   1. build-asan: the whole project with AddressSanitizer + UndefinedBehaviorSanitizer
#      (clang), then every CTest test;
#   2. build-tsan: ThreadSanitizer, then the tests labelled "threads" (the TCP client,
#      the scanner, the synchronous exchange, the batch worker and panel, the ledger's
#      lock, the window with its client; see tests/CMakeLists.txt).
# Exits non-zero when a build fails or any test fails or reports a finding.
#
#   scripts/sanitize.sh            # both
#   scripts/sanitize.sh asan       # only the first
#   scripts/sanitize.sh tsan       # only the second
#
# KORVANE_SANITIZE_JOBS=N sets how many compile jobs and tests run at once (default: one
# per core); a machine shared with others, or a run beside a load, wants fewer.
#
# Qt itself is not built with the sanitizers. What that makes them report wrongly is
# kept out by the suppression files in scripts/sanitizers/, each entry with its reason.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
what=${1:-all}
supp="$root/scripts/sanitizers"
jobs=${KORVANE_SANITIZE_JOBS:-$(nproc)}

bash "$root/scripts/setup.sh"
export QT_QPA_PLATFORM=offscreen

configure() {  # build dir, sanitizer flags; run every time, so that the test list is current
  cmake -S "$root" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS="-O1 -fno-omit-frame-pointer $2" \
    -DCMAKE_EXE_LINKER_FLAGS="$2" -DCMAKE_SHARED_LINKER_FLAGS="$2" > /dev/null
}

run_asan() {
  local build=${ASAN_BUILD_DIR:-$root/build-asan}
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer: $build"
  configure "$build" "-fsanitize=address,undefined -fno-sanitize-recover=all"
  cmake --build "$build" --parallel "$jobs"
  ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:${ASAN_OPTIONS:-}" \
  LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0:${LSAN_OPTIONS:-}" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}" \
    ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout 900
}

run_tsan() {
  local build=${TSAN_BUILD_DIR:-$root/build-tsan}
  echo "== ThreadSanitizer: $build"
  configure "$build" "-fsanitize=thread"
  # Only what the labelled tests need (the list also names the database server's fixture
  # steps, which are scripts, not targets).
  mapfile -t tests < <(ctest --test-dir "$build" -N -L threads | sed -n 's/^ *Test *#[0-9]*: *//p' | grep '^test_')
  [ ${#tests[@]} -gt 0 ] || { echo "no tests labelled threads" >&2; exit 1; }
  cmake --build "$build" --parallel "$jobs" --target "${tests[@]}"
  # ignore_noninstrumented_modules: memcpy, free and the like called from inside Qt
  # (copying and destroying a queued signal's arguments, growing its own containers)
  # are not checked; all our code's accesses still are.
  TSAN_OPTIONS="suppressions=$supp/tsan.supp:ignore_noninstrumented_modules=1:second_deadlock_stack=1:${TSAN_OPTIONS:-}" \
    ctest --test-dir "$build" -L threads --output-on-failure --parallel "$jobs" --timeout 900
}

case "$what" in
  asan) run_asan ;;
  tsan) run_tsan ;;
  all) run_asan; run_tsan ;;
  *) echo "usage: $0 [asan|tsan]" >&2; exit 2 ;;
esac

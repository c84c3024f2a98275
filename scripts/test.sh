#!/usr/bin/env bash
# Builds the project and runs the whole test suite, then the hardening runs:
#   - the suite again under AddressSanitizer + UndefinedBehaviorSanitizer, and the
#     tests that involve threads under ThreadSanitizer (scripts/sanitize.sh);
#   - each fuzz target for FUZZ_SECONDS seconds, default 60 (scripts/fuzz.sh).
# On two cores the whole run takes about 30 minutes from a clean clone, most of it
# building the three instrumented variants. KORVANE_HARDENING=0 stops after the suite,
# for a quick check while working. KORVANE_WINDOWS=1 also runs scripts/windows.sh after
# the suite (Qt for Windows, built once per machine, the Windows build, its suite under
# Wine, the station zip); without it the Windows side is only the socket layer's
# compile check inside the suite. After the build the sources' format is checked
# (scripts/check_format.sh); KORVANE_FORMAT_CHECK=0 skips that.
# Exits non-zero when anything fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
start=$SECONDS
phase() { echo "== $1 done after $((SECONDS - start)) s"; }

BUILD_DIR=$build bash "$root/scripts/build.sh"
phase "build"
# The format check (.clang-format, clang-format 14) fails listing the files that
# differ, with the command that reformats them.
if [ "${KORVANE_FORMAT_CHECK:-1}" = 1 ]; then
  bash "$root/scripts/check_format.sh"
  phase "format check"
fi
export QT_QPA_PLATFORM=offscreen
(cd "$build" && ctest --output-on-failure --parallel "$(nproc)" --timeout 600)
phase "test suite"
if [ "${KORVANE_WINDOWS:-0}" = 1 ]; then
  bash "$root/scripts/windows.sh"
  phase "Windows build, suite under Wine, station zip"
fi
if [ "${KORVANE_HARDENING:-1}" = 0 ]; then exit 0; fi

bash "$root/scripts/sanitize.sh" asan
phase "AddressSanitizer + UndefinedBehaviorSanitizer suite"
bash "$root/scripts/sanitize.sh" tsan
phase "ThreadSanitizer tests"
bash "$root/scripts/fuzz.sh" "${FUZZ_SECONDS:-60}"
phase "fuzzing"

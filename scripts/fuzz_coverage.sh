#!/usr/bin/env bash
# Line and branch coverage that the fuzz targets' corpora reach in the code each target
# is there for (the files named on its "fuzz-subject:" line). Builds the targets with
# source-based coverage and no sanitizers into build-fuzz-cov/, replays the corpus that
# scripts/fuzz.sh has grown (build-fuzz/corpus/<target>/) plus the seeds, and prints
# llvm-cov's report per target.
#
#   scripts/fuzz_coverage.sh [TARGET...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_COVERAGE_BUILD_DIR:-$root/build-fuzz-cov}
corpora=${FUZZ_BUILD_DIR:-$root/build-fuzz}/corpus

bash "$root/scripts/setup.sh"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ \
    -DKORVANE_FUZZ=ON -DKORVANE_FUZZ_COVERAGE=ON > /dev/null
fi
cmake --build "$build" --target fuzz_targets --parallel "$(nproc)"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in "$root"/fuzz/fuzz_*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi
mkdir -p "$build/profiles"
for name in "${targets[@]}"; do
  read -r -a subjects <<< "$(sed -n 's|^// fuzz-subject: *||p' "$root/fuzz/$name.cpp")"
  dirs=("$root/fuzz/corpus/$name")
  [ -d "$corpora/$name" ] && dirs+=("$corpora/$name")
  LLVM_PROFILE_FILE="$build/profiles/$name.profraw" "$build/fuzz/$name" -runs=0 "${dirs[@]}" > /dev/null 2>&1
  llvm-profdata merge -sparse -o "$build/profiles/$name.profdata" "$build/profiles/$name.profraw"
  echo "== $name ($(find "${dirs[@]}" -type f | wc -l) inputs)"
  llvm-cov report "$build/fuzz/$name" -instr-profile="$build/profiles/$name.profdata" \
    -show-region-summary=false -show-instantiation-summary=false \
    "${subjects[@]/#/$root/}" | sed "s|$root/||"
done

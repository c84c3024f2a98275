#!/usr/bin/env bash
# Checks that every C++ source and header the repository tracks is formatted as
# .clang-format says (clang-format 14). Lists the files that are not and exits 1;
# changes nothing. To reformat them:
#   git ls-files '*.cpp' '*.h' | xargs clang-format-14 -i
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

format=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$format" ]; then
  echo "check_format: clang-format 14 not found (scripts/setup.sh installs it)" >&2
  exit 2
fi
case "$("$format" --version)" in
  *"version 14."*) ;;
  *) echo "check_format: $format is not clang-format 14; other versions format differently" >&2
     exit 2 ;;
esac

# One clang-format run over all files; each violation is reported as
# "FILE:LINE:COL: error: code should be clang-formatted".
report=$(git ls-files -z '*.cpp' '*.h' | xargs -0 "$format" --style=file --dry-run --Werror 2>&1 >/dev/null || true)
mapfile -t offending < <(printf '%s\n' "$report" |
  sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u)
if [ -n "$report" ] && [ ${#offending[@]} -eq 0 ]; then
  printf '%s\n' "$report" >&2  # clang-format failed for another reason
  exit 2
fi

if [ ${#offending[@]} -gt 0 ]; then
  echo "Not formatted as .clang-format says (${#offending[@]} files):"
  printf '  %s\n' "${offending[@]}"
  echo "Reformat with: git ls-files '*.cpp' '*.h' | xargs $(basename "$format") -i"
  exit 1
fi
echo "Format: all $(git ls-files '*.cpp' '*.h' | wc -l) C++ files as .clang-format says"

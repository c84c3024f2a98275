#!/usr/bin/env bash
# Builds the project and starts the tool. Without a display it runs under Xvfb,
# saves a screenshot of the window to build/screenshot.png and exits.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
BUILD_DIR=$build bash "$root/scripts/build.sh"
tool="$build/production_tool"

if [ -n "${DISPLAY:-}" ] || [ "$(uname -s)" != "Linux" ]; then
  exec "$tool"
fi

shot="$build/screenshot.png"
echo "No display: running the tool under Xvfb to take a screenshot."
xvfb-run -a -s "-screen 0 1600x900x24" bash -c '
  "$1" & pid=$!
  sleep 4
  import -window root "$2"
  kill $pid 2>/dev/null || true
  wait $pid 2>/dev/null || true
' _ "$tool" "$shot"
echo "Screenshot of the window: $shot"

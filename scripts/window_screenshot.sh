#!/usr/bin/env bash
# Starts a program on the current X display, waits until its window is shown, saves a
# screenshot of that window and ends the program again.
#
#   scripts/window_screenshot.sh OUTPUT.png "WINDOW TITLE" PROGRAM [ARGS...]
#
# Exit status 0 when the screenshot was saved. Needs xwininfo (x11-utils) and import
# (ImageMagick).
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: $0 OUTPUT.png TITLE PROGRAM [ARGS...]" >&2; exit 2; }
out=$1
title=$2
shift 2

# The X server may still be coming up (a loaded machine): wait until it answers.
for _ in $(seq 1 100); do
  xwininfo -root > /dev/null 2>&1 && break
  sleep 0.1
done

"$@" &
pid=$!
stop_program() {
  if kill -0 "$pid" 2> /dev/null; then
    kill -TERM "$pid" 2> /dev/null || true
    wait "$pid" 2> /dev/null || true
  fi
}
trap stop_program EXIT

# The program's top-level window, once it is mapped: xwininfo lists every window with
# its id first and its title in quotes.
find_window() {
  local id
  for id in $(xwininfo -root -tree 2> /dev/null | awk -v t="\"$title\"" 'index($0, t) { print $1 }'); do
    if xwininfo -id "$id" 2> /dev/null | grep -q 'Map State: IsViewable'; then
      echo "$id"
      return 0
    fi
  done
  return 1
}

window=""
for _ in $(seq 1 200); do  # up to 20 s: the first start on a busy machine is slow
  window=$(find_window) && break
  if ! kill -0 "$pid" 2> /dev/null; then
    echo "window_screenshot: the program ended before its window appeared" >&2
    exit 1
  fi
  sleep 0.1
done
[ -n "$window" ] || { echo "window_screenshot: no window titled \"$title\" appeared" >&2; exit 1; }
# Give the window a moment to lay out and paint everything in it.
sleep 1.5
import -window "$window" "$out"

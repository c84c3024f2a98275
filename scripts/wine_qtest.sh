#!/usr/bin/env bash
# How CTest runs a test program of the Windows build under Wine. Under Wine a QtTest
# program's report does not reach the console (a plain mingw-w64 program's output does),
# so the report is written to a file with QtTest's own -o option and shown from there;
# the exit status is the program's.
#
#   wine_qtest.sh PROGRAM.exe [ARGS...]
set -uo pipefail
program=$1; shift
report=$(mktemp /tmp/korvane-wine-report.XXXXXX)
wine "$program" "$@" -o "$(winepath -w "$report"),txt"
status=$?
cat "$report"
rm -f "$report"
exit "$status"

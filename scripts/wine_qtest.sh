#!/usr/bin/env bash
# How CTest runs a test program of the Windows build under Wine. Under Wine a QtTest
# program's report does not reach the console (a plain mingw-w64 program's output does),
# so the report is written to a file with QtTest's own -o option and shown from there;
# the exit status is the program's.
#
# Nothing of Wine gets CTest's pipes: Wine's own output goes to a file too, shown after
# the report. A Wine command (winepath as well) that finds no wineserver running starts
# one, with Wine's service programs, and those keep the command's output open for as
# long as any Wine program runs; holding CTest's pipe, they would keep a test that has
# ended from ending in CTest's eyes until its timeout.
#
#   wine_qtest.sh PROGRAM.exe [ARGS...]
set -uo pipefail
program=$1; shift
report=$(mktemp /tmp/korvane-wine-report.XXXXXX)
output=$(mktemp /tmp/korvane-wine-output.XXXXXX)
winepath -w "$report" </dev/null >"$output" 2>/dev/null
report_for_wine=$(tail -n 1 "$output" | tr -d '\r')
# On a busy machine winepath has been seen to give nothing usable (the program then
# refused its -o and the test failed without running). Its answer is taken only when it
# names the report file; otherwise the path is Wine's Z: drive, which maps the root.
case "$report_for_wine" in
    *"$(basename "$report")") ;;
    *) report_for_wine="Z:$(printf '%s' "$report" | tr '/' '\\')" ;;
esac
wine "$program" "$@" -o "$report_for_wine,txt" </dev/null >"$output" 2>&1
status=$?
cat "$report" "$output"
rm -f "$report" "$output"
exit "$status"

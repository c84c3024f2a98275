#!/usr/bin/env bash
# The Windows build's slots under Wine, in a simulated station: korvane-cli.exe batch with
# one --slot per adapter, hands-free, against a line of units behind each adapter.
#
#   scripts/wine_slots.sh WINDOWS_BUILD LINUX_UNITS_BUILD
#
# Run by scripts/windows.sh in its Wine session (WINEPREFIX, DISPLAY and WINEPATH set), with
# no wineserver running: Wine creates a Windows program's sockets in the wineserver, so the
# server of this check must run inside the station's network namespace, and this script
# starts it there (and ends it). scripts/virtual_line.sh --slots 3 --source-routes makes the
# station: adapters at 10.10.10.11, .12 and .13 in one /24, each with a segment of its own
# and two units at 10.10.10.100 with the same factory MACs in every segment (the Linux
# build's unit_simulator and slot_line, from LINUX_UNITS_BUILD), and one routing table per
# adapter, which is how Windows' strong host model sends a connection from an adapter's
# address; without those rules Wine (on Linux's routes) sends every connection through the
# first adapter. The --slot options are given in another order than the adapters' (.12,
# .11, .13), so that slot k is seen to be the k-th --slot, not the k-th adapter.
#
# Checked (scripts/wine_slots_check.py): a --slot that is no address of the station is
# refused with exit 2, naming it, and no ledger is made; the batch exits with 0, its ledger
# has one row per unit with MACs unique and consecutive, its JSON events name their slot,
# every unit holds the MAC its own slot's events reported, and each segment's units
# received frames from their own slot's address only.
#
# Where no station can be made (not root, no `ip netns`, no Linux build of the units), the
# check is skipped and says why; it exits with 0 then. Its files stay in
# WINDOWS_BUILD/wine-slots/. Prints "slots under Wine: passed", "...: skipped: REASON" or
# "...: FAILED" last; exits with 1 on a failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# The station's side, run by virtual_line.sh inside the station's namespace:
#   wine_slots.sh station OUT CLI ADDRESS...
station() {
  local out=$1 cli=$2
  shift 2
  # This station's own wineserver, with no pipe of ours (see windows.sh's session): every
  # socket of the programs below is made in it, in this namespace.
  wineserver -p </dev/null >/dev/null 2>&1
  trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
  # winepath is a Wine command too: its output goes through a file, never a pipe that
  # Wine's service programs could keep open.
  local dir_for_wine refused_for_wine
  winepath -w "$out/dir" </dev/null >"$out/winepath.txt" 2>/dev/null
  dir_for_wine=$(cat "$out/winepath.txt")
  winepath -w "$out/refused" </dev/null >"$out/winepath.txt" 2>/dev/null
  refused_for_wine=$(cat "$out/winepath.txt")
  local slot_args=() a
  for a in "$@"; do slot_args+=(--slot "$a"); done

  # A slot that is no address of this station: refused before anything is written.
  local status=0
  wine "$cli" batch --count 2 --start 1 --mac-model 01 --slot "$1" --slot 10.10.10.19 --json \
    --dir "$refused_for_wine" </dev/null >"$out/refused.out" 2>"$out/refused.err" || status=$?
  echo "$status" >"$out/refused.status"

  # The batch: two units in each slot, numbers 1 and up, MAC and IP assigned.
  status=0
  timeout 300 wine "$cli" batch --count $((2 * $#)) --start 1 --mac-model 01 --base-ip 10.10.10.101 \
    "${slot_args[@]}" --json --dir "$dir_for_wine" </dev/null >"$out/events.jsonl" 2>"$out/batch.log" ||
    status=$?
  echo "$status" >"$out/batch.status"
}

if [ "${1:-}" = station ]; then
  shift
  station "$@"
  exit 0
fi

[ $# -eq 2 ] || { sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
win_build=$1
units=$2
out=$win_build/wine-slots
cli=$win_build/korvane-cli.exe
slots=(10.10.10.12 10.10.10.11 10.10.10.13)

skip() {
  echo "slots under Wine: skipped: $*"
  exit 0
}
failed() {
  echo "slots under Wine: FAILED: $*"
  exit 1
}

# Where the station cannot be made, the reason; nothing is left behind.
[ "$(id -u)" -eq 0 ] || skip "the simulated station's network namespaces need root (ip netns)"
command -v ip >/dev/null || skip "no ip command (iproute2)"
prefix=kvw$(($$ % 100000))
if ! why=$(ip netns add "${prefix}probe" 2>&1); then
  skip "ip netns is not available here: $why"
fi
ip netns del "${prefix}probe"
for program in unit_simulator slot_line; do
  [ -x "$units/simulator/$program" ] || skip "no Linux build of the simulated units ($units/simulator/$program)"
done
[ -f "$cli" ] || failed "no $cli"

rm -rf "$out"
mkdir -p "$out/dir" "$out/refused"
echo "slots under Wine: korvane-cli.exe batch ${slots[*]/#/--slot } in a station of ${#slots[@]} slots (virtual_line.sh --slots ${#slots[@]} --source-routes)"
line_status=0
KV_PREFIX=$prefix KV_SIMULATOR=$units/simulator/unit_simulator KV_RUN_DIR=$out/line KV_RECORD_DIR=$out/record \
  bash "$root/scripts/virtual_line.sh" --slots ${#slots[@]} --source-routes -n 2 --reboot-ms 300 --swap-after 200-400 \
  -- bash "$root/scripts/wine_slots.sh" station "$out" "$cli" "${slots[@]}" >"$out/line.log" 2>&1 || line_status=$?
[ "$line_status" -eq 0 ] && [ -f "$out/batch.status" ] ||
  { cat "$out/line.log"; failed "the station did not run (virtual_line.sh: exit $line_status; $out/line.log)"; }

fault=""
refused_status=$(cat "$out/refused.status")
if [ "$refused_status" = 2 ] && grep -q '10\.10\.10\.19' "$out/refused.err" &&
  [ ! -e "$out/refused/mac_ledger.csv" ]; then
  echo "  --slot 10.10.10.19: exit 2, $(grep -m1 '10\.10\.10\.19' "$out/refused.err" | tr -d '\r')"
else
  echo "  FAULT: --slot 10.10.10.19 (no address of the station): exit $refused_status, expected 2 naming it:"
  sed 's/^/    /' "$out/refused.err"
  fault=yes
fi
batch_status=$(cat "$out/batch.status")
if [ "$batch_status" != 0 ]; then
  echo "  FAULT: the batch ended with exit $batch_status, the end of its log:"
  tail -20 "$out/batch.log" | sed 's/^/    /'
  fault=yes
fi
python3 "$root/scripts/wine_slots_check.py" "$out" 1 $((2 * ${#slots[@]})) "${slots[@]}" || fault=yes
[ -z "$fault" ] || failed "see above and $out/"
echo "slots under Wine: passed (each slot's units written through its own adapter; files in $out/)"

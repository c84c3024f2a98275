#!/usr/bin/env python3
"""What a batch of slots left behind, checked: scripts/wine_slots.sh runs korvane-cli batch
with one --slot per adapter of a simulated station and hands this script its files.

  wine_slots_check.py OUT START COUNT ADDRESS...

OUT holds events.jsonl (the batch's --json lines), dir/mac_ledger.csv (its ledger) and
record/ (each segment's frames-slotS.jsonl and units-slotS.json, S the adapter's number:
10.10.10.1S). ADDRESS... are the --slot addresses in the order given, so slot k is the
k-th of them. Prints what it found and one line per fault; exits with 1 on any fault.

Checked: one batch_ended with every unit written and none failed, and its totals per slot
with the slot's number and address; every unit_started, step and unit_recorded names a
slot; the ledger holds one row per unit, each "OK" (written and read back), MACs unique and
consecutive from START, each the MAC one unit_recorded event reported, new IPs unique and
consecutive; every unit of every segment holds in its flash the MAC its own slot's events
reported and its row's new IP (the unit received its own write, no other slot's); and
every frame a segment's units received came from that slot's own address.
"""

import csv
import json
import os
import sys

faults = []


def fault(text):
    faults.append(text)
    print("  FAULT: " + text)


def json_lines(path):
    out = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.strip()
            if line.startswith("{"):
                try:
                    out.append(json.loads(line))
                except ValueError:
                    fault("%s: a line that is no JSON: %s" % (os.path.basename(path), line[:80]))
    return out


def mac_number(mac):
    """The batch's number in a MAC of the tool's scheme (its last three bytes)."""
    parts = mac.split(":")
    return int("".join(parts[3:]), 16) if len(parts) == 6 else None


def main():
    if len(sys.argv) < 5:
        print(__doc__.strip())
        return 2
    out, start, count, addresses = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4:]
    slots = len(addresses)
    events = json_lines(os.path.join(out, "events.jsonl"))

    ended = [e for e in events if e.get("event") == "batch_ended"]
    if len(ended) != 1:
        fault("%d batch_ended events, one expected" % len(ended))
    else:
        end = ended[0]
        if end.get("ok") != count or end.get("fail") != 0:
            fault("batch_ended says ok %s, fail %s; %d and 0 expected" % (end.get("ok"), end.get("fail"), count))
        parts = end.get("slots", [])
        if [p.get("slot") for p in parts] != list(range(1, slots + 1)):
            fault("batch_ended's slots are %s" % [p.get("slot") for p in parts])
        for p in parts:
            k = p.get("slot")
            if isinstance(k, int) and 1 <= k <= slots and p.get("address") != addresses[k - 1]:
                fault("slot %d's totals name %s, the %d. --slot was %s" % (k, p.get("address"), k, addresses[k - 1]))
        print("  batch_ended: ok %s, fail %s; per slot %s" % (
            end.get("ok"), end.get("fail"),
            ", ".join("%s: %s ok" % (p.get("address"), p.get("ok")) for p in parts)))

    for name in ("unit_started", "step", "unit_recorded"):
        for e in events:
            if e.get("event") == name and e.get("slot") not in range(1, slots + 1):
                fault("a %s event names slot %r" % (name, e.get("slot")))
    recorded = [e for e in events if e.get("event") == "unit_recorded"]
    told = {k: sorted(e.get("row", {}).get("MAC", "") for e in recorded if e.get("slot") == k)
            for k in range(1, slots + 1)}
    print("  unit_recorded per slot: " + "; ".join(
        "%d (%s) %s" % (k, addresses[k - 1], " ".join(told[k]) or "none") for k in told))
    if len(recorded) != count:
        fault("%d unit_recorded events, %d expected" % (len(recorded), count))

    # The ledger: one row per unit, MACs unique and consecutive over the whole batch.
    with open(os.path.join(out, "dir", "mac_ledger.csv"), encoding="utf-8-sig", newline="") as f:
        rows = list(csv.DictReader(f))
    macs = [r.get("MAC", "") for r in rows]
    numbers = sorted(n for n in (mac_number(m) for m in macs) if n is not None)
    print("  ledger: %d rows, MACs %s" % (len(rows), " ".join(macs)))
    if len(rows) != count:
        fault("the ledger has %d rows, %d expected (one per unit)" % (len(rows), count))
    if len(set(macs)) != len(macs):
        fault("a MAC is in the ledger twice")
    if numbers != list(range(start, start + count)):
        fault("the ledger's MAC numbers are %s, %d to %d expected" % (numbers, start, start + count - 1))
    if len({m.rsplit(":", 3)[0] for m in macs}) > 1:
        fault("the ledger's MACs are of more than one model")
    if sorted(macs) != sorted(m for k in told for m in told[k]):
        fault("the ledger's MACs are not those the unit_recorded events reported")
    # The new IPs, handed out with the numbers: unique and consecutive too.
    ips = sorted(int(r.get("新IP", "0.0.0.0").rsplit(".", 1)[1]) for r in rows)
    if not ips or ips != list(range(ips[0], ips[0] + len(ips))):
        fault("the ledger's new IPs are not unique and consecutive: %s" % ips)
    for r in rows:
        if r.get("状态") != "OK":
            fault("the row of %s says %s, not OK" % (r.get("MAC"), r.get("状态")))
    new_ip = {r.get("MAC"): r.get("新IP") for r in rows}

    # What each segment's units hold and received: slot k's segment is its address's.
    for k in range(1, slots + 1):
        address = addresses[k - 1]
        segment = int(address.rsplit(".", 1)[1]) - 10
        with open(os.path.join(out, "record", "units-slot%d.json" % segment), encoding="utf-8") as f:
            units = json.load(f).get("units", [])
        held = sorted(u.get("flash", {}).get("mac", "") for u in units)
        if held != told[k]:
            fault("slot %d (%s): its units hold %s, its events reported %s" % (k, address, held, told[k]))
        for u in units:
            flash = u.get("flash", {})
            if flash.get("mac") in new_ip and flash.get("local_ip") != new_ip[flash.get("mac")]:
                fault("slot %d (%s): the unit with %s holds IP %s, its row says %s" % (
                    k, address, flash.get("mac"), flash.get("local_ip"), new_ip[flash.get("mac")]))
        peers = {}
        for r in json_lines(os.path.join(out, "record", "frames-slot%d.jsonl" % segment)):
            if r.get("dir") == "in" and r.get("kind") in ("tcp", "udp"):
                peer = r.get("peer", "").split(":")[0]
                peers[peer] = peers.get(peer, 0) + 1
        if not peers:
            fault("slot %d (%s): its units received nothing" % (k, address))
        elif set(peers) != {address}:
            fault("slot %d (%s): its units received frames from %s" % (k, address, peers))
        print("  slot %d (%s, segment %d): units hold %s; frames in from %s" % (
            k, address, segment, " ".join(held), ", ".join("%s: %d" % p for p in sorted(peers.items()))))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())

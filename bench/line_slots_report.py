#!/usr/bin/env python3
"""The table of bench/line_bench.sh --slots: one row per number of slots.

Reads build/line-bench/slots-N/: time.txt (the batch's wall time, user and system CPU
seconds), events.jsonl (the batch's JSON events) and record/operator.jsonl (the
operator's swaps). The limit for N slots is min(N x one slot's measured rate, the
operator's swap rate, 3600 s over the mean swap time); the ratio is the measured rate
over it.
"""
import json
import os
import sys


def read_lines(path):
    out = []
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.strip()
                if line.startswith("{"):
                    out.append(json.loads(line))
    return out


def main():
    base, slots, units = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rows = []
    for n in range(1, slots + 1):
        run = os.path.join(base, "slots-%d" % n)
        with open(os.path.join(run, "time.txt")) as f:
            wall, user, system = (float(x) for x in f.read().split()[-3:])
        events = read_lines(os.path.join(run, "events.jsonl"))
        ended = [e for e in events if e.get("event") == "batch_ended"]
        ok = ended[0]["ok"] if ended else 0
        fail = ended[0]["fail"] if ended else 0
        macs = [e["row"]["MAC"] for e in events if e.get("event") == "unit_recorded"]
        ops = read_lines(os.path.join(run, "record", "operator.jsonl"))
        pauses = [o["pause_ms"] for o in ops if o["event"] == "swap_start"]
        idle = 0
        busy_until = None
        for o in ops:
            if o["event"] == "swap_done":
                busy_until = o["t_ms"]
            elif o["event"] == "swap_start" and busy_until is not None:
                idle += o["t_ms"] - busy_until
                busy_until = None
        span = (ops[-1]["t_ms"] - ops[0]["t_ms"]) if len(ops) > 1 else 0
        rows.append({
            "n": n,
            "units": ok + fail,
            "ok": ok,
            "fail": fail,
            "duplicates": len(macs) - len(set(macs)),
            "missing": n * units - len(macs),
            "per_hour": 3600.0 * (ok + fail) / wall if wall > 0 else 0,
            "idle": idle / span if span > 0 else 0,
            "cpu_ms": 1000.0 * (user + system) / max(1, ok + fail),
            "swap_s": (sum(pauses) / len(pauses) / 1000.0) if pauses else 0,
            "wall": wall,
        })
    one_slot = rows[0]["per_hour"]
    print("| slots | units | time | units/h | limit/h | ratio | vs 1 slot | operator idle | tool CPU/unit | fail | dup MACs | rows missing |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        swap_rate = 3600.0 / r["swap_s"] if r["swap_s"] > 0 else float("inf")
        limit = min(r["n"] * one_slot, swap_rate)
        print("| %d | %d | %.0f s | %.0f | %.0f | %.2f | %.2f x | %.0f %% | %.1f ms | %d | %d | %d |" % (
            r["n"], r["units"], r["wall"], r["per_hour"], limit, r["per_hour"] / limit if limit else 0,
            r["per_hour"] / one_slot if one_slot else 0, 100 * r["idle"], r["cpu_ms"], r["fail"], r["duplicates"],
            r["missing"]))


if __name__ == "__main__":
    main()

"""The wire plan on devices as they are, against the optimal plan: torvane-scan with BlockPlan
wire in frame mode on the paced 9600-baud line to torvane-sim capped in its request size, with
holes in its map, or answering one exception once; and BlockPlan wire against described and a
libmodbus master reading the described blocks. With --wine, the same runs through Torvane.dll
under Wine. The optimal plan of each map is computed by dynamic programming under the wire
plan's cost model (with the device turnaround measured on the line); ours is the steady scan's
requests as the line logged them. Adds a "wire_plans" object to the 9600 object of
results.json."""

import json
import os
import statistics
import subprocess
import sys

import line_rig
import tag_sets
import timing_model
from line_bench import bench_arguments, master_scans, store_results, torvane_scan_command
from plan_bench import sparse_tags, steady_scans
from wine_scan import WineScan

BAUD = 9600
REQUEST_CHARS = 8 + 5  # request frame, reply header and CRC
# Scans after a one-off exception before the figures are taken.
SETTLE_SCANS = 20


def model_us(quantity, bits, turnaround_ms):
    """The cost model: request and reply header, one t3.5, the turnaround, and the items."""
    tc = timing_model.char_ms(BAUD) * 1000
    fixed = REQUEST_CHARS * tc + timing_model.SILENCE_CHARS * tc + turnaround_ms * 1000
    return fixed + quantity * (tc / 8 if bits else 2 * tc)


def optimal(addresses, bits, extra, cap, holes, turnaround_ms):
    """(requests, model µs) of the cheapest blocks of the 0-based addresses: no block reads
    more than `cap` items or an item in `holes` (a hole that is itself a tag reads alone)."""
    addresses = sorted(set(addresses))
    best = [(0, 0.0)] + [None] * len(addresses)
    for i, last in enumerate(addresses):
        for j in range(i, -1, -1):
            first = addresses[j]
            quantity = last - first + 1 + extra
            if quantity > cap:
                break
            if j < i and any(first <= h < first + quantity for h in holes):
                continue
            requests, us = best[j]
            candidate = (requests + 1, us + model_us(quantity, bits, turnaround_ms))
            if best[i + 1] is None or candidate[1] < best[i + 1][1]:
                best[i + 1] = candidate
    return best[-1]


def ours(line, bits):
    """(requests, model µs) of the steady scan that the line logged."""
    return (line["requests_per_scan"],
            sum(model_us(q, bits, line["turnaround_ms"]) for _f, _a, q in line["requests"]))


def tags_of(prefix, numbers, kind):
    return [(f"t{n}", "1", f"{prefix}{n}", kind) for n in numbers]


def run(build, wine, work, label, tags, scans, sim_args=(), plan="wire"):
    """Scan times, failed reads per scan and the line of `scans` scans (after registration)."""
    tag_file = os.path.join(work, f"tags_{label}.csv")
    tag_sets.write_tags(tag_file, tags)
    options = ("--block-plan", plan)
    with line_rig.Rig(build, work, BAUD, label, sim_args=sim_args) as rig:
        if wine:
            lines = wine.scan(rig, tag_file, scans + 1, "frame", *options)
        else:
            # A tag that the device lacks fails its reads, and torvane-scan then exits with 1.
            out = subprocess.run(torvane_scan_command(build, rig, tag_file, scans + 1,
                                                      "--reply-end", "frame", *options),
                                 capture_output=True, text=True, timeout=900)
            lines = [json.loads(line) for line in out.stdout.splitlines()
                     if line.startswith("{")]
        frames = rig.frames()
    counted = [line for line in lines if "scan" in line and not line.get("registration")]
    return ([line["duration_ms"] for line in counted], [line["failed"] for line in counted],
            frames)


def capped(build, wine, work, scans):
    cases = {
        "32 registers, every 2nd of 200 tagged":
            (tags_of("4x", range(1, 400, 2), "ushort"), ["--max-quantity", "32"], False, 32),
        "128 bits, every 3rd of 200 inputs tagged":
            (tags_of("1x", range(1, 600, 3), "bit"), ["--max-quantity", "128", "--inputs",
                                                      "0:1000"], True, 128),
    }
    figures = {}
    for name, (tags, sim_args, bits, cap) in cases.items():
        label = "capped_" + str(cap) + ("_wine" if wine else "")
        times, failed, frames = run(build, wine, work, label, tags, scans, sim_args)
        line = steady_scans(frames, 2, BAUD)
        addresses = [int(t[2][2:]) - 1 for t in tags]
        best = optimal(addresses, bits, 0, cap, (), line["turnaround_ms"])
        mine = ours(line, bits)
        figures[name] = {"requests": mine[0], "optimal_requests": best[0],
                         "over_optimal_requests": mine[0] / best[0],
                         "over_optimal_model": mine[1] / best[1],
                         "failed_after_first_scan": sum(failed[1:]),
                         "scan_ms": statistics.median(times[-3:])}
    return figures


def holes(build, wine, work, scans):
    hole_list = [5, 12, 40, 41, 42, 43, 77]
    tags = tags_of("4x", [n for n in range(1, 121) if n - 1 not in (5, 40, 41, 42)], "ushort")
    label = "holes" + ("_wine" if wine else "")
    times, failed, frames = run(build, wine, work, label, tags, scans,
                                ["--holes", ",".join(map(str, hole_list))])
    line = steady_scans(frames, 2, BAUD)
    addresses = [int(t[2][2:]) - 1 for t in tags]
    best = optimal(addresses, False, 0, 125, set(hole_list), line["turnaround_ms"])
    mine = ours(line, False)
    tagged_holes = sum(1 for a in addresses if a in hole_list)
    return {"tags": len(tags), "holes_tagged": tagged_holes,
            # every readable tag reads from the first scan that polls: only the tagged holes fail
            "failed_per_scan": failed, "readable_failed": sum(f - tagged_holes for f in failed),
            "requests": mine[0], "optimal_requests": best[0],
            "over_optimal_model": mine[1] / best[1]}


def transients(build, wine, work):
    cases = {
        "dense 200 registers, one exception 3": (tags_of("4x", range(1, 201), "ushort"), 3, []),
        "every 2nd register, one exception 3": (tags_of("4x", range(1, 400, 2), "ushort"), 3,
                                                []),
        "every 2nd register, one exception 2": (tags_of("4x", range(1, 400, 2), "ushort"), 2,
                                                []),
        "500 coils, every 3rd, one exception 2":
            (tags_of("0x", range(1, 1500, 3), "bit"), 2, ["--coils", "0:2000"]),
    }
    scans = SETTLE_SCANS + 5
    figures = {}
    for index, (name, (tags, code, sim_args)) in enumerate(cases.items()):
        label = f"transient_{index}" + ("_wine" if wine else "")
        clean, _f, frames = run(build, wine, work, label + "_clean", tags, scans, sim_args)
        per_scan = steady_scans(frames, 2, BAUD)["requests_per_scan"]
        refused = 3 * per_scan + per_scan // 2 + 1  # in the 4th scan that polls
        hit, failed, _frames = run(build, wine, work, label, tags, scans,
                                   [*sim_args, "--refuse-once", f"{refused}:{code}"])
        figures[name] = {"clean_ms": statistics.median(clean[SETTLE_SCANS:]),
                         "after_ms": statistics.median(hit[SETTLE_SCANS:]),
                         "after_over_clean": statistics.median(hit[SETTLE_SCANS:]) /
                         statistics.median(clean[SETTLE_SCANS:]),
                         "failed_reads": sum(failed)}
    return figures


def against_masters(build, wine, work, scans):
    """BlockPlan wire against described and a libmodbus master reading the described blocks."""
    every_10th = tags_of("4x", range(1, 500, 10), "ushort")
    sets = {"every 10th register": every_10th, "dense": tag_sets.tag_set(300),
            "sparse": sparse_tags()}
    figures = {}
    for name, tags in sets.items():
        label = name.split()[0] + ("_wine" if wine else "")
        wire, _f, _frames = run(build, wine, work, label + "_wire", tags, scans)
        described, _f, frames = run(build, wine, work, label + "_described", tags, scans,
                                    plan="described")
        line = steady_scans(frames, 2, BAUD)
        blocks_file = os.path.join(work, f"blocks_{label}.txt")
        tag_sets.write_requests(blocks_file, line["requests"])
        with line_rig.Rig(build, work, BAUD, f"master_{label}") as rig:
            master, _failed = master_scans(build, rig, blocks_file, scans)
        # The later half: the wire plan re-plans once its cache had eight good replies.
        w = statistics.median(wire[len(wire) // 2:])
        d = statistics.median(described[len(described) // 2:])
        m = statistics.median(master)
        figures[name] = {"wire_ms": w, "described_ms": d, "master_described_blocks_ms": m,
                         "wire_over_described": w / d, "wire_over_master": w / m}
    return figures


def measure(build, wine, work, scans):
    return {"capped": capped(build, wine, work, scans), "holes": holes(build, wine, work, scans),
            "transients": transients(build, wine, work),
            "against_masters": against_masters(build, wine, work, scans)}


def main():
    args, work = bench_arguments(__doc__, "wire_plan", wine=True)
    scans = 4 if args.quick else 8
    figures = {"native": measure(args.build, None, work, scans)}
    print(json.dumps(figures["native"], indent=1), flush=True)
    if args.wine:
        with WineScan(args.wine, work) as wine:
            figures["wine"] = measure(args.build, wine, work, scans)
        print(json.dumps(figures["wine"], indent=1), flush=True)
    path = store_results(args.out, "wire_plans", {BAUD: figures})
    print(f"wire plan benchmark: wrote {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

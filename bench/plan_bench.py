"""The block plan benchmark: torvane-scan in frame mode with BlockPlan described and wire
against a libmodbus master reading the described blocks and one reading tag by tag, on the
paced line at 9600, 19200 and 115200 baud, for a dense 300-tag map and a sparse one (runs longer
than 32 registers or 128 bits with small gaps). Prints the requests per scan of each and the
cost model's prediction of the wire plan's scan (request and reply characters, two t3.5
silences and the device turnaround measured on the line per request) beside the measured one.
Adds a "block_plans" object to each baud's object of results.json."""

import json
import os
import statistics
import sys

import line_rig
import tag_sets
import timing_model
from line_bench import (bench_arguments, line_figures, master_scans, quantiles, scan_times,
                        run_json_lines, torvane_scan_command)

BAUDS = (9600, 19200, 115200)
DENSE_TAGS = 300


def sparse_tags():
    """Every third holding register, every fourth input register, every second coil."""
    tags = [(f"h{n}", "1", f"4x{n}", "ushort") for n in range(1, 500, 3)]
    tags += [(f"i{n}", "1", f"3x{n}", "short") for n in range(1, 200, 4)]
    tags += [(f"c{n}", "1", f"0x{n}", "bit") for n in range(1, 200, 2)]
    return tags


def predicted_ms(line):
    """The cost model's scan time: per request its characters, two t3.5 and the turnaround."""
    turnaround = line["turnaround_ms"]["median"]
    return sum(timing_model.wire_ms(8, reply, line["baud"]) + turnaround
               for reply in line["reply_bytes"])


def torvane(build, work, baud, tag_file, scans, plan, label):
    with line_rig.Rig(build, work, baud, f"{plan}_{label}") as rig:
        times, failed = scan_times(run_json_lines(torvane_scan_command(
            build, rig, tag_file, scans, "--reply-end", "frame", "--block-plan", plan),
            timeout_s=900))
    line = line_figures(rig.frames(), scans, baud)
    exchanges = line_rig.exchanges(rig.frames())[:line["requests_per_scan"]]
    line.update(baud=baud, reply_bytes=[len(r) for _s, _q, r, _a in exchanges])
    return times, failed, line


def measure(build, work, baud, tags, scans, label):
    tag_file = os.path.join(work, f"tags_{label}.csv")
    tag_sets.write_tags(tag_file, tags)
    described, described_failed, described_line = torvane(build, work, baud, tag_file, scans,
                                                           "described", label)
    wire, wire_failed, wire_line = torvane(build, work, baud, tag_file, scans, "wire", label)

    blocks_file = os.path.join(work, f"blocks_{label}.txt")
    tag_sets.write_requests(blocks_file, described_line["requests"])
    with line_rig.Rig(build, work, baud, f"master_blocks_{label}") as rig:
        same, same_failed = master_scans(build, rig, blocks_file, scans)
    per_tag_file = os.path.join(work, f"per_tag_{label}.txt")
    tag_sets.write_requests(per_tag_file, tag_sets.per_tag_requests(tags))
    with line_rig.Rig(build, work, baud, f"master_per_tag_{label}") as rig:
        per_tag, per_tag_failed = master_scans(build, rig, per_tag_file, scans)

    wire_ms = statistics.median(wire)
    predicted = predicted_ms(wire_line)
    return {
        "tags": len(tags),
        "scans": scans,
        "described_scan_ms": statistics.median(described),
        "described_spread_ms": quantiles(described),
        "described_requests_per_scan": described_line["requests_per_scan"],
        "wire_scan_ms": wire_ms,
        "wire_spread_ms": quantiles(wire),
        "wire_requests_per_scan": wire_line["requests_per_scan"],
        "wire_predicted_ms": predicted,
        "wire_over_predicted": wire_ms / predicted,
        "master_described_blocks_scan_ms": statistics.median(same),
        "master_per_tag_scan_ms": statistics.median(per_tag),
        "master_per_tag_requests_per_scan": len(tags),
        "wire_over_master_blocks": wire_ms / statistics.median(same),
        "described_over_master_blocks": statistics.median(described) / statistics.median(same),
        "device_turnaround_ms": wire_line["turnaround_ms"]["median"],
        "failed_reads": {"described": described_failed, "wire": wire_failed,
                         "master_blocks": same_failed, "master_per_tag": per_tag_failed},
    }


def main():
    args, work = bench_arguments(__doc__, "plan")
    scans = 3 if args.quick else 9
    sets = {"dense": tag_sets.tag_set(DENSE_TAGS), "sparse": sparse_tags()}
    path = os.path.join(args.out, "results.json")
    results = []
    if os.path.exists(path):
        with open(path) as f:
            results = json.load(f)
    for baud in BAUDS:
        figures = {}
        for name, tags in sets.items():
            print(f"plan benchmark: {baud} baud, {name} map ({len(tags)} tags), {scans} scans",
                  flush=True)
            r = measure(args.build, work, baud, tags, scans, f"{baud}_{name}")
            figures[name] = r
            print(f"  described {r['described_scan_ms']:.1f} ms "
                  f"({r['described_requests_per_scan']} requests), wire {r['wire_scan_ms']:.1f} "
                  f"ms ({r['wire_requests_per_scan']} requests; model {r['wire_predicted_ms']:.1f}"
                  f" ms, x{r['wire_over_predicted']:.3f}), libmodbus described blocks "
                  f"{r['master_described_blocks_scan_ms']:.1f} ms (wire x"
                  f"{r['wire_over_master_blocks']:.3f}), per tag "
                  f"{r['master_per_tag_scan_ms']:.1f} ms", flush=True)
        at_baud = next((r for r in results if r.get("baud") == baud), None)
        if at_baud is None:
            at_baud = {"baud": baud}
            results.append(at_baud)
        at_baud["block_plans"] = figures
    with open(path, "w") as f:
        json.dump(results, f, indent=1)
    print(f"plan benchmark: wrote {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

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
from line_bench import (bench_arguments, master_scans, quantiles, scan_times, run_json_lines,
                        store_results, torvane_scan_command)

BAUDS = (9600, 19200, 115200)
DENSE_TAGS = 300
# Scans before the measured ones: the wire plan re-plans once the station has answered eight
# times.
WARM_UP = 4


def sparse_tags():
    """Every third holding register, every fourth input register, every second coil."""
    tags = [(f"h{n}", "1", f"4x{n}", "ushort") for n in range(1, 500, 3)]
    tags += [(f"i{n}", "1", f"3x{n}", "short") for n in range(1, 200, 4)]
    tags += [(f"c{n}", "1", f"0x{n}", "bit") for n in range(1, 200, 2)]
    return tags


def steady_scans(frames, scans, baud):
    """The requests of one steady scan, their reply sizes and the device turnaround over the
    last `scans` scans of the log, which repeat the same requests."""
    exchanges = line_rig.exchanges(frames)
    if any(reply_at is None for *_e, reply_at in exchanges):
        raise line_rig.RigError("a request got no reply")
    requests = [q for _s, q, _r, _a in exchanges]
    period = next((p for p in range(1, len(requests) // scans + 1)
                   if all(requests[-k - 1] == requests[-k - 1 - p]
                          for k in range(p * (scans - 1)))), None)
    if period is None:
        raise line_rig.RigError("the last scans do not repeat their requests")
    steady = exchanges[-period * scans:]
    tc = timing_model.char_ms(baud)
    return {
        "baud": baud,
        "requests_per_scan": period,
        "requests": [line_rig.decode_read_request(q) for _s, q, _r, _a in steady[:period]],
        "reply_bytes": [len(r) for _s, _q, r, _a in steady[:period]],
        "turnaround_ms": statistics.median((a - s) / 1000 - len(q) * tc
                                           for s, q, _r, a in steady),
    }


def predicted_ms(line, silences=True):
    """The cost model's scan time: per request its characters, two t3.5 (unless told) and the
    turnaround measured on the line."""
    silence = 0 if silences else 2 * timing_model.SILENCE_CHARS * timing_model.char_ms(
        line["baud"])
    return sum(timing_model.wire_ms(8, reply, line["baud"]) - silence + line["turnaround_ms"]
               for reply in line["reply_bytes"])


def torvane(build, work, baud, tag_file, scans, plan, label):
    with line_rig.Rig(build, work, baud, f"{plan}_{label}") as rig:
        times, failed = scan_times(run_json_lines(torvane_scan_command(
            build, rig, tag_file, WARM_UP + scans, "--reply-end", "frame", "--block-plan", plan),
            timeout_s=900))
    return times[WARM_UP:], failed, steady_scans(rig.frames(), scans, baud)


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
    unsilenced = predicted_ms(wire_line, silences=False)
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
        # The request path leaves no t3.5 of its own yet: the model without the silences.
        "wire_predicted_without_silences_ms": unsilenced,
        "wire_over_predicted_without_silences": wire_ms / unsilenced,
        "master_described_blocks_scan_ms": statistics.median(same),
        "master_per_tag_scan_ms": statistics.median(per_tag),
        "master_per_tag_requests_per_scan": len(tags),
        "wire_over_master_blocks": wire_ms / statistics.median(same),
        "described_over_master_blocks": statistics.median(described) / statistics.median(same),
        "device_turnaround_ms": wire_line["turnaround_ms"],
        "failed_reads": {"described": described_failed, "wire": wire_failed,
                         "master_blocks": same_failed, "master_per_tag": per_tag_failed},
    }


def main():
    args, work = bench_arguments(__doc__, "plan")
    scans = 3 if args.quick else 9
    sets = {"dense": tag_sets.tag_set(DENSE_TAGS), "sparse": sparse_tags()}
    by_baud = {}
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
                  f" ms, x{r['wire_over_predicted']:.3f}; without t3.5 "
                  f"{r['wire_predicted_without_silences_ms']:.1f} ms, "
                  f"x{r['wire_over_predicted_without_silences']:.3f}), libmodbus described blocks "
                  f"{r['master_described_blocks_scan_ms']:.1f} ms (wire x"
                  f"{r['wire_over_master_blocks']:.3f}), per tag "
                  f"{r['master_per_tag_scan_ms']:.1f} ms", flush=True)
        by_baud[baud] = figures
    path = store_results(args.out, "block_plans", by_baud)
    print(f"plan benchmark: wrote {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

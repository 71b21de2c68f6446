"""The demotion benchmark: four stations on one line paced at 9600 baud, station 4 silent
(Debian's pymodbus serves stations 1 to 3), each station with four tags in one block. The
steady scan time with demotion on (DemoteAfter 2, DemoteForMs 5000) against the scan of the
three live stations alone, and the scan with demotion off against what the described time-outs
give. Adds its figures to the 9600-baud object of results.json."""

import json
import os
import statistics
import subprocess
import sys

import line_rig
import tag_sets
from line_bench import bench_arguments, counted_scans, quantiles, torvane_scan_command

BAUD = 9600
TIMEOUT_MS = 1000
LIVE = (1, 2, 3)
SILENT = 4
TAGS_PER_STATION = 4
DEMOTE_AFTER = 2
DEMOTE_FOR_MS = 5000
# A dead block costs the response time-out in 10 ms queue polls (timeout / 10 + 1 of them)
# for each of its tags: none of them finds the value that the one before should have fetched.
DEAD_POLL_MS = (TIMEOUT_MS // 10 + 1) * 10


def tags(stations):
    return [(f"s{s}_{n}", str(s), f"4x{n}", "ushort")
            for s in stations for n in range(1, TAGS_PER_STATION + 1)]


def scans(build, work, name, stations, count, extra=()):
    """Scan times and the last scan's failed reads of torvane-scan over the stations' tags."""
    tag_file = os.path.join(work, f"{name}.csv")
    tag_sets.write_tags(tag_file, tags(stations))
    with line_rig.Rig(build, work, BAUD, name, pymodbus_stations=",".join(map(str, LIVE))) as rig:
        # Exit code 1: the silent station's reads fail.
        out = subprocess.run(
            torvane_scan_command(build, rig, tag_file, count, *extra, timeout_ms=TIMEOUT_MS),
            capture_output=True, text=True, timeout=900)
    if out.returncode not in (0, 1):
        raise line_rig.RigError(f"{name}: torvane-scan exited with {out.returncode}")
    counted = counted_scans(
        json.loads(line) for line in out.stdout.splitlines() if line.startswith("{"))
    if len(counted) != count:
        raise line_rig.RigError(f"{name}: {len(counted)} of {count} scans")
    return [line["duration_ms"] for line in counted], counted[-1]["failed"]


def main():
    args, work = bench_arguments(__doc__, "demotion")
    live_count, demoted_count, off_count = (5, 10, 2) if args.quick else (15, 40, 4)
    everyone = LIVE + (SILENT,)

    print(f"demotion benchmark: {len(LIVE)} live stations, {live_count} scans", flush=True)
    live, live_failed = scans(args.build, work, "live_only", LIVE, live_count)
    print(f"demotion benchmark: station {SILENT} silent, demotion on, {demoted_count} scans",
          flush=True)
    demoted, _ = scans(args.build, work, "demoted", everyone, demoted_count,
                       ("--demote-after", str(DEMOTE_AFTER), "--demote-for", str(DEMOTE_FOR_MS)))
    print(f"demotion benchmark: station {SILENT} silent, demotion off, {off_count} scans",
          flush=True)
    off, _ = scans(args.build, work, "undemoted", everyone, off_count)

    steady = demoted[1:]  # the first scan demotes the silent station
    live_ms = statistics.median(live)
    figures = {
        "live_only_scan_ms": live_ms,
        "demoted_scan_ms": statistics.median(steady),
        "undemoted_scan_ms": statistics.median(off),
        "demotion": {
            "stations": len(everyone), "silent_station": SILENT,
            "tags_per_station": TAGS_PER_STATION, "timeout_ms": TIMEOUT_MS,
            "demote_after": DEMOTE_AFTER, "demote_for_ms": DEMOTE_FOR_MS,
            "live_only_spread_ms": quantiles(live), "live_only_failed": live_failed,
            "demoted_spread_ms": quantiles(steady), "demoted_first_scan_ms": demoted[0],
            "demoted_mean_ms": statistics.mean(steady),  # with the probes' time-outs
            "undemoted_spread_ms": quantiles(off),
            "described_undemoted_ms": live_ms + TAGS_PER_STATION * DEAD_POLL_MS,
            "demoted_over_live_only": statistics.median(steady) / live_ms,
        },
    }
    path = os.path.join(args.out, "results.json")
    with open(path) as f:
        results = json.load(f)
    at_baud = next(r for r in results if r["baud"] == BAUD)
    at_baud.update(figures)
    with open(path, "w") as f:
        json.dump(results, f, indent=1)
    print(f"demotion benchmark: demoted {figures['demoted_scan_ms']:.1f} ms, live only "
          f"{live_ms:.1f} ms, demotion off {figures['undemoted_scan_ms']:.1f} ms; wrote {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""The line benchmark: Torvane's host scan loop, with either reply end, against a libmodbus
master on the same paced line, and all against the line's limits; with --wine, the win32 DLL
through torvane-scan.exe under Wine as well. Writes results.json (one object per baud rate)."""

import argparse
import json
import os
import statistics
import subprocess
import sys

import line_rig
import tag_sets
import timing_model
import wine_scan

BAUDS = (9600, 19200, 115200)
TAG_COUNTS = (10, 30, 112, 500)
SERIES_BAUDS = (9600, 115200)  # the tag-count series
WINE_BAUDS = (9600, 115200)
REFERENCE_TAGS = 112


def quantiles(values):
    """Median and spread of a list of scan times."""
    q = statistics.quantiles(values, n=4, method="inclusive") if len(values) > 1 else values * 3
    return {"median": statistics.median(values), "min": min(values), "max": max(values),
            "p25": q[0], "p75": q[2], "n": len(values)}


def run_json_lines(command, timeout_s):
    out = subprocess.run(command, check=True, capture_output=True, text=True, timeout=timeout_s)
    return [json.loads(line) for line in out.stdout.splitlines() if line.startswith("{")]


def counted_scans(lines):
    """The scans among torvane-scan's JSON lines, without the registration scan."""
    return [line for line in lines if "scan" in line and not line.get("registration")]


def scan_times(lines):
    """Scan times and failed reads of torvane-scan's JSON lines, without the registration
    scan."""
    counted = counted_scans(lines)
    failed = sum(line["failed"] for line in counted)
    return [line["duration_ms"] for line in counted], failed


def torvane_scan_command(build, rig, tag_file, scans, *options, timeout_ms=1000):
    """torvane-scan (the host tool loading libtorvane.so) over the tags on the rig's line,
    back to back, in JSON lines."""
    return [os.path.join(build, "torvane-scan"), rig.link_a, "-b", str(rig.baud), "-P", "none",
            "-t", str(timeout_ms), "--tags", tag_file, "-c", str(scans), "-i", "0", "--json",
            *options, "--module", os.path.join(build, "libtorvane.so")]


def torvane_scans(build, rig, tag_file, scans, reply_end):
    """Scan times of torvane-scan."""
    return scan_times(run_json_lines(
        torvane_scan_command(build, rig, tag_file, scans, "--reply-end", reply_end),
        timeout_s=600))


def master_scans(build, rig, request_file, scans):
    lines = run_json_lines(
        [os.path.join(build, "torvane-mbmaster"), "--device", rig.link_a, "--baud",
         str(rig.baud), "--requests", request_file, "--scans", str(scans)], timeout_s=900)
    return [line["duration_ms"] for line in lines], sum(line["failed"] for line in lines)


def line_figures(frames, scans, baud):
    """What the line log shows of `scans` equal scans: requests and bytes per scan, the
    requests of one scan, the device's turnaround (reply start minus request end), the limits,
    and the time each transaction took beyond its floor (start of the next request in the same
    scan minus its own). Each floor counts the device's own turnaround of that exchange."""
    exchanges = line_rig.exchanges(frames)
    if not exchanges or len(exchanges) % scans != 0:
        raise line_rig.RigError(f"{len(exchanges)} requests over {scans} scans")
    if any(reply_at is None for *_e, reply_at in exchanges):
        raise line_rig.RigError("a request got no reply")
    per_scan = len(exchanges) // scans
    tc = timing_model.char_ms(baud)
    timed = [(start, len(q), len(r), (reply_at - start) / 1000 - len(q) * tc)
             for start, q, r, reply_at in exchanges]
    scans_of = [timed[k * per_scan:(k + 1) * per_scan] for k in range(scans)]
    limits = [timing_model.scan_limits([e[1:] for e in scan], baud) for scan in scans_of]
    # The silence on the line before each request: from the end of the previous reply's last
    # character to the request's first start bit.
    silences = [(next_start - reply_at) / 1000 - len(r) * tc
                for (_s, _q, r, reply_at), (next_start, *_n) in zip(exchanges, exchanges[1:])]
    beyond = []
    for scan in scans_of:
        for (start, q, r, t), (next_start, *_rest) in zip(scan, scan[1:]):
            beyond.append((next_start - start) / 1000 - timing_model.floor_ms(q, r, baud, t))
    return {
        "requests_per_scan": per_scan,
        "bytes_per_scan": statistics.median(sum(q + r for _s, q, r, _t in s) for s in scans_of),
        "requests": [line_rig.decode_read_request(q) for _s, q, _r, _a in
                     exchanges[:per_scan]],
        "turnaround_ms": quantiles([t for *_e, t in timed]),
        "wire_limit_ms": statistics.median(w for w, _ in limits),
        "floor_ms": statistics.median(f for _, f in limits),
        "floors_ms": [f for _, f in limits],
        "log_overhead_ms": quantiles(beyond) if beyond else None,
        "silence_before_request_ms": quantiles(silences) if silences else None,
    }


def measure(build, work, baud, tags, scans, label):
    """Torvane, the per-tag master and the same-blocks master on one tag set."""
    tag_file = os.path.join(work, f"tags_{label}.csv")
    tag_sets.write_tags(tag_file, tags)
    with line_rig.Rig(build, work, baud, f"torvane_{label}") as rig:
        times, failed = torvane_scans(build, rig, tag_file, scans, "silence")
    line = line_figures(rig.frames(), scans, baud)
    with line_rig.Rig(build, work, baud, f"frame_{label}") as rig:
        frame_times, frame_failed = torvane_scans(build, rig, tag_file, scans, "frame")
    frame_line = line_figures(rig.frames(), scans, baud)
    if len(times) != scans or len(frame_times) != scans:
        raise line_rig.RigError(f"torvane-scan reported {len(times)} and {len(frame_times)} "
                                f"of {scans} scans")

    per_tag_file = os.path.join(work, f"per_tag_{label}.txt")
    tag_sets.write_requests(per_tag_file, tag_sets.per_tag_requests(tags))
    with line_rig.Rig(build, work, baud, f"per_tag_{label}") as rig:
        per_tag, per_tag_failed = master_scans(build, rig, per_tag_file, scans)
    per_tag_line = line_rig.exchanges(rig.frames())
    per_tag_wire = sum(timing_model.wire_ms(len(q), len(r), baud)
                       for _s, q, r, _a in per_tag_line) / scans
    per_tag_bytes = sum(len(q) + len(r) for _s, q, r, _a in per_tag_line) / scans

    blocks_file = os.path.join(work, f"same_blocks_{label}.txt")
    tag_sets.write_requests(blocks_file, line["requests"])
    with line_rig.Rig(build, work, baud, f"same_blocks_{label}") as rig:
        same, same_failed = master_scans(build, rig, blocks_file, scans)
    same_line = line_figures(rig.frames(), scans, baud)

    torvane = quantiles(times)
    frame = quantiles(frame_times)
    result = {
        "baud": baud,
        "tags": len(tags),
        "scans": scans,
        "requests_per_scan": line["requests_per_scan"],
        "bytes_per_scan": line["bytes_per_scan"],
        "torvane_scan_ms": torvane["median"],
        "torvane_spread_ms": torvane,
        "per_tag_scan_ms": statistics.median(per_tag),
        "per_tag_spread_ms": quantiles(per_tag),
        "per_tag_requests_per_scan": len(tags),
        "per_tag_bytes_per_scan": per_tag_bytes,
        "per_tag_wire_limit_ms": per_tag_wire,
        "same_blocks_scan_ms": statistics.median(same),
        "same_blocks_spread_ms": quantiles(same),
        "wire_limit_ms": line["wire_limit_ms"],
        "floor_ms": line["floor_ms"],
        "device_turnaround_ms": line["turnaround_ms"]["median"],
        "device_turnaround_spread_ms": line["turnaround_ms"],
        "overhead_ms_per_transaction": statistics.median(
            (t - f) / line["requests_per_scan"] for t, f in zip(times, line["floors_ms"])),
        "log_overhead_ms_per_transaction": line["log_overhead_ms"],
        "frame_scan_ms": frame["median"],
        "frame_spread_ms": frame,
        "frame_same_requests": frame_line["requests"] == line["requests"],
        "frame_overhead_ms_per_transaction": statistics.median(
            (t - frame_line["wire_limit_ms"]) / frame_line["requests_per_scan"]
            for t in frame_times),
        "block_requests": [list(r) for r in line["requests"]],
        "silence_before_request_ms": {
            "torvane": line["silence_before_request_ms"],
            "frame": frame_line["silence_before_request_ms"],
            "same_blocks": same_line["silence_before_request_ms"]},
        "failed_reads": {"torvane": failed, "frame": frame_failed, "per_tag": per_tag_failed,
                         "same_blocks": same_failed},
        "rig_realtime": bool(line_rig.realtime_prefix()),
    }
    result["ratios"] = {
        "per_tag": result["torvane_scan_ms"] / result["per_tag_scan_ms"],
        "same_blocks": result["torvane_scan_ms"] / result["same_blocks_scan_ms"],
        "wire_limit": result["torvane_scan_ms"] / result["wire_limit_ms"],
        "floor": result["torvane_scan_ms"] / result["floor_ms"],
    }
    result["frame_over_same_blocks"] = result["frame_scan_ms"] / result["same_blocks_scan_ms"]
    result["frame_over_per_tag"] = result["frame_scan_ms"] / result["per_tag_scan_ms"]
    return result


def flat(result):
    """A result without its nested figures, for a series."""
    return {k: v for k, v in result.items() if not isinstance(v, (dict, list))}


def results_at_baud(results, baud):
    """The entry of results.json for a baud rate, added when there is none yet."""
    entry = next((r for r in results if r.get("baud") == baud), None)
    if entry is None:
        entry = {"baud": baud}
        results.append(entry)
    return entry


def store_results(out, key, figures_by_baud):
    """Sets `key` in each baud's object of out/results.json (kept or made) to its figures;
    returns the file's path."""
    path = os.path.join(out, "results.json")
    results = []
    if os.path.exists(path):
        with open(path) as f:
            results = json.load(f)
    for baud, figures in figures_by_baud.items():
        results_at_baud(results, baud)[key] = figures
    with open(path, "w") as f:
        json.dump(results, f, indent=1)
    return path


def bench_arguments(description, work_name, wine=False):
    """--build, --out and --quick of a line benchmark (and --wine), and its work folder under
    --out."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--build", required=True, help="native build folder (Release)")
    parser.add_argument("--out", required=True, help="folder for results.json and the logs")
    parser.add_argument("--quick", action="store_true", help="fewer scans, for a quick look")
    if wine:
        parser.add_argument("--wine", metavar="DIR",
                            help="win32 build folder: also scan with its DLL under Wine")
    args = parser.parse_args()
    work = os.path.join(args.out, work_name)
    os.makedirs(work, exist_ok=True)
    return args, work


def main():
    args, work = bench_arguments(__doc__, "line", wine=True)

    scans = 5 if args.quick else 15
    count_scans = {10: 3, 30: 3, 500: 2} if args.quick else {10: 10, 30: 10, 500: 5}
    results = []
    for baud in BAUDS:
        print(f"line benchmark: {baud} baud, {REFERENCE_TAGS} tags, {scans} scans", flush=True)
        results.append(measure(args.build, work, baud, tag_sets.tag_set(REFERENCE_TAGS), scans,
                               f"{baud}_{REFERENCE_TAGS}"))
    for result in results:
        if result["baud"] not in SERIES_BAUDS:
            continue
        series = []
        for count in TAG_COUNTS:
            if count == REFERENCE_TAGS:
                series.append(flat(result))
                continue
            print(f"line benchmark: {result['baud']} baud, {count} tags, {count_scans[count]} "
                  "scans", flush=True)
            series.append(flat(measure(args.build, work, result["baud"], tag_sets.tag_set(count),
                                       count_scans[count], f"{result['baud']}_{count}")))
        result["tag_count_series"] = series
    if args.wine:
        tag_file = os.path.join(work, f"tags_wine_{REFERENCE_TAGS}.csv")
        tag_sets.write_tags(tag_file, tag_sets.tag_set(REFERENCE_TAGS))
        with wine_scan.WineScan(args.wine, work) as wine:
            for result in results:
                if result["baud"] not in WINE_BAUDS:
                    continue
                print(f"line benchmark: Torvane.dll under Wine, {result['baud']} baud", flush=True)
                for reply_end in ("frame", "silence"):
                    with line_rig.Rig(args.build, work, result["baud"],
                                      f"wine_{reply_end}_{result['baud']}") as rig:
                        times, failed = scan_times(wine.scan(
                            rig, tag_file, 3 if args.quick else 5, reply_end))
                    result[f"wine_{reply_end}_scan_ms"] = statistics.median(times)
                    result["failed_reads"][f"wine_{reply_end}"] = failed

    path = os.path.join(args.out, "results.json")
    with open(path, "w") as f:
        json.dump(results, f, indent=1)
    print(f"line benchmark: wrote {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

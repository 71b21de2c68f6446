"""Writes docs/performance.md and docs/performance.png from the figures of one scripts/bench
run: results.json (line benchmark) and micro.json (torvane-bench, Google Benchmark JSON)."""

import argparse
import json
import os
import platform
import subprocess
import sys
import time

import reading

TARGET_CACHE_NS = 1000.0
TARGET_POLL_NS = 20000.0
TARGET_DEMOTED_RATIO = 1.1


def ms(value):
    return f"{value:.1f}"


def ratio(value):
    return f"{value:.2f}"


def spread(s):
    return f"{s['p25']:.1f}–{s['p75']:.1f} (min {s['min']:.1f}, max {s['max']:.1f})"


def line_tables(results):
    out = ["| baud | tags | requests / scan | bytes / scan | Torvane scan, median | spread "
           "(p25–p75) | frame reply end, median | spread (p25–p75) | per-tag master | "
           "same-blocks master | wire limit | described floor | overhead / transaction |",
           "|---:|---:|---:|---:|---:|---|---:|---|---:|---:|---:|---:|---:|"]
    for r in results:
        out.append(f"| {r['baud']} | {r['tags']} | {r['requests_per_scan']} | "
                   f"{r['bytes_per_scan']:.0f} | {ms(r['torvane_scan_ms'])} | "
                   f"{spread(r['torvane_spread_ms'])} | {ms(r['frame_scan_ms'])} | "
                   f"{spread(r['frame_spread_ms'])} | {ms(r['per_tag_scan_ms'])} | "
                   f"{ms(r['same_blocks_scan_ms'])} | {ms(r['wire_limit_ms'])} | "
                   f"{ms(r['floor_ms'])} | {r['overhead_ms_per_transaction']:.2f} |")
    out += ["", "Ratios of Torvane's scan time (silence: the default; frame: `ReplyEnd=frame`):",
            "",
            "| baud | silence / per-tag master | silence / same-blocks master | silence / wire "
            "limit | silence / described floor | frame / per-tag master | frame / same-blocks "
            "master | frame / wire limit | frame requests as silence |",
            "|---:|---:|---:|---:|---:|---:|---:|---:|---|"]
    for r in results:
        q = r["ratios"]
        out.append(f"| {r['baud']} | {ratio(q['per_tag'])} | {ratio(q['same_blocks'])} | "
                   f"{ratio(q['wire_limit'])} | {ratio(q['floor'])} | "
                   f"{ratio(r['frame_over_per_tag'])} | {ratio(r['frame_over_same_blocks'])} | "
                   f"{ratio(r['frame_scan_ms'] / r['wire_limit_ms'])} | "
                   f"{'yes' if r['frame_same_requests'] else 'NO'} |")
    wine = [r for r in results if "wine_frame_scan_ms" in r]
    if wine:
        out += ["", "`Torvane.dll` (win32 build) through `torvane-scan.exe` under Wine, same rig "
                "and tags, 5 scans:", "",
                "| baud | frame reply end | silence reply end | native frame | "
                "same-blocks master |", "|---:|---:|---:|---:|---:|"]
        for r in wine:
            out.append(f"| {r['baud']} | {ms(r['wine_frame_scan_ms'])} | "
                       f"{ms(r['wine_silence_scan_ms'])} | {ms(r['frame_scan_ms'])} | "
                       f"{ms(r['same_blocks_scan_ms'])} |")
    out += ["", "Per transaction, from the line log (start of the next request of the same scan "
            "minus the start of this one, less this exchange's floor), and the device's "
            "turnaround (reply start minus request end):", "",
            "| baud | beyond the floor, median | p25–p75 | max | device turnaround, median "
            "| max |",
            "|---:|---:|---|---:|---:|---:|"]
    for r in results:
        o, t = r["log_overhead_ms_per_transaction"], r["device_turnaround_spread_ms"]
        out.append(f"| {r['baud']} | {o['median']:.2f} | {o['p25']:.2f}–{o['p75']:.2f} | "
                   f"{o['max']:.2f} | {t['median']:.2f} | {t['max']:.2f} |")
    out += ["", "Silence on the line before each request (end of the previous reply to the next "
            "request's first start bit), ms, min / median:", "",
            "| baud | silence reply end | frame reply end | same-blocks master |",
            "|---:|---:|---:|---:|"]
    for r in results:
        q = r["silence_before_request_ms"]
        out.append(f"| {r['baud']} | " + " | ".join(
            f"{q[k]['min']:.2f} / {q[k]['median']:.2f}" for k in ("torvane", "frame", "same_blocks"))
            + " |")
    return out


def series_table(series):
    out = ["| tags | requests / scan | Torvane | frame reply end | per-tag master | same-blocks "
           "master | wire limit | described floor | Torvane / per-tag | frame / per-tag |",
           "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for s in series:
        out.append(f"| {s['tags']} | {s['requests_per_scan']} | {ms(s['torvane_scan_ms'])} | "
                   f"{ms(s['frame_scan_ms'])} | {ms(s['per_tag_scan_ms'])} | "
                   f"{ms(s['same_blocks_scan_ms'])} | {ms(s['wire_limit_ms'])} | "
                   f"{ms(s['floor_ms'])} | {ratio(s['torvane_scan_ms'] / s['per_tag_scan_ms'])} | "
                   f"{ratio(s['frame_over_per_tag'])} |")
    return out


def plot(series, baud, png):
    data = png + ".dat"
    with open(data, "w") as f:
        f.write("# tags torvane per_tag same_blocks wire floor frame\n")
        for s in series:
            f.write(f"{s['tags']} {s['torvane_scan_ms']} {s['per_tag_scan_ms']} "
                    f"{s['same_blocks_scan_ms']} {s['wire_limit_ms']} {s['floor_ms']} "
                    f"{s['frame_scan_ms']}\n")
    script = f"""
set terminal pngcairo size 900,560 font ',10'
set output '{png}'
set title 'Scan time against tag count, {baud} baud 8N1 (median of the scans)'
set xlabel 'tags read per scan'
set ylabel 'scan time (ms)'
set logscale xy
set xrange [8:650]
set xtics (10, 30, 112, 500)
set grid
set key top left box opaque
plot '{data}' using 1:2 with linespoints lw 2 pt 7 lc rgb '#c0392b' \
         title 'Torvane (host scan loop)', \
     '' using 1:7 with linespoints lw 2 pt 11 lc rgb '#8e44ad' \
         title 'Torvane, ReplyEnd=frame', \
     '' using 1:6 with lines dt 2 lw 2 lc rgb '#e67e22' \
         title 'described-timing floor of Torvane''s requests', \
     '' using 1:3 with linespoints lw 2 pt 5 lc rgb '#2471a3' \
         title 'libmodbus master, one request per tag', \
     '' using 1:4 with linespoints lw 2 pt 9 lc rgb '#17a589' \
         title 'libmodbus master, Torvane''s block requests', \
     '' using 1:5 with lines dt 3 lw 2 lc rgb '#404040' \
         title 'wire limit of Torvane''s requests'
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)
    os.remove(data)


def demotion_section(r):
    """The silent-station figures of demotion_bench.py, when the run has them."""
    if "demoted_scan_ms" not in r:
        return []
    d = r["demotion"]
    verdict = "met" if d["demoted_over_live_only"] <= TARGET_DEMOTED_RATIO else "**not met**"
    return [
        f"## A silent station on a shared line ({r['baud']} baud)",
        "",
        f"{d['stations']} stations on one line paced by `torvane-line`, Debian's pymodbus "
        f"serving all but station {d['silent_station']}, which never answers; "
        f"{d['tags_per_station']} tags in one block per station, response time-out "
        f"{d['timeout_ms']} ms. Steady scan: the median over the scans after the first (which "
        "demotes the silent station). Times in ms.",
        "",
        "| run | scan, median | spread (p25–p75) |",
        "|---|---:|---|",
        f"| the {d['stations'] - 1} live stations alone | {ms(r['live_only_scan_ms'])} | "
        f"{spread(d['live_only_spread_ms'])} |",
        f"| all {d['stations']}, `DemoteAfter` {d['demote_after']}, `DemoteForMs` "
        f"{d['demote_for_ms']} | {ms(r['demoted_scan_ms'])} | {spread(d['demoted_spread_ms'])} |",
        f"| all {d['stations']}, demotion off (the default) | {ms(r['undemoted_scan_ms'])} | "
        f"{spread(d['undemoted_spread_ms'])} |",
        "",
        f"With demotion the steady scan is {ratio(d['demoted_over_live_only'])} × the live "
        f"stations' scan (target ≤ {TARGET_DEMOTED_RATIO}: {verdict}); the mean over the same "
        f"scans, with the probe every {d['demote_for_ms']} ms and its time-out, is "
        f"{ms(d['demoted_mean_ms'])}, and the first scan, which demotes the station after "
        f"{d['demote_after']} time-outs, took {ms(d['demoted_first_scan_ms'])}. Without "
        f"demotion every tag of the silent block waits for the time-out in "
        f"{d['timeout_ms'] // 10 + 1} queue polls of 10 ms: the live scan plus "
        f"{d['tags_per_station']} of them gives {ms(d['described_undemoted_ms'])} as "
        f"described, against {ms(r['undemoted_scan_ms'])} measured: after each time-out the "
        "module listens up to one more time-out for a late answer before the next request "
        "(mend 11), so a dead tag costs up to two.",
        "",
    ]


def micro_rows(micro):
    """(benchmark, figure, target) rows of the micro benchmarks."""
    rows = []
    for b in micro.get("benchmarks", []):
        name, cpu, unit = b["name"], b["cpu_time"], b.get("time_unit", "ns")
        cpu_ns = cpu * {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[unit]
        if name.startswith("BM_Crc16/"):
            size = int(name.split("/")[1])
            rows.append((name, f"{cpu_ns / size:.1f} ns per byte ({cpu_ns:.0f} ns per call)", ""))
        elif name == "BM_FetchHit":
            rows.append((name, f"{cpu_ns:.0f} ns per fetch", ""))
        elif name.startswith("BM_ReadTagFromCache/"):
            verdict = "met" if cpu_ns < TARGET_CACHE_NS else "NOT met"
            rows.append((name, f"{cpu_ns:.0f} ns per ReadTag", f"< 1 µs: {verdict}"))
        elif name == "BM_ReadTagDemoted":
            rows.append((name, f"{cpu_ns:.0f} ns per ReadTag refused for a demoted station",
                         ""))
        elif name.startswith("BM_ReadTagPollFakeCommApi/"):
            rows.append((name, f"{cpu_ns / 1000:.1f} µs per ReadTag with its poll, with the "
                         "fake's call log and byte schedule", ""))
        elif name.startswith("BM_ReadTagPoll"):
            verdict = "met" if cpu_ns < TARGET_POLL_NS else "NOT met"
            rows.append((name, f"{cpu_ns / 1000:.1f} µs per ReadTag with its poll",
                         f"< 20 µs: {verdict}"))
        elif name.startswith("BM_MemoryPerAddress"):
            rows.append((name.split("/")[0], f"{b['bytes_per_address']:.0f} bytes per address",
                         ""))
        elif name.startswith("BM_PosixSleep10"):
            rows.append(("BM_PosixSleep10", f"Sleep(10) returns {b['late_us']:.0f} µs late "
                         "(median, real time)", ""))
        elif name.startswith("BM_PosixEmptyChunkRead"):
            rows.append(("BM_PosixEmptyChunkRead", f"an empty 30 ms chunk read ends "
                         f"{b['late_us']:.0f} µs late (median, real time)", ""))
        elif name.startswith("BM_PosixFullChunkRead"):
            rows.append(("BM_PosixFullChunkRead", f"{b['real_time']:.0f} {unit} for a chunk read "
                         "whose 10 bytes are queued (real time)", ""))
        elif name.startswith("BM_AddAddress/") and "/10000" in name:
            rows.append((name, f"{cpu_ns / 10000:.0f} ns per registration", ""))
    return rows


def posix_lateness(micro):
    """Median lateness (µs) of the comm layer's Sleep(10) and empty chunk read, if measured."""
    late = {}
    for b in micro.get("benchmarks", []):
        for key, prefix in (("sleep", "BM_PosixSleep10"), ("read", "BM_PosixEmptyChunkRead")):
            if b["name"].startswith(prefix) and "late_us" in b:
                late[key] = b["late_us"]
    return late


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--results", required=True)
    parser.add_argument("--micro", required=True)
    parser.add_argument("--docs", required=True, help="docs folder of the repository")
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    with open(args.results) as f:
        results = json.load(f)
    with open(args.micro) as f:
        micro = json.load(f)

    series = results[0]["tag_count_series"]
    png = os.path.join(args.docs, "performance.png")
    plot(series, results[0]["baud"], png)

    context = micro.get("context", {})
    lines = [
        "# Performance",
        "",
        "Generated by `scripts/bench`" + (" --quick" if args.quick else "") +
        f" on {time.strftime('%Y-%m-%d %H:%M')}: {context.get('num_cpus', '?')} CPUs, "
        f"Linux {platform.release()}, load average {os.getloadavg()[0]:.1f} at the end. "
        "Release build; the line figures are the median over the scans named below. "
        + ("The rig (`torvane-line`, `torvane-sim`) ran under SCHED_FIFO so that its own "
           "wake-up delays stay small; the programs under test ran at normal priority."
           if results[0].get("rig_realtime") else
           "The rig ran at normal priority (no real-time scheduling allowed here), so its own "
           "wake-up delays are part of the figures."),
        "",
        "## Line benchmark",
        "",
        "`torvane-scan` (the host tool: it loads `libtorvane.so` and reads every tag once per "
        "scan, after the registration scan) and `torvane-mbmaster` (a plain libmodbus 3.1 "
        "master) each talk through `torvane-line`, paced at the baud rate with 8N1 "
        "characters, to `torvane-sim`. The tag set is `bench/reference_tags.csv` "
        f"({results[0]['tags']} tags, station 1), {results[0]['scans']} scans per figure. Times "
        "in ms.",
        "",
        "- *per-tag master*: one request per tag, as simple hosts and scripts poll;",
        "- *same-blocks master*: exactly the block requests Torvane sent (from the line log);",
        "- *wire limit*: Torvane's request and reply bytes at the character time, plus the "
        "3.5-character silence after every frame, no device turnaround;",
        "- *described floor*: for every request, the wire time plus what the receive loop must "
        "wait by its description (10 ms queue polls until the first byte, 10 ms before each "
        "chunk read, a chunk read that waits for its 10 bytes or 30 ms, and the final empty "
        "read), with the device's own turnaround of that exchange;",
        "- *overhead / transaction*: the median over the scans of (Torvane's scan time − "
        "that scan's described floor) / requests.",
        "",
        *line_tables(results),
        "",
        "## Scan time against tag count",
        "",
        "10 and 30 tags are an even spread over the reference set, 500 tags the reference set "
        "plus 388 further registers and bits inside the simulator's map.",
        "",
        *[line for r in results if "tag_count_series" in r
          for line in [f"{r['baud']} baud:", "", *series_table(r["tag_count_series"]), ""]],
        "![Scan time against tag count](performance.png)",
        "",
        *demotion_section(results[0]),
        "## Micro benchmarks (`torvane-bench`, CPU time)",
        "",
        "`BM_ReadTagPoll*` run ReadTag on a lean fake line (`bench/bench_line.h`: a virtual "
        "clock and a device that answers at once, no call log), so the figure is the module's "
        "own CPU time for one read with its poll; `BM_ReadTagPollFakeCommApi` runs the same on "
        "the test suite's `FakeCommApi`, whose call log and byte schedule come on top. "
        "`/N` is the number of registers the poll reads (`BM_ReadTagPollFloats/15`: the "
        "reference set's 15 floats, 31 registers). Every exchange of these reads is also "
        "counted in its station's line health (the diagnostics interface's counters).",
        "",
        "| benchmark | figure | target |",
        "|---|---|---|",
        *[f"| `{n}` | {fig} | {t} |" for n, fig, t in micro_rows(micro)],
        "",
        "## Reading",
        "",
        *reading.paragraphs(results, micro_rows(micro), posix_lateness(micro)),
        "",
    ]
    with open(os.path.join(args.docs, "performance.md"), "w") as f:
        f.write("\n".join(lines))
    print(f"report: wrote {os.path.join(args.docs, 'performance.md')} and {png}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""The fault campaign: a station that injects one random (seeded) fault into every exchange
(tests/integration/host/campaign_slave.py) behind torvane-line at 9600 baud, four blocks of four
holding registers whose replies have the same size, response time-out 100 ms. torvane-scan reads
them with each reply end, natively and (with --wine) Torvane.dll under Wine, at least 500
exchanges per run, and a libmodbus master (torvane-mbmaster) the same blocks as the peer figure;
every value delivered OK is checked against the station, and each wrong one is put down to the
faults of its exchange and the one before it. Then writes: torvane-scan run again and again,
each time three writes (functions 6, 16 and 5) and a scan of the blocks, every confirmed write
checked against what the station took. Adds the counts to the 9600-baud object of
results.json as fault_campaign."""

import json
import os
import subprocess
import sys

import line_rig
import tag_sets
from campaign_log import count_writes, fault_pairs, read_log, write_requests, wrong_tag
from line_bench import bench_arguments, counted_scans, torvane_scan_command
from wine_scan import WineScan

BAUD = 9600
TIMEOUT_MS = 100
BLOCKS = (0, 60, 120, 180)  # 0-based first registers, four each
HOST_TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                          "integration", "host")
SLAVE = os.path.join(HOST_TESTS, "campaign_slave.py")
sys.path.insert(0, HOST_TESTS)


def tags():
    return [(f"r{first + n + 1}", "1", f"4x{first + n + 1}", "ushort")
            for first in BLOCKS for n in range(4)]


def count(lines, counts):
    """Adds reads, reads delivered OK, and those with a wrong value (the station holds
    1000 + a) to counts."""
    for line in counted_scans(lines):
        for tag in line["tags"]:
            counts["reads"] += 1
            if not tag["ok"]:
                continue
            counts["delivered"] += 1
            counts["wrong"] += wrong_tag(tag)


def native_scan(build, rig, tag_file, scans, reply_end, *options):
    """torvane-scan's JSON lines and its trace; exit code 1 (the last scan failed reads) is
    expected here."""
    out = subprocess.run(
        torvane_scan_command(build, rig, tag_file, scans, "--reply-end", reply_end, "--trace",
                             *options, timeout_ms=TIMEOUT_MS),
        capture_output=True, text=True, timeout=900)
    if out.returncode not in (0, 1):
        raise line_rig.RigError(f"torvane-scan exited with {out.returncode}: {out.stderr}")
    return [json.loads(line) for line in out.stdout.splitlines() if line.startswith("{")], \
        out.stderr


def master_scan(build, rig, request_file, scans):
    """The libmodbus master on the same blocks: requests, replies taken, with a wrong value."""
    out = subprocess.run(
        [os.path.join(build, "torvane-mbmaster"), "--device", rig.link_a, "--baud", str(BAUD),
         "--requests", request_file, "--scans", str(scans), "--timeout-ms", str(TIMEOUT_MS),
         "--expect-offset", "1000"], check=True, capture_output=True, text=True, timeout=900)
    lines = [json.loads(line) for line in out.stdout.splitlines() if line.startswith("{")]
    reads = sum(line["requests"] for line in lines)
    return {"reads": reads, "delivered": reads - sum(line["failed"] for line in lines),
            "wrong": sum(line["wrong"] for line in lines)}


def run(build, work, name, scan):
    """What scan(rig, station_log) gives on a fresh rig whose station draws the same faults."""
    log = os.path.join(work, f"{name}.station.log")
    if os.path.exists(log):
        os.remove(log)
    slave = lambda link: ["/usr/bin/python3", SLAVE, "--port", link, "--baud", str(BAUD),
                          "--seed", "27", "--log", log]
    with line_rig.Rig(build, work, BAUD, name, slave=slave) as rig:
        return scan(rig, log)


def new_counts():
    return {"reads": 0, "delivered": 0, "wrong": 0, "wrong_by_faults": {}}


def read_campaign(scan, scans):
    """The reads-only run: scan(rig, scans) gives torvane-scan's JSON lines and trace."""
    def measure(rig, log):
        counts = new_counts()
        lines, trace = scan(rig, scans)
        count(lines, counts)
        fault_pairs(read_log(log), trace, counts["wrong_by_faults"])
        return counts
    return measure


def write_campaign(scan, runs):
    """`runs` runs of torvane-scan, each three writes and one scan: scan(rig, options) gives the
    JSON lines and trace of one."""
    def measure(rig, log):
        counts = dict(new_counts(), writes=0, confirmed=0, false=0)
        seen = 0
        for n in range(runs):
            writes = write_requests(n)
            options = [arg for text, _ in writes for arg in ("-w", text)]
            lines, trace = scan(rig, options)
            entries = read_log(log)
            count(lines, counts)
            fault_pairs(entries[seen:], trace, counts["wrong_by_faults"])
            count_writes(writes, lines, entries[seen:], counts)
            seen = len(entries)
        return counts
    return measure


def report(name, r):
    text = f"fault campaign: {name}: {r['wrong']} wrong of {r['delivered']} delivered, " \
           f"{r['reads']} reads"
    if "writes" in r:
        text += f"; {r['confirmed']} of {r['writes']} writes confirmed, {r['false']} falsely"
    print(text)
    for pair, n in sorted(r.get("wrong_by_faults", {}).items(), key=lambda item: -item[1]):
        print(f"    {n:4d}  {pair}")


def main():
    args, work = bench_arguments(__doc__, "campaign", wine=True)
    scans = 130 if args.quick else 250  # four exchanges a scan: 520 or 1000
    runs = 60 if args.quick else 120  # three writes and four reads or more a run
    tag_file = os.path.join(work, "campaign.csv")
    tag_sets.write_tags(tag_file, tags())
    results = {}
    for reply_end in ("silence", "frame"):
        print(f"fault campaign: {reply_end} reply end, native, {scans} scans", flush=True)
        native = lambda rig, n, *options: native_scan(args.build, rig, tag_file, n, reply_end,
                                                      *options)
        results[f"native_{reply_end}"] = run(args.build, work, f"campaign_{reply_end}",
                                             read_campaign(native, scans))
        print(f"fault campaign: {reply_end} reply end, native, {runs} runs with writes",
              flush=True)
        results[f"native_{reply_end}_writes"] = run(
            args.build, work, f"campaign_{reply_end}_writes",
            write_campaign(lambda rig, options: native(rig, 1, *options), runs))
    request_file = os.path.join(work, "campaign_requests.txt")
    with open(request_file, "w") as f:
        f.write("".join(f"3 {first} 4\n" for first in BLOCKS))
    print(f"fault campaign: libmodbus master, {scans} scans", flush=True)
    results["libmodbus"] = run(args.build, work, "campaign_libmodbus",
                               lambda rig, _: master_scan(args.build, rig, request_file, scans))
    if args.wine:
        with WineScan(args.wine, work) as wine:
            for reply_end in ("silence", "frame"):
                print(f"fault campaign: {reply_end} reply end, Torvane.dll under Wine",
                      flush=True)
                def dll(rig, n, *options):
                    lines = wine.scan(rig, tag_file, n, reply_end, "--trace", *options,
                                      timeout_ms=TIMEOUT_MS)
                    return lines, wine.stderr
                results[f"wine_{reply_end}"] = run(args.build, work,
                                                   f"campaign_wine_{reply_end}",
                                                   read_campaign(dll, scans))
                results[f"wine_{reply_end}_writes"] = run(
                    args.build, work, f"campaign_wine_{reply_end}_writes",
                    write_campaign(lambda rig, options: dll(rig, 1, *options), runs))
    for name, r in results.items():
        report(name, r)
    path = os.path.join(args.out, "results.json")
    with open(path) as f:
        everything = json.load(f)
    next(r for r in everything if r["baud"] == BAUD)["fault_campaign"] = results
    with open(path, "w") as f:
        json.dump(everything, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""The fault campaign: a station that injects one random (seeded) fault into every exchange
(tests/integration/host/campaign_slave.py) behind torvane-line at 9600 baud, four blocks of four
holding registers whose replies have the same size, response time-out 100 ms. torvane-scan reads
them with each reply end, natively and (with --wine) Torvane.dll under Wine, at least 500
exchanges per run, and a libmodbus master (torvane-mbmaster) the same blocks as the peer figure;
every value delivered OK is checked against the station. Adds the counts to the 9600-baud
object of results.json as fault_campaign."""

import json
import os
import subprocess
import sys

import line_rig
import tag_sets
from line_bench import bench_arguments, counted_scans, torvane_scan_command
from wine_scan import WineScan

BAUD = 9600
TIMEOUT_MS = 100
BLOCKS = (0, 60, 120, 180)  # 0-based first registers, four each
SLAVE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "integration",
                     "host", "campaign_slave.py")


def tags():
    return [(f"r{first + n + 1}", "1", f"4x{first + n + 1}", "ushort")
            for first in BLOCKS for n in range(4)]


def count(lines):
    """Reads, reads delivered OK, and those with a wrong value (the station holds 1000 + a)."""
    reads = good = wrong = 0
    for line in counted_scans(lines):
        for tag in line["tags"]:
            reads += 1
            if not tag["ok"]:
                continue
            good += 1
            if tag["value"] != 1000 + int(tag["address"][2:].split(",")[0]) - 1:
                wrong += 1
    return {"reads": reads, "delivered": good, "wrong": wrong}


def native_scan(build, rig, tag_file, scans, reply_end):
    """torvane-scan's JSON lines; exit code 1 (the last scan failed reads) is expected here."""
    out = subprocess.run(
        torvane_scan_command(build, rig, tag_file, scans, "--reply-end", reply_end,
                             timeout_ms=TIMEOUT_MS),
        capture_output=True, text=True, timeout=900)
    if out.returncode not in (0, 1):
        raise line_rig.RigError(f"torvane-scan exited with {out.returncode}: {out.stderr}")
    return [json.loads(line) for line in out.stdout.splitlines() if line.startswith("{")]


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
    """What scan(rig) gives on a fresh rig whose station draws the same faults."""
    slave = lambda link: ["/usr/bin/python3", SLAVE, "--port", link, "--baud", str(BAUD),
                          "--seed", "27"]
    with line_rig.Rig(build, work, BAUD, name, slave=slave) as rig:
        return scan(rig)


def main():
    args, work = bench_arguments(__doc__, "campaign", wine=True)
    scans = 130 if args.quick else 250  # four exchanges a scan: 520 or 1000
    tag_file = os.path.join(work, "campaign.csv")
    tag_sets.write_tags(tag_file, tags())
    results = {}
    for reply_end in ("silence", "frame"):
        print(f"fault campaign: {reply_end} reply end, native, {scans} scans", flush=True)
        results[f"native_{reply_end}"] = run(
            args.build, work, f"campaign_{reply_end}",
            lambda rig: count(native_scan(args.build, rig, tag_file, scans, reply_end)))
    request_file = os.path.join(work, "campaign_requests.txt")
    with open(request_file, "w") as f:
        f.write("".join(f"3 {first} 4\n" for first in BLOCKS))
    print(f"fault campaign: libmodbus master, {scans} scans", flush=True)
    results["libmodbus"] = run(args.build, work, "campaign_libmodbus",
                               lambda rig: master_scan(args.build, rig, request_file, scans))
    if args.wine:
        with WineScan(args.wine, work) as wine:
            for reply_end in ("silence", "frame"):
                print(f"fault campaign: {reply_end} reply end, Torvane.dll under Wine",
                      flush=True)
                results[f"wine_{reply_end}"] = run(
                    args.build, work, f"campaign_wine_{reply_end}",
                    lambda rig: count(wine.scan(rig, tag_file, scans, reply_end,
                                                timeout_ms=TIMEOUT_MS)))
    for name, r in results.items():
        print(f"fault campaign: {name}: {r['wrong']} wrong of {r['delivered']} delivered, "
              f"{r['reads']} reads")
    path = os.path.join(args.out, "results.json")
    with open(path) as f:
        everything = json.load(f)
    next(r for r in everything if r["baud"] == BAUD)["fault_campaign"] = results
    with open(path, "w") as f:
        json.dump(everything, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())

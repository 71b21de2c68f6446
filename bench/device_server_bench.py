"""The device server benchmark: the reference tag set at 9600 baud, torvane-scan (libtorvane.so)
on the paced line reached directly and through ser2net 4 in front of it (raw TCP and
telnet(rfc2217), with and without ser2net's chardelay), both reply ends; with --wine the same
through torvane-scan.exe and Torvane.dll under Wine. Adds its figures to the 9600-baud object
of results.json (or writes one)."""

import json
import os
import socket
import subprocess
import sys
import time

import line_rig
import tag_sets
import wine_scan
from line_bench import bench_arguments, quantiles, results_at_baud, scan_times, torvane_scan_command

BAUD = 9600
# How each path reaches the line: None directly, else ser2net (telnet, its default chardelay,
# Nagle's algorithm on its socket).
PATHS = {"direct": None, "tcp": (False, False, False), "rfc2217": (True, False, False),
         "tcp_chardelay": (False, True, False), "rfc2217_chardelay": (True, True, False),
         "tcp_nagle": (False, False, True)}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Gateway:
    """ser2net bridging 127.0.0.1:port to the rig's end A, up once it listens."""

    def __init__(self, work, device, telnet, chardelay, nagle):
        self.port = free_port()
        # Without nodelay, the gateway holds each byte after the first of a reply until the
        # first is acknowledged, which Wine's sockets delay by 40 ms.
        accepter = (("telnet(rfc2217),tcp" if telnet else "tcp") + ("" if nagle else "(nodelay)")
                    + f",127.0.0.1,{self.port}")
        self.config = os.path.join(work, f"ser2net-{self.port}.yaml")
        with open(self.config, "w") as f:
            f.write(f"connection: &bridge\n  accepter: {accepter}\n"
                    f"  connector: serialdev,{device},{BAUD}n81,local\n"
                    # Forward each byte as it comes instead of waiting for a pause of up to
                    # 20 ms (ser2net's default): the module sees the line's own timing.
                    + ("" if chardelay else "  options:\n    chardelay: false\n"))
        self.url = ("rfc2217" if telnet else "tcp") + f"://127.0.0.1:{self.port}"

    def __enter__(self):
        self.proc = subprocess.Popen(["ser2net", "-n", "-c", self.config],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Seen in /proc: a probe connection would take ser2net's one connection for a while.
        wanted = "0100007F:%04X" % self.port
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            with open("/proc/net/tcp") as table:
                if any(f[1] == wanted and f[3] == "0A"
                       for f in (line.split() for line in table.readlines()[1:])):
                    return self
            time.sleep(0.05)
        self.proc.kill()
        raise line_rig.RigError("ser2net did not listen")

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait(10)
        return False


def native_scan(build, rig, tag_file, scans, reply_end, port):
    command = torvane_scan_command(build, rig, tag_file, scans, "--reply-end", reply_end)
    command[1] = port
    out = subprocess.run(command, capture_output=True, text=True, timeout=600)
    if out.returncode not in (0, 1):
        raise line_rig.RigError(f"exit {out.returncode}: {out.stderr[-500:]}")
    return [json.loads(line) for line in out.stdout.splitlines() if line.startswith("{")]


def scan(build, work, tag_file, scans, path, reply_end, wine=None):
    """Scan times and failed reads, natively or through the DLL under `wine`."""
    with line_rig.Rig(build, work, BAUD, f"{path}_{reply_end}") as rig:
        run = (lambda port: wine.scan(rig, tag_file, scans, reply_end, port=port)) if wine else (
            lambda port: native_scan(build, rig, tag_file, scans, reply_end, port))
        if PATHS[path] is None:
            lines = run("COM5" if wine else rig.link_a)
        else:
            with Gateway(work, rig.link_a, *PATHS[path]) as gateway:
                lines = run(gateway.url)
    times, failed = scan_times(lines)
    if len(times) != scans:
        raise line_rig.RigError(f"{path} {reply_end}: {len(times)} of {scans} scans")
    return times, failed


def measure(build, work, tag_file, scans, wine=None):
    """The figures of every path and reply end, each path's also over the direct line's."""
    figures = {}
    for reply_end in ("silence", "frame"):
        for path in PATHS:
            print(f"device server benchmark: {path}, {reply_end} reply end, {scans} scans"
                  + (" (Torvane.dll under Wine)" if wine else ""), flush=True)
            times, failed = scan(build, work, tag_file, scans, path, reply_end, wine)
            figures[f"{path}_{reply_end}"] = dict(quantiles(times), failed_reads=failed)
        direct = figures[f"direct_{reply_end}"]["median"]
        for path in list(PATHS)[1:]:
            figures[f"{path}_{reply_end}"]["over_direct"] = (
                figures[f"{path}_{reply_end}"]["median"] / direct)
    return figures


def main():
    args, work = bench_arguments(__doc__, "device_server", wine=True)
    scans = 5 if args.quick else 20
    tag_file = os.path.join(work, "reference.csv")
    tag_sets.write_tags(tag_file, tag_sets.read_tags(tag_sets.REFERENCE))
    figures = measure(args.build, work, tag_file, scans)
    if args.wine:
        with wine_scan.WineScan(args.wine, work) as wine:
            dll = measure(args.build, work, tag_file, scans, wine)
        figures.update({"wine_" + name: figure for name, figure in dll.items()})

    path = os.path.join(args.out, "results.json")
    results = []
    if os.path.exists(path):
        with open(path) as f:
            results = json.load(f)
    results_at_baud(results, BAUD)["device_server"] = figures
    with open(path, "w") as f:
        json.dump(results, f, indent=1)
    for name, figure in figures.items():
        print(f"  {name:28} {figure['median']:8.1f} ms  failed {figure['failed_reads']:3}"
              + (f"  x{figure['over_direct']:.3f}" if "over_direct" in figure else ""))
    print(f"device server benchmark: wrote {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""One thread per port: eight ports on ptys with torvane-sim, scanned at once from eight threads
(frame reply end), natively and with the win32 build through Torvane.dll under Wine. Runs the
scan of the reliability test RUNS times in one process and reports, per target, the runs that
failed and how the whole scan compares with its slowest port (1.00: the ports ran fully in
parallel). With TORVANE_SOAK_FULL=1 each run scans 100 open/scan/close cycles per port instead
of 3, which takes the start-up jitter of the threads out of the figure.

    bench/port_threads_bench.py --native build/native [--win32 build/win32] [--runs 100]
"""

import argparse
import os
import re
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIGURE = re.compile(r"threads: 8 ports, all ([\d.]+) ms, slowest port ([\d.]+) ms")


def run(argv, env):
    result = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=3600)
    ratios = [float(a) / float(s) for a, s in FIGURE.findall(result.stdout) if float(s) > 0]
    failed = len(re.findall(r"\[  FAILED  \] PortThreads\.", result.stdout))
    return result.returncode, ratios, failed


def report(target, runs, outcome):
    code, ratios, failed = outcome
    if not ratios:
        print("%-7s no figures (exit code %d)" % (target, code))
        return False
    print("%-7s %3d of %d runs, %d failed, exit code %d; all / slowest port: median %.2f, "
          "worst %.2f" % (target, len(ratios), runs, failed, code, statistics.median(ratios),
                          max(ratios)))
    return code == 0 and len(ratios) == runs


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--native", required=True, help="native build folder")
    parser.add_argument("--win32", help="win32 build folder (Torvane.dll under Wine)")
    parser.add_argument("--runs", type=int, default=100)
    args = parser.parse_args()
    test_args = ["--gtest_filter=*ScanEveryPortAtOnce", "--gtest_repeat=%d" % args.runs]
    env = dict(os.environ)
    env.pop("TORVANE_TRACE", None)
    ok = report("native", args.runs, run(
        [os.path.join(args.native, "tests", "reliability_port_threads_test")] + test_args, env))
    if args.win32:
        wine_env = dict(env, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
                        TORVANE_WINE_TIMEOUT="3000")
        ok = report("win32", args.runs, run(
            ["sh", os.path.join(ROOT, "tests", "reliability", "port_threads_wine.sh"),
             os.path.join(args.win32, "tests", "reliability_port_threads_wine_test.exe"),
             os.path.join(args.native, "torvane-sim"),
             os.path.join(ROOT, "build", "wineprefix")]
            + test_args, wine_env)) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())

"""The fault benchmark: the fault table of the reliability suite (faults injected on a paced
9600-baud line between the loaded module and torvane-sim or pymodbus) run with both reply
ends, and the longest call of each row in each. The frame reply end should never be slower
than the silence reply end; the figures go to the 9600-baud object of results.json as
fault_longest_ms and fault_frame_over_silence_ms (the worst row's difference, frame - silence)."""

import json
import os
import re
import subprocess
import sys

from line_bench import bench_arguments

BAUD = 9600
RUN = re.compile(r"^\[ RUN      \] Slaves/FaultLine\.\w+/(\w+)_(silence|frame)$")
ROW = re.compile(r"^(.{32}) +\d+ +\d+ +.* +(\d+) ms (right|WRONG)$")


def rows_by_run(output):
    """{(slave, reply end): {fault: longest ms}} from the test's printed tables."""
    runs = {}
    current = None
    for line in output.splitlines():
        started = RUN.match(line)
        if started:
            current = runs.setdefault(started.groups(), {})
            continue
        row = ROW.match(line)
        if row and current is not None:
            current[row.group(1).strip()] = int(row.group(2))
    return runs


def main():
    args, work = bench_arguments(__doc__, "fault")
    test = os.path.abspath(os.path.join(args.build, "tests", "reliability_fault_line_test"))
    print("fault benchmark: the fault table with both reply ends", flush=True)
    out = subprocess.run([test], capture_output=True, text=True, timeout=1800, cwd=work)
    with open(os.path.join(work, "fault_line_test.log"), "w") as f:
        f.write(out.stdout + out.stderr)
    if out.returncode != 0:
        print(f"fault benchmark: the fault table failed ({out.returncode}); see {work}",
              file=sys.stderr)
        return 1
    runs = rows_by_run(out.stdout)
    longest = {}
    worst = None
    for slave in sorted({slave for slave, _ in runs}):
        silence, frame = runs.get((slave, "silence"), {}), runs.get((slave, "frame"), {})
        longest[slave] = {fault: {"silence": silence.get(fault), "frame": frame.get(fault)}
                          for fault in silence}
        for fault, ms in frame.items():
            if fault in silence:
                excess = ms - silence[fault]
                worst = excess if worst is None else max(worst, excess)
    path = os.path.join(args.out, "results.json")
    with open(path) as f:
        results = json.load(f)
    at_baud = next(r for r in results if r["baud"] == BAUD)
    at_baud.update({"fault_longest_ms": longest, "fault_frame_over_silence_ms": worst})
    with open(path, "w") as f:
        json.dump(results, f, indent=1)
    print(f"fault benchmark: the frame reply end's longest call exceeds the silence reply "
          f"end's by at most {worst} ms over {sum(len(r) for r in longest.values())} rows; "
          f"wrote {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

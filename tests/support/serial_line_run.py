#!/usr/bin/python3
"""Runs a test program against a device on a real serial line: a pty pair made by socat.

    serial_line_run.py --com N [--wine PREFIX] [--device "CMD ... {device} ..."] [--timeout S]
                       -- PROGRAM ARGS

The program's end of the line is its COM<N>; the device command gets the other end in place of
"{device}" and must print a line starting with READY once it listens. The program sees
TORVANE_TEST_COM=N in its environment.

Native: TORVANE_COM<N> names the program's end. With --wine PREFIX: the program runs under Wine
in a copy of PREFIX whose HKLM\\Software\\Wine\\Ports maps COM<N> to the program's end; that copy's
wineserver is stopped afterwards. Everything started here is stopped by process id and the
temporary folder removed, also when the program overruns --timeout (default 100 s: below the
test's own time-out, so that this clean-up still runs). The exit code is the program's.
"""

import argparse
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time


def wait_for(predicate, seconds, what):
    end = time.monotonic() + seconds
    while not predicate():
        if time.monotonic() > end:
            raise RuntimeError("timed out waiting for " + what)
        time.sleep(0.02)


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def start_line(folder):
    port, device = os.path.join(folder, "port"), os.path.join(folder, "device")
    socat = subprocess.Popen(
        ["socat", "pty,raw,echo=0,link=" + port, "pty,raw,echo=0,link=" + device],
        stdin=subprocess.DEVNULL)
    wait_for(lambda: os.path.exists(port) and os.path.exists(device), 10, "socat")
    return socat, port, device


def start_device(command, device):
    args = [a.replace("{device}", device) for a in shlex.split(command)]
    process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
    line = process.stdout.readline()
    if not line.startswith("READY"):
        stop(process)
        raise RuntimeError("device did not start: " + " ".join(args))
    return process


def wine_env(folder):
    return dict(os.environ, WINEPREFIX=os.path.join(folder, "prefix"), WINEDEBUG="-all",
                WINEDLLOVERRIDES="mscoree,mshtml=")


def map_com_port(template, env, com, port):
    subprocess.run(["cp", "-a", template, env["WINEPREFIX"]], check=True)
    reg = env["WINEPREFIX"] + ".reg"
    with open(reg, "w") as f:
        f.write("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n")
        f.write('"COM%d"="%s"\n' % (com, port))
    subprocess.run(["wine", "regedit", reg], env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # The mapping takes effect at the next Wine start.
    subprocess.run(["wineserver", "-k"], env=env)
    subprocess.run(["wineserver", "-w"], env=env)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--com", type=int, required=True)
    parser.add_argument("--wine", metavar="PREFIX")
    parser.add_argument("--device")
    parser.add_argument("--timeout", type=float, default=100)
    parser.add_argument("program", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))  # clean up on a polite stop too
    program = args.program[1:] if args.program[:1] == ["--"] else args.program

    folder = tempfile.mkdtemp(prefix="torvane-line-")
    started = []
    env = wine_env(folder) if args.wine else dict(os.environ)
    try:
        socat, port, device = start_line(folder)
        started.append(socat)
        if args.device:
            started.append(start_device(args.device, device))
        if args.wine:
            map_com_port(args.wine, env, args.com, port)
            command = ["wine"] + program
        else:
            env["TORVANE_COM%d" % args.com] = port
            command = program
        env["TORVANE_TEST_COM"] = str(args.com)
        try:
            return subprocess.run(command, env=env, timeout=args.timeout).returncode
        except subprocess.TimeoutExpired:
            print("%s overran %g s" % (program[0], args.timeout), file=sys.stderr)
            return 1
    finally:
        if args.wine and os.path.isdir(env["WINEPREFIX"]):
            subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
        for process in reversed(started):
            stop(process)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

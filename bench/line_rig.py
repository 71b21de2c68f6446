"""The simulated field of the line benchmark: torvane-line paces a virtual serial line at the
baud rate and logs its frames, torvane-sim answers on its far end. A Rig owns both processes
and stops them by their process ids. When the system allows it, both run under a real-time
scheduling class (chrt), so that the instrument's own wake-up delays stay out of the figures;
the programs under test run at normal priority, as a host does."""

import functools
import os
import select
import signal
import subprocess
import time


class RigError(Exception):
    pass


def _read_banner(proc, keys, timeout_s=10.0):
    """Reads stdout lines 'KEY PATH' until every key is seen; returns {key: path}."""
    found = {}
    deadline = time.monotonic() + timeout_s
    buffer = b""
    fd = proc.stdout.fileno()
    while len(found) < len(keys):
        left = deadline - time.monotonic()
        if left <= 0 or proc.poll() is not None:
            raise RigError(f"{proc.args[0]} did not start (saw {found})")
        ready, _, _ = select.select([fd], [], [], left)
        if not ready:
            continue
        chunk = os.read(fd, 4096)
        if not chunk:
            continue
        buffer += chunk
        while b"\n" in buffer:
            line, buffer = buffer.split(b"\n", 1)
            parts = line.decode().split(None, 1)
            if len(parts) == 2 and parts[0] in keys:
                found[parts[0]] = parts[1].strip()
    return found


@functools.lru_cache(maxsize=None)
def realtime_prefix():
    """["chrt", "-f", "10"] when real-time scheduling is allowed here, else []."""
    try:
        subprocess.run(["chrt", "-f", "10", "true"], check=True, capture_output=True)
        return ("chrt", "-f", "10")
    except (OSError, subprocess.CalledProcessError):
        return ()


def _stop(proc):
    if proc is None or proc.poll() is not None:
        return
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


PYMODBUS_SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                               "support", "pymodbus_server.py")


class Rig:
    """torvane-line between end A (the master's) and end B (torvane-sim's, given sim_args, or
    with pymodbus_stations "1,2,3" Debian's pymodbus serving those stations, or with slave a
    function of end B's path giving the argv of a slave that prints READY)."""

    def __init__(self, build_dir, work_dir, baud, name, pymodbus_stations=None, slave=None,
                 sim_args=()):
        self.build_dir = build_dir
        self.sim_args = list(sim_args)
        self.baud = baud
        self.pymodbus_stations = pymodbus_stations
        self.slave = slave
        self.log_path = os.path.join(work_dir, f"{name}.log")
        self.link_a = os.path.join(work_dir, f"{name}.a")
        self.link_b = os.path.join(work_dir, f"{name}.b")
        self.line = None
        self.sim = None

    def __enter__(self):
        try:
            self.line = subprocess.Popen(
                [*realtime_prefix(), os.path.join(self.build_dir, "torvane-line"),
                 "--baud", str(self.baud), "--format", "8N1", "--link-a", self.link_a,
                 "--link-b", self.link_b, "--log", self.log_path],
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            _read_banner(self.line, {"a", "b"})
            if self.slave:
                slave = self.slave(self.link_b)
            elif self.pymodbus_stations:
                slave = ["/usr/bin/python3", PYMODBUS_SERVER, "--port", self.link_b, "--baud",
                         str(self.baud), "--stations", self.pymodbus_stations]
            else:
                slave = [os.path.join(self.build_dir, "torvane-sim"), "--device", self.link_b,
                         "--baud", str(self.baud), "--quiet", *self.sim_args]
            self.sim = subprocess.Popen([*realtime_prefix(), *slave], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL)
            ready = self.pymodbus_stations or self.slave
            _read_banner(self.sim, {"READY"} if ready else {"device"})
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        time.sleep(0.05)  # the line logs a frame once 3.5 quiet characters have passed
        _stop(self.sim)
        _stop(self.line)
        for proc in (self.sim, self.line):
            if proc is not None and proc.stdout is not None:
                proc.stdout.close()
        return False

    def frames(self):
        """The logged frames in time order: (µs of the first start bit, 'A>B'|'B>A', bytes)."""
        frames = []
        with open(self.log_path) as log:
            for line in log:
                fields = line.split()
                if len(fields) < 3:
                    continue
                data = bytes(int(h, 16) for h in fields[3:])
                frames.append((int(fields[0]), fields[1], data))
        frames.sort(key=lambda f: f[0])
        return frames


def exchanges(frames):
    """Pairs each request (A>B) with the reply frames (B>A) that follow it before the next
    request: [(start µs, request bytes, reply bytes, reply start µs or None)]."""
    result = []
    for start, direction, data in frames:
        if direction == "A>B":
            result.append([start, data, b"", None])
        elif result:
            if result[-1][3] is None:
                result[-1][3] = start
            result[-1][2] += data
    return [tuple(e) for e in result]


def decode_read_request(request):
    """(function, first address, quantity) of an 8-byte read request."""
    if len(request) != 8 or request[1] not in (1, 2, 3, 4):
        raise RigError(f"not a read request: {request.hex()}")
    return request[1], request[2] << 8 | request[3], request[4] << 8 | request[5]

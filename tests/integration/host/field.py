"""The processes around torvane-scan in the end-to-end tests: pty pairs, slaves, the paced
line, and torvane-scan itself, natively or under Wine. Everything runs under one temporary
folder and is stopped by process id."""

import os
import signal
import socket
import subprocess
import tempfile
import termios
import time
import tty

PYTHON = "/usr/bin/python3"  # Debian's own, which has pymodbus
READY_SECONDS = 15


def crc16(data):
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def frame(*data):
    """The bytes of an RTU frame with its CRC (low byte first)."""
    crc = crc16(data)
    return bytes(data) + bytes([crc & 0xFF, crc >> 8])


def open_raw_line(path, baud):
    """A slave's end of a serial line: the descriptor, raw and without echo, and the line's
    character time and inter-frame silence in seconds."""
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    attrs = termios.tcgetattr(fd)
    attrs[3] &= ~termios.ECHO
    termios.tcsetattr(fd, termios.TCSANOW, attrs)
    char_s = 10.0 / baud
    return fd, char_s, 3.5 * char_s if baud <= 19200 else 0.00175


def hex_bytes(data, upper=True):
    return " ".join(("%02X" if upper else "%02x") % b for b in data)


def read_request(station, function, first, quantity):
    return frame(station, function, first >> 8, first & 0xFF, quantity >> 8, quantity & 0xFF)


def free_tcp_port():
    """A loopback TCP port that nothing listens on now."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    """Whether something listens on 127.0.0.1:port, seen in /proc without connecting to it."""
    wanted = "0100007F:%04X" % port
    with open("/proc/net/tcp") as table:
        return any(fields[1] == wanted and fields[3] == "0A"
                   for fields in (line.split() for line in table.readlines()[1:]))


def line_command(control, command):
    """Sends one fault command to a torvane-line's control socket; returns its reply."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.connect(control)
        s.sendall(command.encode() + b"\n")
        return s.makefile().readline().strip()


class Target:
    """How torvane-scan runs: natively on a device path, or its .exe under Wine on COM5."""

    def __init__(self, kind, scan, root, base_prefix=None, dll=None, wine_prefix_tool=None):
        self.kind = kind
        self.scan = scan
        self.root = root
        self.master = os.path.join(root, "master")  # the scan's end of every line
        self.env = dict(os.environ)
        self.env.pop("TORVANE_TRACE", None)
        if kind == "win32":
            self.prefix = os.path.join(root, "prefix")
            self.env.update(WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
            self.make_prefix(self.prefix, base_prefix, wine_prefix_tool,
                             ["--register", dll, "--port", "COM5=" + self.master])
            self.env["WINEPREFIX"] = self.prefix

    def make_prefix(self, prefix, base_prefix, tool, options):
        """A Wine prefix made by host/wine-prefix, with its wineserver kept up for the run."""
        env = dict(self.env, TORVANE_BASE_PREFIX=base_prefix)
        subprocess.run([tool, prefix] + options, env=env, check=True, stdout=subprocess.DEVNULL)
        env["WINEPREFIX"] = prefix
        quiet = dict(env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-p"], check=True, **quiet)
        # The first start brings up Wine's own services, which live on with the server: they
        # must not inherit the pipes of a scan whose output is read to the end.
        subprocess.run(["wine", self.scan, "--help"], check=True, **quiet)

    @property
    def port(self):
        return "COM5" if self.kind == "win32" else self.master

    def path(self, unix_path):
        """A file name as the scan sees it."""
        if self.kind == "win32":
            return "Z:" + unix_path.replace("/", "\\")
        return unix_path

    def command(self, args, scan=None):
        scan = scan or self.scan
        return (["wine", scan] if self.kind == "win32" else [scan]) + list(args)

    def run(self, args, env=None, prefix=None, scan=None, timeout=120):
        """Runs torvane-scan (or the copy at scan) with args; stdout and stderr as text."""
        run_env = dict(self.env, **(env or {}))
        if prefix is not None:
            run_env["WINEPREFIX"] = prefix
        result = subprocess.run(self.command(args, scan), env=run_env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=timeout)
        result.stdout = result.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
        result.stderr = result.stderr.decode("utf-8", "replace").replace("\r\n", "\n")
        return result

    def stop_wineserver(self, prefix):
        subprocess.run(["wineserver", "-k"], env=dict(self.env, WINEPREFIX=prefix),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def close(self):
        if self.kind == "win32":
            self.stop_wineserver(self.prefix)


_REALTIME = None


def realtime_prefix():
    """chrt -f 10 where the system allows it (as root), else nothing: slaves and the paced line
    then keep their timing on a machine that is loaded with other work. They only wait on their
    file descriptors and the clock, so they take little of the processor."""
    global _REALTIME
    if _REALTIME is None:
        try:
            ok = subprocess.run(["chrt", "-f", "10", "true"], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL).returncode == 0
        except OSError:
            ok = False
        _REALTIME = ["chrt", "-f", "10"] if ok else []
    return _REALTIME


class Field:
    """The far side of the scan's line for one test; stop() ends its processes, and its files
    stay in the run's folder until the end."""

    def __init__(self, target, tools):
        self.target = target
        self.tools = tools
        self.dir = tempfile.mkdtemp(prefix="field-", dir=target.root)
        self.far = os.path.join(self.dir, "far")
        self.processes = []

    def _start(self, argv, ready, name):
        out_path = os.path.join(self.dir, name + ".out")
        with open(out_path, "wb") as out:
            process = subprocess.Popen(realtime_prefix() + argv, stdout=out,
                                       stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        self.processes.append(process)
        deadline = time.monotonic() + READY_SECONDS
        while time.monotonic() < deadline:
            if ready():
                return process
            if process.poll() is not None:
                break
            time.sleep(0.02)
        raise RuntimeError(f"{name} did not get ready: {argv}")

    def _printed(self, name, prefix):
        def ready():
            with open(os.path.join(self.dir, name + ".out"), "rb") as out:
                return any(line.startswith(prefix) for line in out.read().splitlines())
        return ready

    def pty_pair(self):
        """Two linked ptys: the scan's end and self.far (socat)."""
        argv = ["socat", "pty,rawer,link=" + self.target.master, "pty,rawer,link=" + self.far]
        self._start(argv, lambda: os.path.exists(self.target.master) and os.path.exists(self.far),
                    "socat")

    def line(self, baud, log, control=None, options=()):
        """torvane-line between the scan's end (A) and self.far (B), logging frames, with its
        fault commands on the socket control if given and further options."""
        argv = [self.tools["line"], "--baud", str(baud), "--link-a", self.target.master,
                "--link-b", self.far, "--log", log] + (["--control", control] if control else [])
        argv += list(options)
        self._start(argv, self._printed("line", b"b "), "line")

    def pymodbus(self, stations="1", baud=9600, tcp=None):
        """pymodbus on self.far, or serving RTU frames on 127.0.0.1:tcp."""
        where = ["--tcp", str(tcp)] if tcp else ["--port", self.far, "--baud", str(baud)]
        argv = [PYTHON, self.tools["pymodbus"], "--stations", stations] + where
        self._start(argv, self._printed("pymodbus", b"READY"), "pymodbus")

    def ser2net(self, port, telnet=False):
        """ser2net 4 bridging 127.0.0.1:port (raw, or telnet with RFC 2217) to the scan's end of
        the line; returns its process once it listens."""
        accepter = ("telnet(rfc2217),tcp" if telnet else "tcp") + ",127.0.0.1,%d" % port
        config = os.path.join(self.dir, "ser2net-%d.yaml" % port)
        with open(config, "w") as out:
            # A new client takes over from one that ser2net has not finished closing.
            out.write("connection: &bridge\n  accepter: %s\n"
                      "  connector: serialdev,%s,9600n81,local\n"
                      "  options:\n    kickolduser: true\n" % (accepter, self.target.master))
        argv = ["ser2net", "-n", "-c", config, "-P", config + ".pid"]
        return self._start(argv, lambda: listening(port), "ser2net")

    def kill(self, process):
        """Kills one of the field's processes (SIGKILL), as a gateway that loses power."""
        process.kill()
        process.wait(5)

    def bus(self, *options):
        """bus_slave.py on self.far: stations that frame requests by a t3.5 timer."""
        argv = [PYTHON, os.path.join(os.path.dirname(os.path.abspath(__file__)), "bus_slave.py"),
                "--port", self.far] + list(options)
        self._start(argv, self._printed("bus", b"READY"), "bus")

    def sim(self, *options, device=None):
        """torvane-sim on its own pty linked as the scan's end, or on device."""
        where = ["--device", device] if device else ["--link", self.target.master]
        argv = [self.tools["sim"], "--quiet"] + where + list(options)
        return self._start(argv, self._printed("sim", b"device " if device else b"pty "), "sim")

    def end(self, process):
        """Stops one of the field's processes (SIGTERM) and waits for it."""
        process.send_signal(signal.SIGTERM)
        process.wait(5)

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        for link in (self.target.master, self.far):
            if os.path.lexists(link):
                os.unlink(link)

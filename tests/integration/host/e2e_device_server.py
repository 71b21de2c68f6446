"""torvane-scan through serial device servers: ser2net 4 (raw and telnet(rfc2217)) bridging a
line to pymodbus, pymodbus' own RTU-framed TCP server, and small loopback peers for the faults
(a reply split over segments, a refused connection, a name that does not resolve, a server that
accepts and never answers). Loopback addresses only."""

import datetime
import json
import os
import signal
import socket
import struct
import subprocess
import threading
import time

from e2e_support import INIT_FAILED, READ_FAILED, FieldTest, Run, json_objects
from field import frame, free_tcp_port

HANG_SECONDS = 30
TAGS = {"4x1": 0x4000, "4x14": 65535, "3x11": 0x1234, "0x1": 1, "4x21:float": 1.5}


def started(scan):
    """When a scan started, from its "time" (UTC, milliseconds)."""
    return datetime.datetime.strptime(scan["time"], "%Y-%m-%dT%H:%M:%S.%fZ").replace(
        tzinfo=datetime.timezone.utc)


class LoopbackPeer:
    """A TCP server on 127.0.0.1 run by a thread, one connection after another:
    `answer(request)` gives the segments of the reply (None: never answer); after them the
    connection ends when `end` says how: "close", "reset" or "half-close"."""

    def __init__(self, answer, end=None):
        self.answer = answer
        self.end = end
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            with connection:
                while True:
                    request = connection.recv(256)
                    if not request:
                        break
                    for segment in self.answer(request) or []:
                        connection.sendall(segment)
                        time.sleep(0.005)
                    if self.end == "reset":
                        connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                              struct.pack("ii", 1, 0))
                    if self.end == "half-close":
                        connection.shutdown(socket.SHUT_WR)
                        connection.recv(256)  # until the client closes
                    if self.end:
                        break

    def close(self):
        self.listener.close()
        self.thread.join(5)


def changed_line_format(request):
    """An RFC 2217 server that answers every line setting with another value: 115200 baud,
    7 data bits, even parity, 2 stop bits."""
    changed = {1: struct.pack(">I", 115200), 2: b"\x07", 3: b"\x03", 4: b"\x02"}
    answers = []
    for part in request.split(b"\xff\xfa\x2c")[1:]:
        command = part[0]
        if command in changed:
            answers.append(b"\xff\xfa\x2c" + bytes([command + 100]) + changed[command] +
                           b"\xff\xf0")
    return [b"".join(answers)] if answers else None


class TcpDeviceServer(FieldTest):
    def net_scan(self, url, *args, env=None):
        return Run.target.run([url] + list(args), env=env)

    def assert_tags(self, url, *extra):
        """Scans until one reads every tag: a reply that a loaded machine delays past the
        module's 40 ms of silence fails its tags, as on a local line, but no tag is ever OK with
        a wrong value."""
        scans = self.start_scan(url, "-b", "9600", "-P", "none", *extra, *TAGS)
        good = self.wait_for_scan(scans, lambda s: s["failed"] == 0, "a scan of every tag")
        self.assert_values(good, TAGS)
        self.stop_scan(scans)
        for scan in scans["objects"]:
            for tag in scan.get("tags", []) if "scan" in scan else []:
                if tag.get("ok") and tag["value"] is not None:
                    self.assertEqual(tag["value"], TAGS[tag["name"]], tag)

    def write_until_confirmed(self, url, *args):
        """Writes (and reads back) until every write is confirmed, for the same reason."""
        deadline = time.monotonic() + HANG_SECONDS
        while True:
            result = self.net_scan(url, "--json", *args)
            if result.returncode == 0 or time.monotonic() > deadline:
                break
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return result

    def test_ser2net_raw_and_rfc2217_read_and_write_in_both_reply_ends(self):
        self.need_sim_tools()
        self.field.line(9600, os.path.join(self.field.dir, "line.log"))
        self.field.pymodbus()
        for telnet, scheme in ((False, "tcp"), (True, "rfc2217")):
            port = free_tcp_port()
            gateway = self.field.ser2net(port, telnet=telnet)
            url = "%s://127.0.0.1:%d" % (scheme, port)
            for reply_end in ("silence", "frame"):
                with self.subTest(url=scheme, reply_end=reply_end):
                    self.assert_tags(url, "--reply-end", reply_end)
                    result = self.write_until_confirmed(
                        url, "-b", "9600", "-P", "none", "--reply-end", reply_end,
                        "--write", "4x41=65535", "--write", "4x42:short=-2", "4x41", "4x42:short")
                    self.assertEqual([o["status"] for o in json_objects(result, "write")],
                                     ["OK", "OK"])
                    self.assert_values(json_objects(result)[1], {"4x41": 65535, "4x42:short": -2})
            self.field.end(gateway)

    def test_rfc2217_sets_the_far_line_to_the_hosts_port_settings(self):
        self.field.pty_pair()
        self.field.pymodbus()
        port = free_tcp_port()
        self.field.ser2net(port, telnet=True)
        url = "rfc2217://127.0.0.1:%d" % port
        # A pty keeps PARENB cleared and CS8 set whatever is asked, but it keeps PARODD; that
        # the server took parity and size too shows in the scan's success, since the module
        # checks each of the server's answers.
        for baud, parity, flags in (("19200", "even", ["-parodd"]), ("4800", "odd", ["parodd"]),
                                    ("38400", "none", ["-parodd"])):
            with self.subTest(baud=baud, parity=parity):
                # Looked at while the scan holds the connection: ser2net closes the device
                # after it, and a pty that nobody holds open forgets its settings.
                scan = self.start_scan(url, "-b", baud, "-P", parity, "4x14")
                good = self.wait_for_scan(scan, lambda s: s["failed"] == 0, "a good scan")
                self.assert_values(good, {"4x14": 65535})
                stty = subprocess.run(["stty", "-a", "-F", self.field.target.master], check=True,
                                      stdout=subprocess.PIPE, text=True).stdout.split()
                self.stop_scan(scan)
                self.assertIn(baud, stty)
                for flag in flags:
                    self.assertIn(flag, stty)

    def test_pymodbus_rtu_framed_tcp_server(self):
        port = free_tcp_port()
        self.field.pymodbus(tcp=port)
        self.assert_tags("tcp://127.0.0.1:%d" % port)

    def test_torvane_sim_serves_rtu_over_tcp_to_one_client_after_another(self):
        self.need_sim_tools()
        port = free_tcp_port()
        self.field.sim("--fixed", "--tcp", str(port))
        for client in (1, 2):
            with self.subTest(client=client):
                result = self.net_scan("tcp://127.0.0.1:%d" % port, "--json", "-c", "1",
                                       "4x1", "4x11", "3x5")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assert_values(json_objects(result)[1], {"4x1": 0, "4x11": 10, "3x5": 1004})

    def test_a_reply_split_over_segments_reads_in_both_reply_ends(self):
        def answer(request):
            reply = frame(1, 3, 2, 0x12, 0x34)
            return [reply[:2], reply[2:5], reply[5:]]
        peer = LoopbackPeer(answer)
        self.addCleanup(peer.close)
        for reply_end in ("silence", "frame"):
            with self.subTest(reply_end=reply_end):
                result = self.net_scan("tcp://127.0.0.1:%d" % peer.port, "--json", "-c", "1",
                                       "--reply-end", reply_end, "4x1")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assert_values(json_objects(result)[1], {"4x1": 0x1234})

    def test_a_server_that_never_answers_is_a_time_out_of_the_station(self):
        peer = LoopbackPeer(lambda request: None)
        self.addCleanup(peer.close)
        result = self.net_scan("tcp://127.0.0.1:%d" % peer.port, "--json", "--stats", "-c", "1",
                               "-t", "200", "4x1")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(json_objects(result)[1]["tags"][0]["status"], READ_FAILED)
        station = json_objects(result, "stats")[0]["stats"][0]
        self.assertEqual((station["timeouts"], station["last_fault"]), (1, "timeout"))

    def test_a_connection_that_ends_in_an_exchange_is_a_lost_port_not_a_silent_station(self):
        def cut(request):
            return [frame(1, 3, 2, 0x12, 0x34)[:3]]
        for end in ("close", "reset", "half-close"):
            for answer in (lambda request: [], cut):
                peer = LoopbackPeer(answer, end)
                self.addCleanup(peer.close)
                for reply_end in ("silence", "frame"):
                    with self.subTest(end=end, cut=answer is cut, reply_end=reply_end):
                        result = self.net_scan("tcp://127.0.0.1:%d" % peer.port, "--json",
                                               "--stats", "-c", "2", "-i", "0", "-t", "300",
                                               "--reply-end", reply_end, "4x1")
                        self.assertEqual(result.returncode, 1, result.stderr)
                        reasons = {tag.get("reason") for scan in json_objects(result)[1:]
                                   for tag in scan["tags"]}
                        self.assertEqual(reasons, {"port lost"}, result.stdout)
                        station = json_objects(result, "stats")[0]["stats"]
                        self.assertFalse(station and station[0]["timeouts"], station)

    def test_each_failed_open_says_why(self):
        silent = LoopbackPeer(lambda request: None)
        self.addCleanup(silent.close)
        changing = LoopbackPeer(changed_line_format)
        self.addCleanup(changing.close)
        # url, what the trace says, what the message says
        cases = (("tcp://127.0.0.1:%d" % free_tcp_port(), "Connect \\S+: connection refused",
                  "connection refused"),
                 # the resolver may only time out where no name server answers
                 ("rfc2217://no-such-host.invalid:2217",
                  "Connect \\S+: (host not found|connect time-out)",
                  "host not found|connect time-out"),
                 ("rfc2217://127.0.0.1:%d" % silent.port, "Set line \\S+: no answer from the server",
                  "the device server never answered the RFC 2217 option negotiation"),
                 ("rfc2217://127.0.0.1:%d" % changing.port,
                  "Set line \\S+: the server refused the line format",
                  "the device server refused 9600 baud 8N1"))
        for url, traced, reason in cases:
            with self.subTest(url=url):
                started = time.monotonic()
                result = self.net_scan(url, "--trace", "-c", "1", "-b", "9600", "-P", "none",
                                       "4x1", env={"TORVANE_CONNECT_TIMEOUT_MS": "1000"})
                self.assertLess(time.monotonic() - started, HANG_SECONDS)
                self.assertEqual(result.returncode, 3, result.stderr)
                self.assertIn(INIT_FAILED, result.stderr)
                self.assertRegex(result.stderr, traced)
                # and the message says why, on both targets
                self.assertRegex(result.stderr, r"\(([^)]*: )?[^)]*(%s)[^)]*\)" % reason)
        # A silent server is waited for once, not once per line setting.
        silent_run = self.net_scan("rfc2217://127.0.0.1:%d" % silent.port, "--trace", "-c", "1",
                                   "-b", "19200", "4x1",
                                   env={"TORVANE_CONNECT_TIMEOUT_MS": "1000"})
        self.assertEqual(silent_run.stderr.count("no answer from the server"), 1,
                         silent_run.stderr)

    def test_a_killed_gateway_is_a_lost_port_and_reads_again_after_its_restart(self):
        self.field.pty_pair()
        self.field.pymodbus()
        port = free_tcp_port()
        gateway = self.field.ser2net(port)
        # Two time-outs in a row would demote the station, and its reasons would say so.
        scans = self.start_scan("tcp://127.0.0.1:%d" % port, "--trace", "--demote-after", "2",
                                "--demote-for", "100", "4x1")
        self.wait_for_scan(scans, lambda s: s["failed"] == 0, "a first good scan")
        killed = self.scan_count(scans)
        self.field.kill(gateway)
        # Its sockets are closed once it is reaped. The exchange in flight at the kill may
        # still end as a time-out (its request may have gone to a gateway that was dying),
        # so only the scans that started later count.
        gone = datetime.datetime.now(datetime.timezone.utc)
        self.wait_for_scan(scans, lambda s: s["failed"] == 1, "a scan that fails", since=killed)
        time.sleep(1.5)  # down for longer than the module's longest back-off
        down = self.scan_count(scans)
        gateway = self.field.ser2net(port)
        restarted = time.monotonic()
        good = self.wait_for_scan(scans, lambda s: s["failed"] == 0, "a good scan after restart")
        print("\n  reads again %.2f s after the restarted gateway listens"
              % (good["seen"] - restarted))
        stderr = self.stop_scan(scans)

        # While it was down every read failed as a lost port; after the restart a loaded
        # machine may still see a time-out or two before the first good read.
        later = [scan for scan in scans["objects"][killed:down]
                 if "scan" in scan and started(scan) > gone]
        self.assertTrue(later, "no scan while the gateway was down")
        reasons = {tag.get("reason") for scan in later for tag in scan["tags"] if not tag["ok"]}
        self.assertEqual(reasons, {"port lost"}, stderr[-5000:])
        self.assertNotIn("reopening", stderr)  # the module reconnected by itself

    def start_scan(self, url, *args):
        """A scan without end every 50 ms, its JSON objects collected as they come (each with
        the time it was seen)."""
        process = subprocess.Popen(
            Run.target.command([url, "--json", "-c", "0", "-i", "50"] + list(args)),
            env=Run.target.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: process.poll() is not None or (process.kill(), process.wait()))
        scans = {"process": process, "objects": [], "lock": threading.Lock(),
                 "done": threading.Event()}

        def collect():
            for line in process.stdout:
                if line.startswith("{"):
                    found = json.loads(line)
                    found["seen"] = time.monotonic()
                    with scans["lock"]:
                        scans["objects"].append(found)
            scans["done"].set()
        threading.Thread(target=collect, daemon=True).start()
        return scans

    def stop_scan(self, scans):
        """Ends the scan as Ctrl-C does; its standard error."""
        process = scans["process"]
        process.send_signal(signal.SIGINT)
        process.wait(HANG_SECONDS)
        scans["done"].wait(HANG_SECONDS)
        return process.stderr.read()

    def scan_count(self, scans):
        with scans["lock"]:
            return len(scans["objects"])

    def wait_for_scan(self, scans, wanted, what, since=None):
        """The first scan that is `wanted` after the first `since` (default: after this call);
        fails after HANG_SECONDS."""
        start = self.scan_count(scans) if since is None else since
        deadline = time.monotonic() + HANG_SECONDS
        while time.monotonic() < deadline:
            with scans["lock"]:
                for found in scans["objects"][start:]:
                    if "scan" in found and not found.get("registration") and wanted(found):
                        return found
            if scans["done"].is_set():
                break
            time.sleep(0.02)
        process = scans["process"]
        if process.poll() is None:
            process.kill()
        process.wait(HANG_SECONDS)
        with scans["lock"]:
            last = scans["objects"][-3:]
        self.fail("no %s within %d s (exit %s); last scans %s; %s"
                  % (what, HANG_SECONDS, process.returncode, last, process.stderr.read()[-3000:]))

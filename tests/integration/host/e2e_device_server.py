"""torvane-scan through serial device servers: ser2net 4 (raw and telnet(rfc2217)) bridging a
line to pymodbus, pymodbus' own RTU-framed TCP server, and small loopback peers for the faults
(a reply split over segments, a refused connection, a name that does not resolve, a server that
accepts and never answers). Loopback addresses only."""

import json
import os
import signal
import socket
import subprocess
import threading
import time

from e2e_support import INIT_FAILED, READ_FAILED, FieldTest, Run, json_objects
from field import frame, free_tcp_port, listening

HANG_SECONDS = 30
TAGS = {"4x1": 0x4000, "4x14": 65535, "3x11": 0x1234, "0x1": 1, "4x21:float": 1.5}


class LoopbackPeer:
    """A TCP server on 127.0.0.1 run by a thread, one connection after another:
    `answer(request)` gives the segments of the reply (None: never answer)."""

    def __init__(self, answer):
        self.answer = answer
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

    def close(self):
        self.listener.close()
        self.thread.join(5)


class TcpDeviceServer(FieldTest):
    def setUp(self):
        if Run.target.kind != "native":
            self.skipTest("network ports are built for the POSIX comm layer only")
        super().setUp()

    def net_scan(self, url, *args, env=None):
        return Run.target.run([url] + list(args), env=env)

    def assert_tags(self, url, *extra):
        result = self.net_scan(url, "--json", "-c", "2", "-i", "0", "-b", "9600", "-P", "none",
                               *extra, *TAGS)
        self.assertEqual(result.returncode, 0, result.stderr)
        for scan in json_objects(result)[1:]:
            self.assertEqual(scan["failed"], 0, scan)
            self.assert_values(scan, TAGS)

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
                    result = self.net_scan(url, "--json", "-b", "9600", "-P", "none",
                                           "--reply-end", reply_end, "--write", "4x41=65535",
                                           "--write", "4x42:short=-2", "4x41", "4x42:short")
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual([o["status"] for o in json_objects(result, "write")],
                                     ["OK", "OK"])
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
                result = self.net_scan(url, "--json", "-c", "1", "-b", baud, "-P", parity, "4x14")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assert_values(json_objects(result)[1], {"4x14": 65535})
                # ser2net leaves the device as the last client set it.
                stty = subprocess.run(["stty", "-a", "-F", self.field.target.master], check=True,
                                      stdout=subprocess.PIPE, text=True).stdout.split()
                self.assertIn(baud, stty)
                for flag in flags:
                    self.assertIn(flag, stty)

    def test_pymodbus_rtu_framed_tcp_server(self):
        port = free_tcp_port()
        self.field.pymodbus(tcp=port)
        self.assert_tags("tcp://127.0.0.1:%d" % port)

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

    def test_a_refused_connection_or_an_unknown_host_fails_the_open_with_its_reason(self):
        cases = (("tcp://127.0.0.1:%d" % free_tcp_port(), "connection refused"),
                 # the resolver may only time out where no name server answers
                 ("rfc2217://no-such-host.invalid:2217", "host not found|connect time-out"))
        for url, reason in cases:
            with self.subTest(url=url):
                started = time.monotonic()
                result = self.net_scan(url, "--trace", "-c", "1", "4x1",
                                       env={"TORVANE_CONNECT_TIMEOUT_MS": "1000"})
                self.assertLess(time.monotonic() - started, HANG_SECONDS)
                self.assertEqual(result.returncode, 3, result.stderr)
                self.assertIn(INIT_FAILED, result.stderr)
                self.assertRegex(result.stderr, r"Connect %s: (%s)" % (url, reason))

    def test_a_killed_gateway_is_a_lost_port_and_reads_again_after_its_restart(self):
        self.field.pty_pair()
        self.field.pymodbus()
        port = free_tcp_port()
        gateway = self.field.ser2net(port)
        # A single time-out would demote the station for a minute and keep it failing.
        scan = subprocess.Popen(
            Run.target.command(["tcp://127.0.0.1:%d" % port, "--json", "--stats", "--trace",
                                "-c", "0", "-i", "50", "-t", "300", "--demote-after", "1",
                                "--demote-for", "60000", "4x1"]),
            env=Run.target.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: scan.poll() is not None or (scan.kill(), scan.wait()))
        scans = self.read_scans(scan)

        self.wait_for_scan(scans, lambda s: s["failed"] == 0, "a first good scan")
        self.field.kill(gateway)
        self.wait_for_scan(scans, lambda s: s["failed"] == 1, "a scan that fails")
        gateway = self.field.ser2net(port)
        restarted = time.monotonic()
        self.assertTrue(listening(port))
        good = self.wait_for_scan(scans, lambda s: s["failed"] == 0, "a good scan after restart")
        print("\n  reads again %.2f s after the restarted gateway listens"
              % (good["seen"] - restarted))

        scan.send_signal(signal.SIGINT)
        scan.wait(HANG_SECONDS)
        scans["done"].wait(HANG_SECONDS)
        stderr = scan.stderr.read()
        self.assertRegex(stderr, r"Read Fault station 1: port lost")
        self.assertNotIn("time-out", stderr)
        stats = [s for s in scans["objects"] if "stats" in s]
        self.assertEqual(len(stats), 1, stderr)
        station = stats[0]["stats"][0]
        self.assertEqual((station["timeouts"], station["demotions"]), (0, 0), station)

    def read_scans(self, process):
        """Collects the JSON objects of a running scan (each with the time it was seen)."""
        scans = {"objects": [], "lock": threading.Lock(), "done": threading.Event()}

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

    def wait_for_scan(self, scans, wanted, what):
        """The first scan after this call that is `wanted`; fails after HANG_SECONDS."""
        with scans["lock"]:
            start = len(scans["objects"])
        deadline = time.monotonic() + HANG_SECONDS
        while time.monotonic() < deadline:
            with scans["lock"]:
                for found in scans["objects"][start:]:
                    if "scan" in found and not found.get("registration") and wanted(found):
                        return found
            time.sleep(0.02)
        self.fail("no %s within %d s" % (what, HANG_SECONDS))

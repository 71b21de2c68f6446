#!/usr/bin/python3
"""torvane-scan end to end: the real module (libtorvane.so, or Torvane.dll under Wine created by
ProgID) against Debian's pymodbus server and torvane-sim, on ptys and through torvane-line.

    e2e_test.py --target native|win32 --scan PATH --tools DIR --pymodbus PATH
                [--dll PATH --wine-prefix-tool PATH --base-prefix DIR] [unittest options]
"""

import argparse
import os
import re
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_arguments import Arguments  # noqa: E402,F401  (run with the tests below)
from e2e_commissioning import Commissioning  # noqa: E402,F401
from e2e_request_path import RequestPath  # noqa: E402,F401
from e2e_station_health import StationHealth  # noqa: E402,F401
from e2e_shared_bus import SharedBus  # noqa: E402,F401
from e2e_device_server import TcpDeviceServer  # noqa: E402,F401
from e2e_support import (READ_FAILED, WRITE_FAILED, FieldTest, Run, by_name,  # noqa: E402
                         end_run, json_objects, start_run)
from field import frame, hex_bytes, read_request  # noqa: E402

# The map of tests/support/pymodbus_server.py, as tags (numbers from 1) and their values.
PYMODBUS_TAGS = {
    "0x1": 1, "0x2": 0, "0x4": 1, "0x1,6": [1, 0, 0, 1, 0, 0],
    "1x1": 0, "1x2": 1, "1x1,4": [0, 1, 0, 1],
    "3x1": 0x3000, "3x11": 0x1234, "3x11:bcd": 1234, "3x12:short": -32767, "3x13:bcd": 0,
    "3x14:short": -1, "3x21:float": 1.5, "3x31:long": 0x12345678,
    "4x1": 0x4000, "4x11:bcd": 1234, "4x12:short": -32767, "4x14": 65535,
    "4x11,4:ushort": [0x1234, 0x8001, 0x12AB, 0xFFFF], "4x21:float": 1.5, "4x31:long": 0x12345678,
}


class PymodbusPeer(FieldTest):
    def setUp(self):
        super().setUp()
        self.field.pty_pair()
        self.field.pymodbus()

    def test_scan_of_all_areas_and_types_gives_the_server_values(self):
        for scan in self.live_scans(*PYMODBUS_TAGS, count=2):
            self.assertEqual(scan["failed"], 0, scan)
            self.assert_values(scan, PYMODBUS_TAGS)

    def test_writes_reach_the_server_and_read_back(self):
        writes = ["4x41:bcd=1234", "4x42:short=-2", "4x43:ushort=65000", "4x45:long=0x12345678",
                  "4x48:float=2.5", "0x41=1", "0x43=0"]
        args = [a for w in writes for a in ("--write", w)]
        result = self.scan("--json", "-c", "1", "4x41:bcd", "0x41", *args)
        self.assertEqual(result.returncode, 0, result.stderr)
        outcomes = json_objects(result, "write")
        self.assertEqual([(o["write"], o["status"]) for o in outcomes],
                         [(w.split("=")[0], "OK") for w in writes])
        self.assert_values(json_objects(result)[1], {"4x41:bcd": 1234, "0x41": 1})
        # A new process has no cache: these come from the server. The 32-bit write puts the
        # high word first, the read takes the low word first.
        expected = {"4x41": 0x1234, "4x41:bcd": 1234, "4x42:short": -2, "4x43": 65000,
                    "4x45": 0x1234, "4x46": 0x5678, "4x45:long": 0x56781234, "4x48": 0x4020,
                    "4x49": 0, "0x41": 1, "0x43": 0}
        self.assert_values(self.live_scans(*expected)[0], expected)

    def test_array_writes_are_one_confirmed_write_per_item(self):
        result = self.scan("--json", "-c", "1", "--write", "4x51,3=7,8,9", "--write", "0x51,2=1,1")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual([(o["write"], o["value"], o["ok"]) for o in json_objects(result, "write")],
                         [("4x51", 7, True), ("4x52", 8, True), ("4x53", 9, True),
                          ("0x51", 1, True), ("0x52", 1, True)])
        expected = {"4x51": 7, "4x52": 8, "4x53": 9, "0x51": 1, "0x52": 1}
        self.assert_values(self.live_scans(*expected)[0], expected)

    def test_failed_writes_report_the_write_failure(self):
        for args in (["--write", "4x200=1"], ["-a", "9", "-t", "200", "--write", "4x41=1"]):
            with self.subTest(args=args):
                result = self.scan(*args)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(": " + WRITE_FAILED, result.stdout)

    def test_unmapped_addresses_and_absent_stations_give_the_read_failure(self):
        scan = self.live_scans("-t", "200", "4x200", "3x101", "0x150", "1x150", "9/4x1", "4x2",
                               returncode=1)[0]
        self.assertEqual(scan["failed"], 5)
        for name, tag in by_name(scan).items():
            self.assertEqual(tag["status"], "OK" if name == "4x2" else READ_FAILED, tag)

    def test_line_settings_and_rs485_mode_open_and_read(self):
        for settings in (["--rs485"], ["-d", "7", "-s", "2", "-P", "odd"],
                         ["-b", "115200", "-P", "mark"], ["-b", "110", "-P", "space"]):
            with self.subTest(settings=settings):
                self.assert_values(self.live_scans(*settings, "4x11")[0], {"4x11": 0x1234})

    def test_trace_holds_the_four_labels_with_the_exact_frames(self):
        trace = os.path.join(self.field.dir, "trace.log")
        result = self.scan("-c", "1", "4x11", "--write", "4x51=7",
                           env={"TORVANE_TRACE": Run.target.path(trace)})
        self.assertEqual(result.returncode, 0, result.stderr)
        write = frame(1, 6, 0, 50, 0, 7)
        expected = [("Write Send", write), ("Write Receive", write),
                    ("Read Send", read_request(1, 3, 10, 1)),
                    ("Read Receive", frame(1, 3, 2, 0x12, 0x34))]
        line = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} COM\d+ (\w+ \w+) (\d+)((?: [0-9A-F]{2})*)$")
        with open(trace, encoding="ascii") as f:
            lines = f.read().splitlines()
        if self.reply_end:  # a set reply end is traced at the open
            self.assertRegex(lines[0], r" Open COM\d+ reply end %s \(TORVANE_REPLY_END\)$"
                             % self.reply_end)
            lines = lines[1:]
        found = [line.match(text).groups() for text in lines]
        self.assertEqual(found, [(label, str(len(data)), " " + hex_bytes(data))
                                 for label, data in expected])
        # --trace sends the same lines to standard error.
        result = self.scan("-c", "1", "4x11", "--trace")
        self.assertIn("Read Send 8 " + hex_bytes(read_request(1, 3, 10, 1)), result.stderr)
        self.assertIn("Read Receive 7 " + hex_bytes(frame(1, 3, 2, 0x12, 0x34)), result.stderr)


class SilentLine(FieldTest):
    def test_a_silent_line_gives_the_read_failure_after_the_time_out(self):
        self.field.pty_pair()  # nobody at the far end
        for timeout in (150, 600):
            with self.subTest(timeout=timeout):
                scan = self.live_scans("-t", str(timeout), "4x1", returncode=1)[0]
                self.assertEqual(scan["failed"], 1)
                self.assertEqual(scan["tags"][0]["status"], READ_FAILED)
                self.assertGreaterEqual(scan["duration_ms"], timeout)


class SimPeer(FieldTest):
    def setUp(self):
        super().setUp()
        self.need_sim_tools()

    def test_scan_of_all_areas_and_types_gives_the_fixed_map(self):
        self.field.sim("--fixed")
        # holding i = i, input register i = 1000 + i, coil i = i % 2, input i = (i / 2) % 2
        expected = {"0x1": 0, "0x2": 1, "0x1,4": [0, 1, 0, 1], "1x1": 0, "1x3": 1,
                    "1x1,6": [0, 0, 1, 1, 0, 0], "3x1": 1000, "3x2:short": 1001,
                    "3x21:long": (1021 << 16) | 1020, "3x5,3": [1004, 1005, 1006],
                    "4x11": 10, "4x12:short": 11, "4x17:bcd": 10, "4x21:long": (21 << 16) | 20,
                    "4x500": 499}
        scan = self.live_scans(*expected)[0]
        self.assert_values(scan, expected)
        # The same 32 bits as a float.
        self.assertEqual(self.live_scans("4x21:float")[0]["tags"][0]["status"], "OK")

    def test_writes_reach_the_sim_and_read_back(self):
        self.field.sim("--fixed")
        result = self.scan("--write", "4x3:short=-5", "--write", "0x2=0", "--write", "4x7:long=131073")
        self.assertEqual(result.returncode, 0, result.stderr)
        expected = {"4x3:short": -5, "0x2": 0, "4x7": 2, "4x8": 1}  # 0x00020001, high word first
        self.assert_values(self.live_scans(*expected)[0], expected)

    def test_unmapped_address_gives_the_read_failure(self):
        self.field.sim("--fixed", "--holding-regs", "0:100")
        scan = self.live_scans("4x101", "4x1", returncode=1)[0]  # apart, so not one block
        self.assertEqual([t["status"] for t in scan["tags"]], [READ_FAILED, "OK"])

    def test_range_past_the_last_register_is_asked_for_whole_and_refused(self):
        self.field.sim("--fixed", "--holding-regs", "0:65536")
        result = self.scan("--json", "-c", "1", "4x65530,10", "--trace")
        self.assertEqual(result.returncode, 1, result.stderr)  # a scan had a failed read
        self.assertIn("Read Send 8 " + hex_bytes(read_request(1, 3, 0xFFF9, 10)), result.stderr)
        self.assertIn("Read Receive 5 " + hex_bytes(frame(1, 0x83, 2)), result.stderr)
        tag = json_objects(result)[1]["tags"][0]
        self.assertEqual(tag["status"], READ_FAILED, tag)
        self.assertIsNone(tag["value"][0], tag)

    def test_moving_values_change_from_scan_to_scan(self):
        self.field.sim("--tick", "20")
        first, second = self.live_scans("-i", "150", "4x1", "4x5:long", count=2)
        for a, b in zip(first["tags"], second["tags"]):
            self.assertNotEqual(a["value"], b["value"], (a, b))

    def test_line_carries_one_request_per_block_per_scan_and_none_on_the_first(self):
        log = os.path.join(self.field.dir, "line.log")
        self.field.line(38400, log)
        self.field.sim("--fixed", "--baud", "38400", device=self.field.far)
        tags = ["4x1", "4x2", "4x3", "4x20", "0x1", "0x5", "3x1,4:short", "4x100",
                "4x31:long", "4x33:float"]
        registration, *scans = self.all_scans("-b", "38400", "-P", "none", *tags, count=3)
        # First reads of new addresses only register them: OK, nothing sent, no values shown.
        for tag in registration["tags"]:
            self.assertEqual((tag["value"], tag["registered"], tag["status"]), (None, True, "OK"))
        self.assertTrue(all(s["failed"] == 0 for s in scans), scans)
        blocks = [read_request(1, 3, 0, 3),    # 4x1..4x3
                  read_request(1, 3, 19, 1),   # 4x20 alone
                  read_request(1, 1, 0, 5),    # 0x1..0x5
                  read_request(1, 4, 0, 4),    # the array's own range
                  read_request(1, 3, 99, 1),   # 4x100 alone
                  read_request(1, 3, 30, 4)]   # 32-bit pairs at 30..32: one register more
        self.field.stop()  # the line writes its log through to the end
        with open(log) as f:
            requests = [line.split(" ", 3)[3] for line in f.read().splitlines()
                        if line.split(" ")[1] == "A>B"]
        self.assertEqual(requests, [hex_bytes(b, upper=False) for b in blocks] * 3)


class PymodbusPeerFrameEnd(PymodbusPeer):
    reply_end = "frame"


class SilentLineFrameEnd(SilentLine):
    reply_end = "frame"


class SimPeerFrameEnd(SimPeer):
    reply_end = "frame"


class Output(FieldTest):
    def setUp(self):
        super().setUp()
        self.field.pty_pair()
        self.field.pymodbus()

    def test_table_prints_a_block_per_scan_when_not_on_a_terminal(self):
        result = self.scan("-c", "2", "-i", "0", "4x11", "0x1,3")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn("\x1b", result.stdout)
        blocks = result.stdout.split("\n\n")
        self.assertTrue(blocks[0].startswith("registration scan: 2 tags registered"), blocks[0])
        for number, block in enumerate(blocks[:2], start=1):
            block = block.split("\n", 1)[1] if number == 1 else block
            lines = block.splitlines()
            self.assertRegex(lines[0], r"^scan %d  \S+  [0-9.]+ ms  0 failed$" % number)
            self.assertEqual(lines[1].split(), ["tag", "station", "address", "type", "value", "status"])
            self.assertEqual(lines[2].split(), ["4x11", "1", "4x11", "ushort", "4660", "OK"])
            self.assertEqual(lines[3].split(), ["0x1,3", "1", "0x1,3", "bit", "[1,", "0,", "0]", "OK"])

    def test_table_redraws_in_place_on_a_terminal(self):
        returncode, text = self.scan_on_terminal("-c", "3", "-i", "0", "4x11")
        self.assertEqual(returncode, 0)
        # Scans 2 and 3 go back over the three lines of the previous table and clear them.
        self.assertEqual(text.count("\x1b[3A\r\x1b[J"), 2, text)
        self.assertEqual(text.count("4x11  1        4x11     ushort  4660   OK"), 3, text)

    def test_interrupt_ends_the_scans_and_closes_cleanly(self):
        if Run.target.kind != "native":
            self.skipTest("a Unix signal to the process")
        process = subprocess.Popen(Run.target.command([Run.target.port, "--json", "-i", "50", "4x11"]),
                                   env=Run.target.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        for _ in range(3):  # the registration scan and two live ones
            self.assertTrue(process.stdout.readline().startswith(b'{"scan"'))
        process.send_signal(signal.SIGINT)
        self.assertEqual(process.wait(30), 0)
        # The summary, and no warning: the object was released.
        self.assertRegex(process.stderr.read().decode(),
                         r"^torvane-scan: stopping after the current exchange .*\n"
                         r"torvane-scan: stopped by SIGINT: \d+ scans, 0 failed reads, 0 failed writes, "
                         r"last scan 0 failed\n$")
        process.stdout.close()
        process.stderr.close()

    def test_tag_file_names_the_rows(self):
        tags = os.path.join(self.field.dir, "tags.csv")
        with open(tags, "w") as f:
            f.write('name,station,address,type\nspeed,1,4x11,bcd\n"pair, low first",,4x31,long\n')
        scan = self.live_scans("--tags", Run.target.path(tags), "0x1")[0]
        self.assertEqual([t["name"] for t in scan["tags"]], ["speed", "pair, low first", "0x1"])
        self.assertEqual([t["value"] for t in scan["tags"]], [1234, 0x12345678, 1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--target", choices=["native", "win32"], required=True)
    parser.add_argument("--scan", required=True)
    parser.add_argument("--tools", required=True, help="folder of torvane-sim and torvane-line")
    parser.add_argument("--pymodbus", required=True)
    parser.add_argument("--dll")
    parser.add_argument("--wine-prefix-tool")
    parser.add_argument("--base-prefix")
    config, rest = parser.parse_known_args()
    start_run(config)
    try:
        unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
    finally:
        end_run()


if __name__ == "__main__":
    main()

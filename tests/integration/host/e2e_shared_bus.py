"""torvane-scan on a multi-drop bus (bus_slave.py: stations that frame requests by a t3.5
silence timer and hear every byte): every request of both stations answered and apart by t3.5
in frame mode, no wrong value for a reply sent twice or a stray byte before a late reply in
either mode, and an echoing adapter with Echo on (natively and with the DLL under Wine)."""

import json
import os

from e2e_support import FieldTest, by_name, json_objects

T35_MS = 3.5 * 10 / 9600 * 1000


def values_of(station, address):
    """What the bus holds at the four registers from address (1-based)."""
    return [station * 1000 + address - 1 + i for i in range(4)]


class SharedBus(FieldTest):
    def start_bus(self, *options):
        self.field.pty_pair()
        self.log = os.path.join(self.field.dir, "bus.log")
        self.field.bus("--log", self.log, *options)

    def heard(self):
        with open(self.log) as log:
            return [json.loads(line) for line in log]

    def scans(self, *args, count=10):
        result = self.scan("--json", "-b", "9600", "-P", "none", "-t", "300", "-i", "0",
                           "-c", str(count), *args)
        return result, json_objects(result)[1:]

    def assert_right_or_failed(self, scans, tags, allowed_failures=0):
        failed = 0
        for scan in scans:
            for name, tag in by_name(scan).items():
                if tag["status"] != "OK":
                    failed += 1
                    continue
                station, address = tags[name]
                self.assertEqual(tag["value"], values_of(station, address), (name, scan["scan"]))
        self.assertLessEqual(failed, allowed_failures)

    def test_two_stations_in_turn_in_frame_mode(self):
        self.start_bus("--stations", "1,2")
        tags = {"4x1,4": (1, 1), "2/4x1,4": (2, 1), "4x50,4": (1, 50), "2/4x50,4": (2, 50)}
        result, scans = self.scans("--reply-end", "frame", *tags)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(scans), 10)
        self.assert_right_or_failed(scans, tags)
        heard = self.heard()
        self.assertEqual(len(heard), 40)
        self.assertTrue(all(h["answered"] for h in heard), heard)
        # The first request follows the open, not a frame.
        self.assertGreaterEqual(min(h["silence_ms"] for h in heard[1:]), T35_MS, heard)

    def test_duplicate_and_late_replies_give_no_wrong_value(self):
        tags = {"4x1,4": (1, 1), "4x50,4": (1, 50)}
        for fault in ("twice", "stray-late"):
            for reply_end in ("silence", "frame"):
                with self.subTest(fault=fault, reply_end=reply_end):
                    self.field.stop()
                    self.field = type(self.field)(self.field.target, self.field.tools)
                    self.addCleanup(self.field.stop)
                    self.start_bus("--fault", fault)
                    _, scans = self.scans("--reply-end", reply_end, *tags, count=6)
                    self.assertEqual(len(scans), 6)
                    # Every fifth request of stray-late fails; the values are never wrong.
                    self.assert_right_or_failed(scans, tags, allowed_failures=4)

    def test_echoing_adapter_with_echo_on(self):
        self.start_bus("--stations", "1,3", "--dead", "3", "--fault", "echo")
        tags = {"4x1,4": (1, 1), "4x50,4": (1, 50)}
        result, scans = self.scans("--echo", "on", "--reply-end", "frame",
                                   "--write", "3/4x7:ushort=9", "--write", "4x7:ushort=9",
                                   *tags, count=3)
        self.assertEqual(len(scans), 3, result.stderr)
        self.assert_right_or_failed(scans, tags)
        outcomes = dict((o["write"], o["status"]) for o in json_objects(result, "write"))
        self.assertNotEqual(outcomes["3/4x7:ushort"], "OK",
                            "a write to a dead device passed on its echo")
        self.assertEqual(outcomes["4x7:ushort"], "OK")

    def test_find_stations_keeps_stations_that_answer_after_its_first_wait(self):
        # Within -t 100, but after the shorter first wait of the search: station 3's answer
        # comes in the quiet before station 4's request, station 5 ends the range.
        self.start_bus("--stations", "1,3,5", "--slow", "3:75,5:75")
        for reply_end in ("silence", "frame"):
            with self.subTest(reply_end=reply_end):
                result = self.scan("--json", "-b", "9600", "-P", "none", "-t", "100",
                                   "--reply-end", reply_end, "--find-stations", "1:5")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(json_objects(result, "stations")[0]["stations"],
                                 [{"station": s, "exception": None} for s in (1, 3, 5)])

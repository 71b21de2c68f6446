"""torvane-scan --stats, --trace and --demote-after against pymodbus serving stations 1 and 2:
the module's counters per station read through its diagnostics interface (natively from
libtorvane.so, under Wine from Torvane.dll created by ProgID)."""

import re

from e2e_support import READ_FAILED, FieldTest, json_objects

COUNTERS = ("requests", "good_replies", "timeouts", "crc_errors", "malformed_replies",
            "other_station_replies", "exceptions", "failed_writes")


class StationHealth(FieldTest):
    def setUp(self):
        super().setUp()
        self.field.pty_pair()
        self.field.pymodbus(stations="1,2")

    def stats(self, *args, returncode=1):
        result = self.scan("--json", "--stats", "-i", "0", "-t", "200", *args)
        self.assertEqual(result.returncode, returncode, result.stderr)
        found = json_objects(result, "stats")
        self.assertEqual(len(found), 1, result.stdout)
        return {s["station"]: s for s in found[0]["stats"]}, result

    def assert_counters(self, station, **moved):
        for name in COUNTERS:
            self.assertEqual(station[name], moved.get(name, 0), (name, station))

    def test_stats_count_each_station_after_the_scans(self):
        stations, _ = self.stats("-c", "2", "4x11", "4x200", "2/4x11", "3/4x1")
        self.assertEqual(sorted(stations), [1, 2, 3])
        # Station 1: a good block and an unmapped one (exception 2) per scan.
        self.assert_counters(stations[1], requests=4, good_replies=2, exceptions=2)
        self.assertEqual(stations[1]["last_exception_code"], 2)
        self.assertEqual(stations[1]["last_fault"], "exception")
        self.assert_counters(stations[2], requests=2, good_replies=2)
        self.assertEqual(stations[2]["consecutive_failures"], 0)
        self.assertGreater(stations[2]["mean_response_ms"], 0)
        self.assertIsNotNone(stations[2]["ms_since_last_good"])
        # Station 3 is not there.
        self.assert_counters(stations[3], requests=2, timeouts=2)
        self.assertEqual(stations[3]["consecutive_failures"], 2)
        self.assertEqual(stations[3]["last_fault"], "timeout")
        self.assertIsNone(stations[3]["ms_since_last_good"])
        self.assertFalse(stations[3]["demoted"])

    def test_find_stations_lists_those_that_answer(self):
        result = self.scan("--find-stations", "1:4")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "station 1 answers\nstation 2 answers\n"
                                        "2 of 4 stations (1..4) answer\n")
        result = self.scan("--find-stations", "3:5", "--json")
        self.assertEqual(result.returncode, 1, result.stderr)  # none answers
        self.assertEqual(json_objects(result, "stations"),
                         [{"stations": [], "first": 3, "last": 5}])

    def test_stats_table_follows_the_last_scan(self):
        result = self.scan("--stats", "-c", "1", "-t", "200", "4x11", "3/4x1")
        self.assertEqual(result.returncode, 1, result.stderr)
        table = result.stdout.split("stations\n", 1)[1].splitlines()
        self.assertEqual(table[0].split()[:3], ["station", "requests", "good"])
        self.assertEqual(table[1].split()[:3], ["1", "1", "1"])
        self.assertEqual(table[2].split()[:4], ["3", "1", "0", "1"])
        self.assertEqual(table[3].split()[:2], ["station", "in"])
        self.assertIn("never", table[5])

    def test_demotion_costs_a_dead_block_one_time_out(self):
        dead = ["9/4x1", "9/4x2", "9/4x3", "9/4x4"]
        stations, _ = self.stats("-c", "1", *dead, "4x11")
        self.assert_counters(stations[9], requests=4, timeouts=4)  # four identical requests

        stations, result = self.stats("-c", "3", "--demote-after", "1", "--demote-for", "60000",
                                      *dead, "4x11")
        self.assert_counters(stations[9], requests=1, timeouts=1)
        self.assertTrue(stations[9]["demoted"])
        self.assertEqual(stations[9]["demotions"], 1)
        self.assertEqual(stations[9]["last_fault"], "demoted")
        # 3 scans of 4 polls: the first one timed out and demoted, the other 11 were refused.
        self.assertEqual(stations[9]["refused_while_demoted"], 11)
        self.assertEqual(stations[9]["failed_probes"], 0)
        self.assert_counters(stations[1], requests=3, good_replies=3)
        for scan in json_objects(result)[1:]:
            self.assertEqual([t["status"] for t in scan["tags"]], [READ_FAILED] * 4 + ["OK"])

    def test_trace_names_why_each_exchange_failed(self):
        result = self.scan("--trace", "-c", "1", "-t", "200", "4x200", "3/4x1")
        self.assertEqual(result.returncode, 1, result.stderr)
        stamp = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} COM\d+"
        self.assertRegex(result.stderr, stamp + r" Read Receive 5 01 83 02 C0 F1\n" + stamp +
                         r" Read Fault station 1: exception 2, illegal data address\n")
        self.assertRegex(result.stderr, r"Read Receive 0\n" + stamp +
                         r" Read Fault station 3: time-out\n")
        self.assertEqual(len(re.findall(" Fault ", result.stderr)), 2, result.stderr)

    def test_stats_are_redrawn_with_the_table_on_a_terminal(self):
        for columns in (100, 80, 33):
            with self.subTest(columns=columns):
                returncode, text = self.scan_on_terminal("--stats", "-c", "2", "-i", "0", "4x11",
                                                         columns=columns)
                self.assertEqual(returncode, 0)
                # Scan 2 goes back over every row of scan 1's table and the counters under it
                # (3 + 1 + 5 lines), also those that wrapped on a narrow terminal.
                first = text.split("registration scan", 1)[1].split("\n", 1)[1]
                first = first.split("\x1b[", 1)[0]
                lines = first.splitlines()
                self.assertEqual(len(lines), 9, text)
                rows = sum(max(1, -(-len(line) // columns)) for line in lines)
                self.assertEqual(text.count("\x1b[%dA\r\x1b[J" % rows), 1, text)
                self.assertEqual(text.count("stations\n"), 2, text)
                self.assertRegex(text, r"\n1 +2 +2 +0 ")  # after scan 2: two requests, both good
                if columns >= 80:
                    self.assertLessEqual(max(len(line) for line in lines), 80, first)

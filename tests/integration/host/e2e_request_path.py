"""torvane-scan --block-plan wire and --retries against torvane-sim with holes in its map and a
line that loses replies (natively libtorvane.so, under Wine Torvane.dll created by ProgID)."""

from e2e_support import READ_FAILED, FieldTest, json_objects

# 4x6 is a hole between registered tags; 4x13 is a hole that is itself registered.
HOLE_TAGS = ["4x%d" % a for a in range(1, 14) if a != 6]


class RequestPath(FieldTest):
    def scans(self, *args, count):
        result = self.scan("--json", "--stats", "-i", "0", "-t", "200", "-c", str(count), *args)
        found = json_objects(result)
        stats = json_objects(result, "stats")
        self.assertEqual(len(stats), 1, result.stdout)
        return found, stats[0]["stats"][0], result

    def test_wire_plan_reads_around_holes_from_the_first_scan_that_polls(self):
        self.field.sim("--fixed", "--holes", "5,12")
        found, station, result = self.scans("--block-plan", "wire", "--trace", "--plan",
                                            *HOLE_TAGS, count=5)
        for scan in found[1:]:  # the registration scan is the first
            values = [(t["status"], t["value"]) for t in scan["tags"]]
            expected = [("OK", int(tag[2:]) - 1) for tag in HOLE_TAGS[:-1]]
            self.assertEqual(values[:-1], expected, scan)
            self.assertEqual(values[-1][0], READ_FAILED, scan)
        self.assertEqual(station["last_exception_code"], 2)
        self.assertGreaterEqual(station["splits"], 2)
        self.assertIn("block 4x1,13 refused with exception 2: cut below 4x6", result.stderr)
        # --plan: what the module learned, read out of it, and when it is re-probed
        plan = json_objects(result, "plan")[0]["plan"]
        self.assertEqual([(c["station"], c["area"], c["scans"]) for c in plan], [(1, "4x", 5)])
        cuts = {lesson["at"]: lesson["probe_at"] for lesson in plan[0]["lessons"]}
        self.assertEqual(cuts.get(6), 21, plan)
        blocks = plan[0]["blocks"]
        self.assertFalse([b for b in blocks if b[0] < 6 < b[0] + b[1]], blocks)

    def test_retries_hide_lost_replies(self):
        self.field.sim("--fixed", "--drop-replies", "20", "--seed", "3")
        found, station, _ = self.scans("--retries", "2", "4x1", count=60)
        failed = sum(t["status"] == READ_FAILED for scan in found[1:] for t in scan["tags"])
        self.assertLessEqual(failed, 2)
        self.assertGreater(station["retries"], 3)

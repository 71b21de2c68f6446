"""torvane-scan as a commissioning engineer meets it: every value shown right, exit codes and
messages a script can use, and a run that stays responsive on a dead or vanishing line."""

import json
import os
import signal
import subprocess
import time

from e2e_support import (INIT_FAILED, READ_FAILED, WRITE_FAILED, FieldTest, Run, by_name,
                         json_objects)
from field import hex_bytes, line_command, read_request

# A device gone from under the port: Wine still opens the COM name, only its comm calls fail.
GONE = "(no such device|no serial device behind it)"
NATIVE_RATES = "110 300 600 1200 2400 4800 9600 19200 38400 57600 115200"
WIN32_RATES = ("110 300 600 1200 2400 4800 9600 14400 19200 38400 56000 57600 115200 128000 "
               "256000")


def stop_signal():
    """The stop a user gives: SIGTERM natively; under Wine SIGINT, which Wine turns into the
    console's Ctrl-C (a Unix SIGTERM ends a Wine process at once, before the program sees it)."""
    return signal.SIGINT if Run.target.kind == "win32" else signal.SIGTERM


class Commissioning(FieldTest):
    def test_arguments_are_checked_up_front_with_the_limits_named(self):
        rates = WIN32_RATES if Run.target.kind == "win32" else NATIVE_RATES
        port = Run.target.port
        cases = [
            (["-b", "230400", port, "4x1"], "-b: '230400' is no baud rate of the module; "
                                            "supported: " + rates),
            (["-d", "7", "-P", "none", port, "4x1"], "-d: 7 data bits without parity need 2 stop bits"),
            ([port, "4x1,33"], "4x: numbers 1..65534, arrays of 1..32 registers"),
            ([port, "0x1,129"], "0x: numbers 1..65534, arrays of 1..128 bits"),
            ([port, "4x65535"], "4x: numbers 1..65534"),
            ([port, "4x1,17:long"], "a long array holds 1..16 values (two registers each)"),
        ]
        if Run.target.kind == "native":
            cases.append((["-b", "256000", port, "4x1"], "Linux serial ports have no such rate"))
        for args, message in cases:
            with self.subTest(args=args):
                result = Run.target.run(args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(message, result.stderr)
        self.assertIn("default 19200): " + rates + "\n", Run.target.run(["--help"]).stdout)

    def test_open_failures_exit_3_with_the_reason(self):
        if Run.target.kind != "native":
            self.skipTest("device paths are for Linux; under Wine a missing COM port is in Arguments")
        self.field.pty_pair()
        not_a_tty = os.path.join(self.field.dir, "plain-file")
        with open(not_a_tty, "w") as f:
            f.write("x")
        holder = self.start_scan("-i", "50", "4x1")
        holder.stdout.readline()  # it has the port open
        for port, reason in [(os.path.join(self.field.dir, "gone"), "no such device"),
                             (not_a_tty, "not a tty"), (Run.target.port, "busy")]:
            with self.subTest(reason=reason):
                result = Run.target.run([port, "4x1"])
                self.assertEqual(result.returncode, 3, result.stderr)
                self.assertIn(INIT_FAILED + " (" + reason, result.stderr)

    def test_exit_code_tells_whether_the_last_scan_read_everything(self):
        self.field.pty_pair()
        self.field.pymodbus()
        trace = Run.target.path(os.path.join(self.field.dir, "no-such-folder", "trace.log"))
        cases = [  # arguments, exit code
            (["4x11", "0x1"], 0),
            (["-t", "200", "-a", "9", "4x11"], 1),  # every read fails: a dead station
            (["-t", "200", "4x11", "4x200"], 1),    # one of two fails
            (["--write", "4x51=7"], 0),
            (["--write", "4x200=7"], 1),
        ]
        for args, code in cases:
            with self.subTest(args=args):
                result = self.scan("-c", "1", "-i", "0", *args)
                self.assertEqual(result.returncode, code, result.stdout + result.stderr)
        # A trace file that cannot be written is said, and the scan goes on.
        result = self.scan("-c", "1", "4x11", env={"TORVANE_TRACE": trace})
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stderr, r"warning: TORVANE_TRACE file .*trace\.log cannot be opened")

    def test_failures_give_the_module_text_and_the_reason(self):
        self.field.pty_pair()
        self.field.pymodbus()
        cases = [  # arguments, the failed tag's status or the write's result line
            (["4x200"], READ_FAILED + " (exception 2, illegal data address)"),
            (["-a", "9", "4x11"], READ_FAILED + " (time-out)"),
            (["--write", "4x200=7"], WRITE_FAILED + " (exception 2, illegal data address)"),
        ]
        for args, status in cases:
            with self.subTest(args=args):
                result = self.scan("-c", "1", "-t", "200", *args)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(status + "\n", result.stdout)

    def test_line_faults_are_named(self):
        self.need_sim_tools()
        control = os.path.join(self.field.dir, "line.ctl")
        self.field.line(38400, os.path.join(self.field.dir, "line.log"), control=control)
        self.field.sim("--fixed", "--baud", "38400", device=self.field.far)
        for fault, reason in [("flip 3", "CRC error"), ("cut 3", "short or malformed reply"),
                              ("drop", "time-out")]:
            with self.subTest(fault=fault):
                self.assertEqual(line_command(control, fault), "ok")  # the next reply
                scan = self.live_scans("-b", "38400", "-P", "none", "-t", "200", "4x11",
                                       returncode=1)[0]
                self.assertEqual((scan["tags"][0]["status"], scan["tags"][0]["reason"]),
                                 (READ_FAILED, reason))

    def test_find_stations_names_an_exception_as_an_answer(self):
        self.need_sim_tools()
        self.field.sim("--fixed", "--station", "5", "--holding-regs", "10:5")  # no register 4x1
        result = self.scan("--json", "--find-stations", "4:6")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(json_objects(result, "stations")[0]["stations"],
                         [{"station": 5, "exception": 2}])

    def test_a_write_without_a_count_writes_once_reads_back_once_and_ends(self):
        self.field.pty_pair()
        self.field.pymodbus()
        result = self.scan("--json", "-i", "0", "4x61", "--write", "4x61=77")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual([o["ok"] for o in json_objects(result, "write")], [True])
        scans = json_objects(result)
        self.assertEqual([s["scan"] for s in scans], [0, 1])
        self.assertEqual(scans[1]["tags"][0]["value"], 77)

    def test_a_write_is_read_back_from_the_device_not_from_the_cache(self):
        self.need_sim_tools()
        self.field.sim("--fixed")
        # The module keeps the whole encoded float as the cached value of 4x44, which reads as
        # 0; the device holds its high word there.
        result = self.scan("--json", "-i", "0", "4x44", "4x45", "--write", "4x44:float=2.5")
        self.assertEqual(result.returncode, 0, result.stderr)
        registration, read_back = json_objects(result)
        self.assertEqual((registration["read_back"], read_back["read_back"]), (False, True))
        self.assert_values(read_back, {"4x44": 0x4020, "4x45": 0})

    def test_word_order_shows_and_writes_32_bit_values_in_the_devices_order(self):
        self.need_sim_tools()
        self.field.sim("--fixed")  # holding register i = i
        cases = [
            (["-B", "4x21:long"], {"4x21:long": (20 << 16) | 21}),
            (["--word-order", "low", "4x21:long"], {"4x21:long": (21 << 16) | 20}),
            (["-B", "--write", "4x41:float=3.14159", "4x41", "4x41:float"],
             {"4x41": 0x4049, "4x41:float": 3.14159}),
            (["--word-order", "low", "--write", "4x31:long=0x12345678", "4x31", "4x31:long"],
             {"4x31": 0x5678, "4x31:long": 0x12345678}),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                result = self.scan("--json", "-c", "1", "-i", "0", *args)
                self.assertEqual(result.returncode, 0, result.stderr)
                scan = json_objects(result)[1]
                for name, value in expected.items():
                    tag = by_name(scan)[name]
                    self.assertEqual(tag["status"], "OK", tag)
                    self.assertAlmostEqual(tag["value"], value, places=5, msg=tag)

    def test_a_device_set_to_another_line_format_is_rehearsed_on_torvane_line(self):
        self.need_sim_tools()
        log = os.path.join(self.field.dir, "line.log")
        # The device's UART runs 8E1 at 19200 baud; the scan sends 9600 8N1.
        self.field.line(9600, log, options=["--baud-b", "19200", "--format-b", "8E1"])
        self.field.sim("--fixed", "--baud", "19200", "--parity", "E", device=self.field.far)
        scan = self.live_scans("-b", "9600", "-P", "none", "-t", "200", "4x11",
                               returncode=1)[0]
        self.assertEqual(scan["tags"][0]["status"], READ_FAILED, scan)
        self.field.stop()
        with open(log) as f:  # the request went out whole; the device read it garbled
            self.assertIn(hex_bytes(read_request(1, 3, 10, 1), upper=False), f.read())

    def test_a_tag_file_saved_with_a_byte_order_mark_is_read(self):
        self.field.pty_pair()
        self.field.pymodbus()
        tags = os.path.join(self.field.dir, "utf8.csv")
        with open(tags, "w", encoding="utf-8-sig") as f:
            f.write("name,station,address,type\nspeed,,4x11,bcd\n")
        self.assert_values(self.live_scans("--tags", Run.target.path(tags))[0], {"speed": 1234})

    def test_thirty_two_bit_arrays_are_values_two_registers_apart_in_one_poll(self):
        self.need_sim_tools()
        log = os.path.join(self.field.dir, "line.log")
        self.field.line(38400, log)
        self.field.sim("--fixed", "--baud", "38400", device=self.field.far)
        # holding register i holds i; a read takes the register at the address as the low word
        expected = {"4x1,4:long": [(r + 1 << 16) | r for r in (0, 2, 4, 6)],
                    "4x21,2:long": [(21 << 16) | 20, (23 << 16) | 22]}
        for scan in self.live_scans("-b", "38400", "-P", "none", *expected, count=2):
            self.assert_values(scan, expected)
        self.field.stop()
        with open(log) as f:
            requests = [line.split(" ", 3)[3] for line in f.read().splitlines()
                        if line.split(" ")[1] == "A>B"]
        polls = [read_request(1, 3, 0, 8), read_request(1, 3, 20, 4)]
        self.assertEqual(requests, [hex_bytes(p, upper=False) for p in polls] * 2)

    def test_an_array_with_a_failed_item_shows_no_value_of_an_earlier_poll(self):
        self.need_sim_tools()
        control = os.path.join(self.field.dir, "line.ctl")
        self.field.line(38400, os.path.join(self.field.dir, "line.log"), control=control)
        self.field.sim("--fixed", "--baud", "38400", device=self.field.far)
        process = self.start_scan("-b", "38400", "-P", "none", "-t", "200", "-i", "600", "-c", "3",
                                  "--json", "4x1,2")
        scans = []
        for _ in range(4):
            scans.append(json.loads(process.stdout.readline()))
            # The reply to the next poll is lost: in scan 2 the array's own poll, so its second
            # item polls the block; in scan 3 the first item comes from that poll and the
            # second item's poll is lost.
            if scans[-1]["scan"] in (1, 2):
                self.assertEqual(line_command(control, "drop"), "ok")
        self.assertEqual(process.wait(30), 1)
        arrays = [s["tags"][0] for s in scans[1:]]
        self.assertEqual([(a["value"], a["ok"]) for a in arrays],
                         [([0, 1], True), ([None, None], False), ([None, None], False)])

    def test_stop_ends_a_scan_of_5000_tags_on_a_dead_station_within_one_transaction(self):
        self.field.pty_pair()  # nobody at the far end
        tags = os.path.join(self.field.dir, "5000.csv")
        with open(tags, "w") as f:
            f.write("name,station,address,type\n")
            f.writelines("t%d,,4x%d,\n" % (i, i) for i in range(1, 5001))
        timeout_ms = 1000
        process = self.start_scan("-b", "9600", "-t", str(timeout_ms), "--tags", Run.target.path(tags))
        self.assertTrue(process.stdout.readline().startswith(b"registration scan: 5000 tags"))
        time.sleep(1.5)  # inside a transaction of the first live scan
        start = time.monotonic()
        process.send_signal(stop_signal())
        code = process.wait(60)
        stop_ms = (time.monotonic() - start) * 1000
        print("\nstop latency, 5000 tags on a dead station at 9600 baud: %.0f ms "
              "(response time-out %d ms)" % (stop_ms, timeout_ms))
        summary = process.stderr.read().decode()
        self.assertEqual(code, 1)  # nothing was read
        self.assertRegex(summary, r"^torvane-scan: stopping after the current exchange .*\n"
                                  r"torvane-scan: stopped by SIG(TERM|INT): 0 scans "
                                  r"\(and one cut short\), 0 failed reads, 0 failed writes\n$")
        # About one transaction (the time-out) expected; the whole scan would take 5000 of them.
        self.assertLessEqual(stop_ms, 10 * timeout_ms)

    def test_a_second_stop_ends_the_run_at_once(self):
        self.field.pty_pair()
        process = self.start_scan("-t", "20000", "4x1")
        process.stdout.readline()  # the registration scan; the first poll waits 20 s
        time.sleep(0.5)
        start = time.monotonic()
        process.send_signal(stop_signal())
        time.sleep(0.2)
        process.send_signal(stop_signal())
        self.assertEqual(process.wait(60), 128 + stop_signal())
        # At once, not after the 20 s transaction that the first stop waits for.
        self.assertLess(time.monotonic() - start, 15)
        self.assertEqual(process.stderr.read().decode().splitlines(),
                         ["torvane-scan: stopping after the current exchange (a second signal "
                          "exits now)", "torvane-scan: second stop signal: exiting now"])

    def test_a_lost_line_is_reported_once_and_reopened_when_it_is_back(self):
        self.need_sim_tools()
        sim = self.field.sim("--fixed")
        process = self.start_scan("-t", "200", "-i", "100", "--json", "4x11")
        read_scans(process, 2)
        self.field.end(sim)  # the device goes: its pty closes and its link is removed
        time.sleep(1.5)
        self.field.sim("--fixed")
        time.sleep(2)
        lines = read_scans(process, 3)
        process.send_signal(stop_signal())
        self.assertEqual(process.wait(30), 0)
        errors = process.stderr.read().decode().splitlines()
        lost = [e for e in errors if " lost" in e]
        self.assertEqual(len(lost), 1, errors)
        self.assertRegex(lost[0], r"port COM\d+.* lost: %s.*; reopening until it is back" % GONE)
        self.assertEqual(len([e for e in errors if e.endswith(" reopened")]), 1, errors)
        self.assertEqual(lines[-1]["tags"][0]["value"], 10)

    def test_a_lost_line_with_no_reopen_exits_3(self):
        self.need_sim_tools()
        sim = self.field.sim("--fixed")
        process = self.start_scan("-t", "200", "-i", "100", "--json", "--no-reopen", "4x11")
        read_scans(process, 2)
        self.field.end(sim)
        self.assertEqual(process.wait(30), 3)
        errors = process.stderr.read().decode()
        self.assertRegex(errors, r"lost: %s.*\n.*port lost: \d+ scans" % GONE)

    def start_scan(self, *args):
        process = subprocess.Popen(Run.target.command([Run.target.port] + list(args)),
                                   env=Run.target.env, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        self.addCleanup(end_process, process)
        return process


def end_process(process):
    """Kills the process if it still runs, and closes its pipes."""
    if process.poll() is None:
        process.kill()
    process.wait()
    for pipe in (process.stdout, process.stderr):
        pipe.close()


def read_scans(process, count):
    """The next count JSON scans on the process's output."""
    found = []
    while len(found) < count:
        line = process.stdout.readline()
        if not line:
            raise AssertionError("the scan ended early")
        if line.startswith(b'{"scan"'):
            found.append(json.loads(line))
    return found

"""torvane-scan's command line end to end: bad arguments, a missing module or port, --info."""

import os
import shutil
import subprocess
import unittest

from e2e_support import BAD_REGISTER, BAD_STATION, BAD_TYPE, INIT_FAILED, Run

class Arguments(unittest.TestCase):
    def unregistered_prefix(self, name):
        """A prefix without the module's registration, made from the run's registered prefix:
        what the base prefix holds does not matter."""
        prefix = os.path.join(Run.target.root, name)
        Run.target.make_prefix(prefix, Run.target.prefix, Run.config.wine_prefix_tool,
                               ["--unregister", Run.config.dll])
        self.addCleanup(Run.target.stop_wineserver, prefix)
        return prefix

    def test_bad_arguments_exit_2_with_one_line_naming_the_argument(self):
        port = Run.target.port
        missing_tags = Run.target.path(os.path.join(Run.target.root, "no-such-tags.csv"))
        bad_address = os.path.join(Run.target.root, "bad-address.csv")
        with open(bad_address, "w") as f:
            f.write("name,station,address,type\nspeed,,4x1,\nlevel,,4x0,short\n")
        cases = [
            (["-b", "1234", port, "4x1"], "-b", None),
            (["-P", "sideways", port, "4x1"], "-P", None),
            (["-d", "9", port, "4x1"], "-d", None),
            (["-s", "3", port, "4x1"], "-s", None),
            (["-t", "0", port, "4x1"], "-t", None),
            (["-c", "many", port, "4x1"], "-c", None),
            (["-i", "soon", port, "4x1"], "-i", None),
            (["--colour", port, "4x1"], "--colour", None),
            (["--write", "4x1:bcd=12345", port], "--write", None),
            (["--tags", missing_tags, port], "--tags", None),
            ([], "port", None),
            (["COM0", "4x1"], "port", None),
            (["64", "4x1"], "port", "indexes 0..63, COM1..COM64"),
            (["COM65", "4x1"], "port", "indexes 0..63, COM1..COM64"),
            ([port], "tags", None),
            ([port, "4x1:double"], "tag '4x1:double'", None),
            # judged by the module's own parsers
            (["-a", "255", port, "4x1"], "-a", BAD_STATION),
            (["-a", "300", port, "4x1"], "-a", "a station is a decimal number 1..254"),
            ([port, "300/4x1"], "tag '300/4x1'", BAD_STATION),
            ([port, "x/4x1"], "tag 'x/4x1'", "a station is a decimal number 1..254"),
            ([port, "4x0"], "tag '4x0'", BAD_REGISTER),
            ([port, "5x1"], "tag '5x1'", BAD_REGISTER),
            ([port, "4x1,33"], "tag '4x1,33'", BAD_REGISTER),
            ([port, "1x1:short"], "tag '1x1:short'", BAD_TYPE),
            (["--tags", Run.target.path(bad_address), port],
             Run.target.path(bad_address) + ":3: tag 'level'", BAD_REGISTER),
            (["--write", "3x1=5", port], "--write", "area 3x is read only"),
        ]
        for args, argument, module_text in cases:
            with self.subTest(args=args):
                result = Run.target.run(args)
                lines = result.stderr.splitlines()
                self.assertEqual((result.returncode, len(lines)), (2, 1), result.stderr)
                self.assertTrue(lines[0].startswith("torvane-scan: " + argument + ": "), lines[0])
                if module_text:
                    self.assertIn(module_text, lines[0])
                self.assertEqual(result.stdout, "")

    def test_missing_module_exits_1(self):
        missing = Run.target.path(os.path.join(Run.target.root, "nowhere", "libtorvane.so"))
        result = Run.target.run(["--module", missing, Run.target.port, "4x1"])
        self.assertEqual(result.returncode, 1)
        self.assertIn("cannot load the module", result.stderr)
        # A copy of the tool with no module beside it (and, under Wine, none registered).
        alone = os.path.join(Run.target.root, "alone")
        os.makedirs(alone, exist_ok=True)
        copy = shutil.copy(Run.target.scan, alone)
        prefix = None
        if Run.target.kind == "win32":
            prefix = self.unregistered_prefix("unregistered-alone")
        result = Run.target.run(["--info"], scan=copy, prefix=prefix)
        self.assertEqual(result.returncode, 1)
        self.assertIn("cannot load the module", result.stderr)
        self.assertIn("orvane", result.stderr)

    def test_port_that_cannot_open_exits_3_with_the_module_text_and_the_reason(self):
        port = "COM9" if Run.target.kind == "win32" else os.path.join(Run.target.root, "no-such-tty")
        result = Run.target.run([port, "4x1"])
        self.assertEqual(result.returncode, 3)
        self.assertIn("port COM9" if Run.target.kind == "win32" else port, result.stderr)
        self.assertIn(INIT_FAILED + " (no such device", result.stderr)

    def test_info_shows_descriptors_and_areas(self):
        result = Run.target.run(["--info"])
        self.assertEqual(result.returncode, 0, result.stderr)
        for text in ["module name   Quorvel", "device types  3",
                     "0  K220  0F35E258-AB5E-4517-87EE-68383F7FFE36  words -1 64 65331 33810",
                     "1  Sorell  F172ABF9-B226-4522-87DB-F69126A214A4",
                     "2  Vandor  A40DD7D8-0DDF-454F-8B47-90E15EAF0DF8",
                     "0  0x  read/write  bit (mask 1)", "1  1x  read only   bit (mask 1)",
                     "2  3x  read only   short ushort bcd long float (mask 188)",
                     "3  4x  read/write  short ushort bcd long float (mask 188)"]:
            self.assertIn(text, result.stdout)
        how = "COM, ProgID Torvane.ModbusRtuDEC" if Run.target.kind == "win32" else "dlopen"
        self.assertIn(how, result.stdout)
        self.assertEqual(result.stderr, "")  # no warning: the module may unload after Release

    def test_info_port_shows_the_settings_in_force_there_and_where_each_came_from(self):
        env = {"TORVANE_COM7": "tcp://127.0.0.1:4001", "TORVANE_RETRIES": "9"}
        own = "frame (TORVANE_REPLY_END)"
        if Run.target.kind == "win32":  # the port's own registry subkey
            subprocess.run(["wine", "reg", "add", r"HKCU\Software\Torvane\COM7", "/v", "ReplyEnd",
                            "/d", "frame", "/f"], env=Run.target.env, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            own = r"frame (HKCU\Software\Torvane\COM7)"
        else:
            env["TORVANE_REPLY_END"] = "frame"
        result = Run.target.run(["--info", "COM7"], env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        for text in ["settings      for COM7\n", "  Port              tcp://127.0.0.1:4001 (TORVANE_COM7)",
                     "  ReplyEnd          " + own, "  Retries           0, the value set is refused",
                     "  DemoteForMs       5000 ms (default)", "  ConnectTimeoutMs  3000 ms (default)"]:
            self.assertIn(text, result.stdout)
        if Run.target.kind == "win32":
            module_wide = Run.target.run(["--info"]).stdout
            self.assertIn("  ReplyEnd          silence (default)", module_wide)

    def test_unregistered_dll_is_loaded_beside_the_executable(self):
        if Run.target.kind != "win32":
            self.skipTest("loading by ProgID or beside the executable is for Windows")
        result = Run.target.run(["--info"], prefix=self.unregistered_prefix("unregistered"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("LoadLibrary, DllGetClassObject", result.stdout)
        self.assertIn("Quorvel", result.stdout)

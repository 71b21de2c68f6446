"""What the end-to-end tests of torvane-scan share: the run's target, the module's status texts
in UTF-8, the JSON output, and a test case with a field of its own."""

import fcntl
import json
import os
import pty
import shutil
import struct
import subprocess
import tempfile
import termios
import unittest

from field import Field, Target


class Run:
    """The command line of the run and the target it built."""
    config = None
    target = None


READ_FAILED = "读设备错误!"
WRITE_FAILED = "写设备错误!"
INIT_FAILED = "初始化设备错误!"
BAD_STATION = "错误的设备地址!"
BAD_REGISTER = "不支持该寄存器!"
BAD_TYPE = "错误的数据类型!"


def start_run(config):
    Run.config = config
    root = tempfile.mkdtemp(prefix="torvane-host-e2e-")
    Run.target = Target(config.target, config.scan, root, base_prefix=config.base_prefix,
                        dll=config.dll, wine_prefix_tool=config.wine_prefix_tool)


def end_run():
    Run.target.close()
    shutil.rmtree(Run.target.root, ignore_errors=True)


def tools():
    return {"sim": os.path.join(Run.config.tools, "torvane-sim"),
            "line": os.path.join(Run.config.tools, "torvane-line"),
            "pymodbus": Run.config.pymodbus}


def json_objects(result, key="scan"):
    return [json.loads(line) for line in result.stdout.splitlines()
            if line.startswith('{"%s"' % key)]


def by_name(scan):
    return {tag["name"]: tag for tag in scan["tags"]}


class FieldTest(unittest.TestCase):
    """A field of its own for every test, stopped afterwards. A subclass with reply_end set runs
    every scan with --reply-end."""

    reply_end = None

    def setUp(self):
        self.field = Field(Run.target, tools())
        self.addCleanup(self.field.stop)

    def need_sim_tools(self):
        if not all(os.path.exists(tools()[name]) for name in ("sim", "line")):
            self.skipTest("torvane-sim and torvane-line are not built in " + Run.config.tools)

    def scan_on_terminal(self, *args, columns=0):
        """Runs torvane-scan natively with a pty as its standard output (of `columns` columns
        when given); the exit code and what it wrote, with plain newlines."""
        if Run.target.kind != "native":
            self.skipTest("Wine's console draws the screen itself")
        master, slave = pty.openpty()
        if columns:
            fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 30, columns, 0, 0))
        process = subprocess.Popen(Run.target.command([Run.target.port] + list(args)),
                                   env=Run.target.env, stdout=slave, stderr=subprocess.DEVNULL)
        os.close(slave)
        output = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the other end is closed
                break
            if not chunk:
                break
            output += chunk
        os.close(master)
        return process.wait(30), output.decode().replace("\r\n", "\n")

    def scan(self, *args, env=None):
        reply_end = ["--reply-end", self.reply_end] if self.reply_end else []
        return Run.target.run([Run.target.port] + reply_end + list(args), env=env)

    def all_scans(self, *args, count=1, returncode=0):
        """The JSON scans, the registration scan first; returncode 1 when the last one fails."""
        result = self.scan("--json", "-c", str(count), "-i", "0", *args)
        self.assertEqual(result.returncode, returncode, result.stderr)
        found = json_objects(result)
        self.assertEqual([s["scan"] for s in found], list(range(count + 1)), result.stdout)
        self.assertEqual([s["registration"] for s in found], [True] + [False] * count)
        return found

    def live_scans(self, *args, count=1, returncode=0):
        return self.all_scans(*args, count=count, returncode=returncode)[1:]

    def assert_values(self, scan, expected):
        tags = by_name(scan)
        for name, value in expected.items():
            with self.subTest(tag=name):
                self.assertEqual(tags[name]["status"], "OK", tags[name])
                if isinstance(value, float):
                    self.assertAlmostEqual(tags[name]["value"], value, places=6)
                else:
                    self.assertEqual(tags[name]["value"], value)

"""torvane-scan.exe with Torvane.dll beside it, run under Wine in a prefix of its own whose COM5
leads to the line rig of each run (through a link that each run points at its rig)."""

import json
import os
import shutil
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class WineScan:
    def __init__(self, win32_build, work):
        self.scan_exe = os.path.abspath(os.path.join(win32_build, "torvane-scan.exe"))
        work = os.path.abspath(work)  # Wine takes absolute prefixes only
        self.prefix = os.path.join(work, "wineprefix")
        self.com5 = os.path.join(work, "wine_com5")
        self.env = dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        self.env.pop("TORVANE_TRACE", None)

    def __enter__(self):
        shutil.rmtree(self.prefix, ignore_errors=True)
        subprocess.run([os.path.join(ROOT, "host", "wine-prefix"), self.prefix,
                        "--port", "COM5=" + self.com5], env=self.env, check=True,
                       stdout=subprocess.DEVNULL)
        quiet = dict(env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-p"], check=True, **quiet)
        subprocess.run(["wine", self.scan_exe, "--help"], check=True, **quiet)
        return self

    def __exit__(self, *exc):
        subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        shutil.rmtree(self.prefix, ignore_errors=True)

    def scan(self, rig, tag_file, scans, reply_end, *options, port="COM5", timeout_ms=1000):
        """The JSON lines of `scans` scans of the tags on the rig's line (with torvane-scan's
        `options`), through `port` (COM5, or a device server's address in front of the line); a
        failed read is no error."""
        if os.path.lexists(self.com5):
            os.remove(self.com5)
        os.symlink(os.path.abspath(rig.link_a), self.com5)
        out = subprocess.run(
            ["wine", self.scan_exe, port, "-b", str(rig.baud), "-P", "none", "-t", str(timeout_ms),
             "--tags", "Z:" + os.path.abspath(tag_file).replace("/", "\\"), "-c", str(scans),
             "-i", "0", "--json", "--reply-end", reply_end, *options],
            env=self.env, capture_output=True, text=True, timeout=900)
        self.stderr = out.stderr
        if out.returncode not in (0, 1):
            raise subprocess.CalledProcessError(out.returncode, out.args, out.stdout, out.stderr)
        return [json.loads(line) for line in out.stdout.splitlines() if line.startswith("{")]

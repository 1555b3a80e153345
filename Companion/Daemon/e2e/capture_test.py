"""End to end on a private X display: the real tool starts the real companion
from its bundle, lists a test window and captures it, the whole screen and an
app; and the companion reconnects when the X server comes back.
   capture_test.py SHOTLUX_TOOL DESKTOP_PROBE [unittest arguments]"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from companionrun import (PrivateDisplay, companions_of, environment, run_in_own_process_namespace,
                          skip_if_another_companion_runs, stop_companions_of)
import toolrun

TOOL = PROBE = None
TITLE = "Gr\u00fc\u00dfe \u2014 \u65e5\u672c"
WINDOW = {"x": 30, "y": 40, "width": 120, "height": 80}
COLOUR = "3366cc"


class CaptureOnAPrivateDisplay(unittest.TestCase):
    def setUp(self):
        skip_if_another_companion_runs(self)
        self.home = tempfile.mkdtemp(prefix="shotlux-capture-e2e-")
        self.display = PrivateDisplay()
        self.env = environment(self.home, DISPLAY=self.display.name)
        self.window = subprocess.Popen(
            [PROBE, "window", self.display.name, *(str(WINDOW[k]) for k in ("x", "y", "width", "height")), COLOUR,
             TITLE, "ShotluxProbe"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.window_id = int(self.window.stdout.readline())

    def tearDown(self):
        self.assertTrue(stop_companions_of(self.env), "a companion did not stop")
        self.window.stdin.close()
        self.window.wait(timeout=30)
        self.window.stdout.close()
        self.display.stop()
        shutil.rmtree(self.home, ignore_errors=True)

    def tool(self, *args):
        return toolrun.run(TOOL, [a.encode() if isinstance(a, str) else a for a in args], env=self.env)

    def png(self, path, region=None):
        """The PNG's "WIDTH HEIGHT BITDEPTH COLOURTYPE"; with a region, also whether it is all COLOUR."""
        args = [PROBE, "png", path] + ([str(v) for v in region] + [COLOUR] if region else [])
        completed = subprocess.run(args, capture_output=True)
        return completed.stdout.decode().splitlines()[0] if completed.stdout else "", completed.returncode == 0

    def test_lists_and_captures_through_the_companion_the_tool_starts(self):
        listed = self.tool("list", "--json")
        self.assertEqual((listed.status, listed.stderr), (0, b""))
        windows = json.loads(listed.stdout)["windows"]
        mine = [w for w in windows if w["id"] == self.window_id]
        self.assertEqual(len(mine), 1, windows)
        self.assertEqual({k: mine[0][k] for k in ("app", "title", *WINDOW)},
                         {"app": "ShotluxProbe", "title": TITLE, **WINDOW})
        self.assertEqual(len(companions_of(self.env)), 1, "the tool started one companion from its bundle")

        out = os.path.join(self.home, "window.png")
        captured = self.tool("capture", "--window-id", str(self.window_id), "--out", out)
        self.assertEqual((captured.status, captured.stdout, captured.stderr), (0, out.encode() + b"\n", b""))
        self.assertEqual(self.png(out, (0, 0, 120, 80)), ("120 80 8 2", True))

        out = os.path.join(self.home, "screen.png")
        screen = self.tool("capture", "--screen", "--json", "--out", out)
        expected = '{"height":240,"ok":true,"path":"%s","width":320}\n' % out.replace("/", "\\/")
        self.assertEqual((screen.status, screen.stdout, screen.stderr), (0, expected.encode(), b""))
        self.assertEqual(self.png(out, (30, 40, 120, 80)), ("320 240 8 2", True))

        out = os.path.join(self.home, "app.png")
        self.assertEqual(self.tool("capture", "--app", "shotluxprobe", "--out", out).status, 0)
        self.assertEqual(self.png(out), ("120 80 8 2", True))

        missing = self.tool("capture", "--window-id", "1", "--out", out)
        self.assertEqual(missing.status, 1)
        self.assertTrue(missing.stderr.startswith(b"shotlux: "), missing.stderr)

    def test_reconnects_when_the_x_server_comes_back(self):
        self.assertEqual(self.tool("list").status, 0)
        companions = companions_of(self.env)
        self.window.stdin.close()
        self.window.wait(timeout=30)
        self.window.stdout.close()
        self.display.stop()
        gone = self.tool("list")
        self.assertEqual(gone.status, 1)
        self.assertTrue(gone.stderr.startswith(b"shotlux: ") and self.display.name.encode() in gone.stderr,
                        gone.stderr)
        self.display.start()
        self.window = subprocess.Popen(
            [PROBE, "window", self.display.name, "0", "0", "50", "60", COLOUR, "again", "ShotluxProbe"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.window.stdout.readline()
        back = self.tool("list", "--json")
        self.assertEqual(back.status, 0, back.stderr)
        self.assertEqual([w["title"] for w in json.loads(back.stdout)["windows"]], ["again"])
        self.assertEqual(companions_of(self.env), companions, "the same companion, reconnected")


if __name__ == "__main__":
    run_in_own_process_namespace()
    TOOL, PROBE = sys.argv[1:3]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])

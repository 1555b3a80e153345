"""End to end under a real headless GNOME Shell: the real tool and the real
companion, run as the session's user, list two overlapping test windows,
capture the screen and the covered window, and without the shell extension
give the advice.
   gnome_test.py SHOTLUX_TOOL SHOTLUX_COMPANION GNOME_SESSION DESKTOP_PROBE [unittest arguments]"""

import json
import os
import subprocess
import sys
import unittest

from gnomerun import Companion, GnomeSession, run_in_own_pid_namespace, run_tool
from sandbox import wait_until

TOOL = COMPANION = SESSION = PROBE = None


def extension_uuid():
    """The form of the extension the installed GNOME Shell loads ("GNOME Shell 48.7")."""
    version = subprocess.run(["gnome-shell", "--version"], capture_output=True, text=True).stdout.split()[-1]
    return "shotlux-shell45@shotlux.io" if int(version.split(".")[0]) >= 45 else "shotlux@shotlux.io"


class UnderGnomeShell(unittest.TestCase):
    """A GNOME Shell of the class's own showing its WINDOWS on its MONITOR, and the companion in that session."""
    WINDOWS = []
    MONITOR = None

    @classmethod
    def setUpClass(cls):
        cls.session = GnomeSession(SESSION, cls.WINDOWS, monitor=cls.MONITOR)
        cls.env = cls.session.env
        cls.companion = Companion(COMPANION, cls.env)

    @classmethod
    def tearDownClass(cls):
        cls.companion.stop()
        cls.session.stop()

    def tool(self, *args):
        return run_tool(TOOL, self.env, *args)

    def windows(self):
        status, out, err = self.tool("list", "--json")
        self.assertEqual((status, err), (0, b""))
        return json.loads(out)["windows"]


class ToolAndCompanionUnderGnomeShell(UnderGnomeShell):
    WINDOWS = [("io.shotlux.E2EBack", "Gr\u00fc\u00dfe back", 900, 560, "e01010"),
               ("io.shotlux.E2EFront", "front", 700, 400, "10c020")]

    def png(self, path, region=None):
        args = [PROBE, "png", path] + ([str(v) for v in region] if region else [])
        completed = subprocess.run(args, capture_output=True, text=True)
        return completed.stdout.splitlines()[0] if completed.stdout else "", completed.returncode == 0

    def test_lists_and_captures(self):
        wait_until(lambda: len(self.windows()) >= 2, timeout=10, interval=0.05)
        front, back = self.windows()
        self.assertEqual({k: front[k] for k in ("app", "title", "width", "height")},
                         {"app": "io.shotlux.E2EFront", "title": "front", "width": 700, "height": 400})
        self.assertEqual({k: back[k] for k in ("app", "title", "width", "height")},
                         {"app": "io.shotlux.E2EBack", "title": "Gr\u00fc\u00dfe back", "width": 900, "height": 560})
        self.assertTrue(all(0 < w["id"] <= 9999999999 for w in (front, back)))

        out = os.path.join(self.env["HOME"], "back.png")
        status, stdout, stderr = self.tool("capture", "--window-id", str(back["id"]), "--out", out)
        self.assertEqual((status, stdout, stderr), (0, out.encode() + b"\n", b""))
        self.assertEqual(self.png(out, (0, 0, 900, 560, "e01010")), ("900 560 8 2", True),
                         "the covered window whole")

        out = os.path.join(self.env["HOME"], "screen.png")
        status, stdout, stderr = self.tool("capture", "--screen", "--json", "--out", out)
        expected = '{"height":720,"ok":true,"path":"%s","width":1280}\n' % out.replace("/", "\\/")
        self.assertEqual((status, stdout, stderr), (0, expected.encode(), b""))

        status, stdout, stderr = self.tool("capture", "--app", "e2efront", "--json")
        self.assertEqual((status, stderr), (0, b""))
        answer = json.loads(stdout)
        self.assertEqual((answer["width"], answer["height"]), (700, 400))
        self.assertTrue(answer["path"].startswith(self.env["HOME"] + "/shotlux-"), "the default path, in TMPDIR")
        self.assertEqual(self.png(answer["path"], (0, 0, 700, 400, "10c020"))[1], True)

        status, stdout, stderr = self.tool("capture", "--window-id", "7")
        self.assertEqual((status, stdout, stderr), (1, b"", b"shotlux: no window with id 7 is on screen\n"))

    def test_without_the_extension_list_gives_the_advice(self):
        self.assertEqual(self.session.command("disable"), "ok")
        try:
            status, stdout, stderr = self.tool("list")
            advice = ("shotlux: GNOME Shell lists no windows to the companion until its shell extension is "
                      "installed and enabled: install Shotlux (which puts the extension into "
                      "share/gnome-shell/extensions/%s), run `gnome-extensions enable %s`, then log out and in "
                      "again (GNOME Shell loads a new extension only at the next login)\n"
                      % (extension_uuid(), extension_uuid())).encode()
            self.assertEqual((status, stdout, stderr), (1, b"", advice))
            status, stdout, stderr = self.tool("list", "--json")
            self.assertEqual(status, 1)
        finally:
            self.assertEqual(self.session.command("enable"), "ok")


class ListedAsCapturedAtScale2(UnderGnomeShell):
    """Monitors scaled in logical units (Mutter's scale-monitor-framebuffer), a 2560x1440 one at scale 2: the list
    tells the pixels of the captures, not the shell's logical units."""
    WINDOWS = [("io.shotlux.E2EScaled", "scaled", 400, 300, "2040f0")]
    MONITOR = "2560x1440@2"

    def uniform(self, path, x, y, width, height):
        """Whether that part of the PNG is all the window's colour, but for a pixel at each edge (scaled)."""
        region = (x + 1, y + 1, width - 2, height - 2, "2040f0")
        return subprocess.run([PROBE, "png", path, *(str(v) for v in region)], capture_output=True).returncode == 0

    def test_listed_size_and_place_are_those_of_the_captures(self):
        window = wait_until(self.windows, timeout=10)[0]
        x, y, width, height = (window[k] for k in ("x", "y", "width", "height"))
        self.assertEqual((width, height), (800, 600), "twice the logical size")

        out = os.path.join(self.env["HOME"], "window.png")
        status, stdout, stderr = self.tool("capture", "--window-id", str(window["id"]), "--json", "--out", out)
        self.assertEqual((status, stderr), (0, b""))
        self.assertEqual((json.loads(stdout)["width"], json.loads(stdout)["height"]), (width, height))
        self.assertTrue(self.uniform(out, 0, 0, width, height))

        out = os.path.join(self.env["HOME"], "screen.png")
        status, stdout, stderr = self.tool("capture", "--screen", "--json", "--out", out)
        self.assertEqual((status, stderr), (0, b""))
        self.assertEqual((json.loads(stdout)["width"], json.loads(stdout)["height"]), (2560, 1440), "all of it")
        # The left half: a notification banner of the shell may come over the top right.
        self.assertTrue(self.uniform(out, x, y, width // 2, height), "the window where the list puts it")
        self.assertFalse(self.uniform(out, x - 4, y - 4, 4, 4), "and not further up and left")


if __name__ == "__main__":
    run_in_own_pid_namespace([sys.executable, *sys.argv])
    TOOL, COMPANION, SESSION, PROBE = sys.argv[1:5]
    unittest.main(argv=[sys.argv[0]] + sys.argv[5:])

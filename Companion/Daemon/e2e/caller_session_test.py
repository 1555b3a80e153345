"""End to end: one companion, two private X servers of different sizes; each
tool gets the display its own environment names, and never another one.
   caller_session_test.py SHOTLUX_TOOL DESKTOP_PROBE [unittest arguments]"""

import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import unittest

from companionrun import Companion, PrivateDisplay, stop_companions_of
from sandbox import session_env
import toolrun

TOOL = PROBE = None
WINDOW = (10, 20, 60, 40)  # x, y, width, height


class Desktop:
    """A private Xvfb with one solid window."""

    def __init__(self, size, colour, title):
        self.size, self.colour, self.title = size, colour, title
        self.display = PrivateDisplay("%dx%dx24" % size)
        self.window = subprocess.Popen([PROBE, "window", self.display.name, *map(str, WINDOW), colour, title,
                                        "ShotluxProbe"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.window.stdout.readline()

    @property
    def name(self):
        return self.display.name

    def stop(self, keep_number=False):
        if not self.window.stdin.closed:
            self.window.stdin.close()
            self.window.wait(timeout=30)
            self.window.stdout.close()
        self.display.stop(keep_number=keep_number)


class OneCompanionTwoDisplays(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.own = Desktop((320, 240), "3366cc", "on the companion's display")
        cls.other = Desktop((400, 300), "cc6633", "on the caller's display")
        cls.home = tempfile.mkdtemp(prefix="shotlux-sessions-e2e-")
        cls.env = session_env(cls.home, DISPLAY=cls.own.name)
        cls.companion = Companion(os.path.join(os.path.dirname(TOOL), "Shotlux"), cls.env).wait_started()

    @classmethod
    def tearDownClass(cls):
        cls.companion.stop()
        stop_companions_of(cls.env)
        for desktop in (cls.own, cls.other):
            desktop.stop()
            desktop.display.release()
        shutil.rmtree(cls.home, ignore_errors=True)

    def tool(self, display, *args, **variables):
        env = dict(self.env, **variables)
        if display is None:
            env.pop("DISPLAY")
        else:
            env["DISPLAY"] = display
        return toolrun.run(TOOL, [a.encode() for a in args], env=env)

    def assert_shows(self, desktop, display, out, **variables):
        """A list and a screen capture from a tool whose environment has this DISPLAY show `desktop`."""
        listed = self.tool(display, "list", "--json", **variables)
        self.assertEqual((listed.status, listed.stderr), (0, b""))
        self.assertEqual([w["title"] for w in json.loads(listed.stdout)["windows"]], [desktop.title])
        captured = self.tool(display, "capture", "--screen", "--json", "--out", out, **variables)
        self.assertEqual((captured.status, captured.stderr), (0, b""))
        self.assertEqual((json.loads(captured.stdout)["width"], json.loads(captured.stdout)["height"]), desktop.size)
        # The pixels are that display's: its window, in its colour, where it is.
        probe = subprocess.run([PROBE, "png", out, *map(str, WINDOW), desktop.colour], capture_output=True)
        self.assertEqual((probe.returncode, probe.stdout.split()[:2]),
                         (0, [str(desktop.size[0]).encode(), str(desktop.size[1]).encode()]))

    def test_each_environment_gets_its_own_display(self):
        missing_authority = os.path.join(self.home, "no-such-xauthority")
        cases = [  # (what the tool's environment names, its DISPLAY, more variables, the desktop it gets)
            ("the companion's display", self.own.name, {}, self.own),
            ("another display", self.other.name, {}, self.other),
            ("another display and a screen number", self.other.name + ".0", {}, self.other),
            ("no display at all: the companion's own", None, {}, self.own),
            ("an authority file that does not exist offers no credentials",
             self.other.name, {"XAUTHORITY": missing_authority}, self.other),
        ]
        for number, (what, display, variables, desktop) in enumerate(cases):
            with self.subTest(what):
                self.assert_shows(desktop, display, os.path.join(self.home, "case%d.png" % number), **variables)

    def test_interleaved_requests_from_both_displays(self):
        failures = []

        def run(index):
            for round_ in range(6):
                desktop = (self.own, self.other)[(index + round_) % 2]
                try:
                    self.assert_shows(desktop, desktop.name, os.path.join(self.home, "t%d-%d.png" % (index, round_)))
                except AssertionError as failure:
                    failures.append(failure)

        threads = [threading.Thread(target=run, args=(index,)) for index in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(failures, [])

    def test_a_display_name_that_is_no_display_is_refused(self):
        for display in ("../../etc/passwd", ":1/x", "host:0:0"):
            with self.subTest(display):
                result = self.tool(display, "list")
                self.assertEqual((result.status, result.stdout), (1, b""))
                self.assertEqual(result.stderr, ("shotlux: DISPLAY=%s is not an X display name\n" % display).encode())


def authority_file(path, cookie):
    """An Xauthority file with one cookie for every display of every host."""
    def field(data):
        return struct.pack(">H", len(data)) + data
    with open(path, "wb") as out:
        out.write(struct.pack(">H", 0xFFFF) + field(b"") + field(b"") + field(b"MIT-MAGIC-COOKIE-1") + field(cookie))


class AnXServerThatWantsCredentials(unittest.TestCase):
    def test_gets_the_callers_credentials_and_never_the_companions(self):
        home = tempfile.mkdtemp(prefix="shotlux-sessions-e2e-")
        cookie = os.path.join(home, "cookie")
        authority_file(cookie, os.urandom(16))
        open_display = PrivateDisplay()
        secured = PrivateDisplay(server_options=["-auth", cookie])
        # The companion itself could reach the secured display with its own environment's credentials.
        env = session_env(home, DISPLAY=open_display.name, XAUTHORITY=cookie)
        companion = Companion(os.path.join(os.path.dirname(TOOL), "Shotlux"), env).wait_started()
        try:
            def tool(**variables):
                environment_ = dict(env, DISPLAY=secured.name, **variables)
                return toolrun.run(TOOL, [b"list", b"--json"],
                                   env={name: value for name, value in environment_.items() if value is not None})

            allowed = tool(XAUTHORITY=cookie)
            self.assertEqual((allowed.status, allowed.stdout, allowed.stderr), (0, b'{"ok":true,"windows":[]}\n', b""))
            # A tool without credentials (and no ~/.Xauthority) gets none of the companion's.
            refused = tool(XAUTHORITY=None)
            self.assertEqual((refused.status, refused.stdout), (1, b""))
            self.assertEqual(refused.stderr, ("shotlux: cannot open X display %s\n" % secured.name).encode())
        finally:
            companion.stop()
            stop_companions_of(env)
            for display in (open_display, secured):
                display.stop()
            shutil.rmtree(home, ignore_errors=True)


class ADisplayThatGoesAway(unittest.TestCase):
    def test_is_refused_clearly_while_the_other_keeps_working(self):
        own = Desktop((320, 240), "3366cc", "stays")
        other = Desktop((400, 300), "cc6633", "goes away")
        home = tempfile.mkdtemp(prefix="shotlux-sessions-e2e-")
        env = session_env(home, DISPLAY=own.name)
        companion = Companion(os.path.join(os.path.dirname(TOOL), "Shotlux"), env).wait_started()
        try:
            def tool(display, *args):
                return toolrun.run(TOOL, [a.encode() for a in args], env=dict(env, DISPLAY=display))

            self.assertEqual(tool(other.name, "list").status, 0)
            gone = other.name
            other.stop(keep_number=True)  # no other test's server takes the number meanwhile
            refused = tool(gone, "capture", "--screen", "--out", os.path.join(home, "gone.png"))
            self.assertEqual((refused.status, refused.stdout), (1, b""))
            self.assertEqual(refused.stderr, ("shotlux: cannot open X display %s\n" % gone).encode())
            self.assertFalse(os.path.exists(os.path.join(home, "gone.png")))
            listed = tool(own.name, "list", "--json")
            self.assertEqual(listed.status, 0, listed.stderr)
            self.assertEqual([w["title"] for w in json.loads(listed.stdout)["windows"]], ["stays"])
            self.assertIsNone(companion.process.poll(), "the companion serves on")
        finally:
            companion.stop()
            stop_companions_of(env)
            own.stop()
            for desktop in (own, other):
                desktop.display.release()
            shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    TOOL, PROBE = sys.argv[1:3]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])

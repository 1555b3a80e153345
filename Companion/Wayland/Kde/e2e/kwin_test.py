"""End to end under a private headless KWin: the real tool starts the real
companion from its bundle, which recognises KDE Plasma by KWin's name on the
session bus, writes its own desktop entry (a build tree has no installed
one), lists a test window and captures it and the screen; and the tool's
message when KWin refuses a companion that could not write its entry.
   kwin_test.py SHOTLUX_TOOL TEST_WINDOW DESKTOP_PROBE [unittest arguments]
Runs as user 65534 when started as root, as KWin wants."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from companionrun import stop_companions_of
from private_bus import PrivateBus
from sandbox import drop_root, session_env, stop_process, wait_until
import toolrun

TOOL = TEST_WINDOW = PROBE = None
SOCKET = "wayland-shotlux-e2e"
TITLE = "Gr\u00fc\u00dfe \u2014 \u65e5\u672c"
# Test windows KWin does not resize, each "ready" once KWin has painted it.
WINDOW_OPTIONS = ("--fixed-size", "--ready-when-shown")
# KWin 6 on a machine without a GPU paints with QPainter and takes no screenshots.
NO_OPENGL = (b"shotlux: KWin takes screenshots only while it composites with OpenGL, and here it paints with "
             b"QPainter, in software (no usable GPU or OpenGL driver): give the session a working OpenGL driver, "
             b"or a GPU, and log in again\n")


def fnv1a64(text):
    """The companion's tag for its own path in the name of the entry it writes."""
    value = 14695981039346656037
    for byte in text.encode():
        value = ((value ^ byte) * 1099511628211) % (1 << 64)
    return value


def compositing_type(address):
    """How KWin composites ("gl2", "qpainter", …), or "" while it does not say."""
    completed = subprocess.run(["gdbus", "call", "--address", address, "--dest", "org.kde.KWin", "--object-path",
                                "/Compositor", "--method", "org.freedesktop.DBus.Properties.Get",
                                "org.kde.kwin.Compositing", "compositingType"], capture_output=True, text=True)
    return completed.stdout.split("'")[1] if completed.returncode == 0 and "'" in completed.stdout else ""


class KwinSession(unittest.TestCase):
    """A headless KWin of the class's own, with one test window, and the tool's environment in it."""
    KWIN_OPTIONS = ()

    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="shotlux-kwin-e2e-")
        cls.bus = PrivateBus().start()
        # Neither DISPLAY nor XDG_CURRENT_DESKTOP: KWin is recognised by its bus name alone.
        cls.env = session_env(cls.home, DBUS_SESSION_BUS_ADDRESS=cls.bus.address, WAYLAND_DISPLAY=SOCKET)
        kwin = os.path.join(cls.home, "kwin_wayland")
        shutil.copy("/usr/bin/kwin_wayland", kwin)  # without the file capability a sandbox may refuse
        kwin_env = dict(cls.env, XDG_DATA_DIRS="/usr/share")
        cls.log = open(os.path.join(cls.home, "kwin.log"), "wb")
        cls.kwin = subprocess.Popen(
            [kwin, "--virtual", "--width", "1280", "--height", "720", "--no-lockscreen", "--no-global-shortcuts",
             "--socket", SOCKET, *cls.KWIN_OPTIONS], env=kwin_env, stdin=subprocess.DEVNULL, stdout=cls.log, stderr=cls.log)
        cls.compositing = ""

        def composites():
            cls.compositing = compositing_type(cls.bus.address)
            return cls.kwin.poll() is not None or cls.compositing != ""
        # ScreenShot2 comes only where KWin composites with OpenGL.
        if not wait_until(composites, timeout=20) or cls.kwin.poll() is not None or (
                cls.takes_screenshots() and not wait_until(
                    lambda: cls.bus.name_has_owner("org.kde.KWin.ScreenShot2"), timeout=20)):
            cls.tearDownClass()
            raise AssertionError("KWin did not start")
        cls.window = subprocess.Popen([TEST_WINDOW, *WINDOW_OPTIONS, "org.shotlux.E2E", TITLE, "240", "120", "3366CC"],
                                      env=cls.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        if cls.window.stdout.readline() != b"ready\n":
            cls.tearDownClass()
            raise AssertionError("the test window did not come up")

    @classmethod
    def tearDownClass(cls):
        stop_companions_of(cls.env)
        if getattr(cls, "window", None):
            stop_process(cls.window)
        stop_process(cls.kwin)
        cls.log.close()
        cls.bus.stop()
        shutil.rmtree(cls.home, ignore_errors=True)

    @classmethod
    def takes_screenshots(cls):
        return cls.compositing.startswith("gl")

    def tool(self, *args):
        return toolrun.run(TOOL, [a.encode() for a in args], env=self.env)

    def assertRefusedWithoutOpenGL(self, *args):
        refused = self.tool("capture", *args)
        self.assertEqual((refused.status, refused.stdout, refused.stderr), (1, b"", NO_OPENGL), args)

    def png(self, path, region=None):
        args = [PROBE, "png", path] + ([str(v) for v in region] + ["3366cc"] if region else [])
        completed = subprocess.run(args, capture_output=True)
        return completed.stdout.decode().splitlines()[0] if completed.stdout else "", completed.returncode == 0


class CaptureUnderKwin(KwinSession):
    def refusal_without_desktop_entry(self, tool=None, companion=None, exec_value=None):
        """A companion that cannot write its desktop entry: KWin refuses, and the tool says what to install."""
        data_home = self.env["XDG_DATA_HOME"]
        applications = os.path.join(data_home, "applications")
        os.makedirs(data_home, exist_ok=True)
        if os.path.isdir(applications):
            os.rmdir(applications)
        open(applications, "w").close()  # a file where the directory would go
        companion = companion or os.path.realpath(os.path.join(os.path.dirname(TOOL), "Shotlux"))
        entry = os.path.join(applications, "io.shotlux.Shotlux-%016x.desktop" % fnv1a64(companion))
        out = os.path.join(self.home, "refused.png")
        refused = toolrun.run(tool or TOOL, [b"capture", b"--screen", b"--out", out.encode()], env=self.env)
        message = ("shotlux: KWin refused the screenshot: it serves only programs whose desktop entry has Exec=%s and "
                   "X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2; install one (cmake --install puts it "
                   "into <prefix>/share/applications), e.g. as %s (the companion could not write it itself: cannot "
                   "create %s)\n" % (exec_value or companion, entry, applications))
        self.assertEqual((refused.status, refused.stdout, refused.stderr), (1, b"", message.encode()))
        self.assertFalse(os.path.exists(out))
        self.assertTrue(stop_companions_of(self.env))
        os.remove(applications)

    def test_a_companion_whose_path_holds_reserved_characters(self):
        """Its entry's Exec= line is quoted, so that KWin finds it; the advice shows the quoted line."""
        if not self.takes_screenshots():
            self.skipTest("KWin composites with %s: no screenshot is served to any entry" % self.compositing)
        place = os.path.join(self.home, "My Builds (2) $x `q` it's #1;&")
        bundle = os.path.join(place, "Shotlux.app")
        shutil.copytree(os.path.dirname(os.path.dirname(os.path.dirname(TOOL))), bundle, symlinks=True)
        tool = os.path.join(bundle, "Contents", "MacOS", "shotlux")
        companion = os.path.join(bundle, "Contents", "MacOS", "Shotlux")
        exec_value = '"%s"' % companion
        try:
            self.refusal_without_desktop_entry(tool, companion, exec_value)
            out = os.path.join(self.home, "reserved.png")
            screen = toolrun.run(tool, [b"capture", b"--screen", b"--out", out.encode()], env=self.env)
            self.assertEqual((screen.status, screen.stdout, screen.stderr), (0, out.encode() + b"\n", b""))
            self.assertEqual(self.png(out)[0], "1280 720 8 2")
            entry = os.path.join(self.env["XDG_DATA_HOME"], "applications",
                                 "io.shotlux.Shotlux-%016x.desktop" % fnv1a64(companion))
            with open(entry) as f:
                self.assertIn("\nExec=%s\n" % exec_value, f.read())
        finally:
            self.assertTrue(stop_companions_of(self.env))
            shutil.rmtree(place, ignore_errors=True)
            applications = os.path.join(self.env["XDG_DATA_HOME"], "applications")
            if os.path.isdir(applications):
                shutil.rmtree(applications)
            elif os.path.exists(applications):
                os.remove(applications)

    def test_lists_and_captures_through_the_companion_the_tool_starts(self):
        # First, while KWin has never seen an entry for the companion.
        if self.takes_screenshots():
            self.refusal_without_desktop_entry()

        # The next companion writes its entry; its first capture waits until KWin has seen it.
        started = time.monotonic()
        listed = self.tool("list", "--json")
        first_list = time.monotonic() - started
        self.assertEqual((listed.status, listed.stderr), (0, b""))
        windows = json.loads(listed.stdout)["windows"]
        self.assertEqual([(w["app"], w["title"], w["width"], w["height"]) for w in windows],
                         [("org.shotlux.E2E", TITLE, 240, 120)])
        window_id = windows[0]["id"]
        self.assertTrue(0 < window_id < 10 ** 10, window_id)
        if not self.takes_screenshots():
            for args in (["--screen"], ["--window-id", str(window_id)], []):
                self.assertRefusedWithoutOpenGL(*args, "--out", os.path.join(self.home, "refused.png"))
            self.assertFalse(os.path.exists(os.path.join(self.home, "refused.png")))
            return

        out = os.path.join(self.home, "screen.png")
        started = time.monotonic()
        screen = self.tool("capture", "--screen", "--json", "--out", out)
        first_capture = time.monotonic() - started
        expected = '{"height":720,"ok":true,"path":"%s","width":1280}\n' % out.replace("/", "\\/")
        self.assertEqual((screen.status, screen.stdout, screen.stderr), (0, expected.encode(), b""))
        # KWin centres the window.
        self.assertEqual(self.png(out, ((1280 - 240) // 2, (720 - 120) // 2, 240, 120)), ("1280 720 8 2", True))

        out = os.path.join(self.home, "window.png")
        captured = self.tool("capture", "--window-id", str(window_id), "--out", out)
        self.assertEqual((captured.status, captured.stdout, captured.stderr), (0, out.encode() + b"\n", b""))
        self.assertEqual(self.png(out, (0, 0, 240, 120)), ("240 120 8 2", True))

        out = os.path.join(self.home, "default.png")
        self.assertEqual(self.tool("capture", "--out", out).status, 0)
        self.assertEqual(self.png(out, (0, 0, 240, 120)), ("240 120 8 2", True))

        missing = self.tool("capture", "--app", "gamma", "--out", out)
        self.assertEqual((missing.status, missing.stdout, missing.stderr),
                         (1, b"", b'shotlux: no window of an app matching "gamma"\n'))

        entries = os.listdir(os.path.join(self.env["XDG_DATA_HOME"], "applications"))
        self.assertEqual(len(entries), 1, entries)
        self.assertTrue(entries[0].startswith("io.shotlux.Shotlux-"), entries)
        print("first list, the companion's start included: %.0f ms; first capture, until KWin saw the new entry: "
              "%.0f ms" % (first_list * 1000, first_capture * 1000), file=sys.stderr)

    def test_then_a_decorated_window_is_listed_at_the_size_it_is_captured(self):
        """KWin frames it (title bar, borders) and draws a shadow around the frame, which is not the window."""
        framed = subprocess.Popen([TEST_WINDOW, *WINDOW_OPTIONS, "--decorated", "org.shotlux.Framed", "framed", "200",
                                   "100", "CC6633"], env=self.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            self.assertEqual(framed.stdout.readline(), b"ready\n")
            listed = self.tool("list", "--json")
            self.assertEqual((listed.status, listed.stderr), (0, b""))
            window = [w for w in json.loads(listed.stdout)["windows"] if w["app"] == "org.shotlux.Framed"][0]
            self.assertTrue(window["width"] >= 200 and window["height"] > 100, window)  # the frame is listed
            out = os.path.join(self.home, "framed.png")
            if not self.takes_screenshots():
                self.assertRefusedWithoutOpenGL("--window-id", str(window["id"]), "--out", out)
                return
            captured = self.tool("capture", "--window-id", str(window["id"]), "--json", "--out", out)
            self.assertEqual((captured.status, captured.stderr), (0, b""))
            size = json.loads(captured.stdout)
            self.assertEqual((size["width"], size["height"]), (window["width"], window["height"]))
            # The frame and nothing around it: the window's own pixels fill its lower part (below the
            # title bar, with no borders to the sides or below in KWin's default look) to the edges.
            inside = subprocess.run([PROBE, "png", out, "0", str(window["height"] - 100), "200", "100", "cc6633"],
                                    capture_output=True)
            self.assertEqual(inside.returncode, 0, inside.stdout)

        finally:
            stop_process(framed)


class CaptureUnderKwinAtScale2(KwinSession):
    KWIN_OPTIONS = ("--scale", "2")

    def test_listed_in_the_pixels_of_the_captures(self):
        listed = self.tool("list", "--json")
        self.assertEqual((listed.status, listed.stderr), (0, b""))
        window = json.loads(listed.stdout)["windows"][0]
        out = os.path.join(self.home, "window.png")
        if not self.takes_screenshots():
            self.assertRefusedWithoutOpenGL("--window-id", str(window["id"]), "--out", out)
            return
        captured = self.tool("capture", "--window-id", str(window["id"]), "--json", "--out", out)
        self.assertEqual((captured.status, captured.stderr), (0, b""))
        size = json.loads(captured.stdout)
        self.assertEqual((size["width"], size["height"]), (window["width"], window["height"]))
        self.assertEqual((window["width"], window["height"]), (480, 240), "the window's 240x120 at scale 2")
        screen = os.path.join(self.home, "screen.png")
        self.assertEqual(self.tool("capture", "--screen", "--out", screen).status, 0)
        region = (window["x"], window["y"], window["width"], window["height"])
        probe = subprocess.run([PROBE, "png", screen, *map(str, region), "3366cc"], capture_output=True)
        self.assertEqual(probe.returncode, 0, (probe.stdout, region))


if __name__ == "__main__":
    drop_root()
    TOOL, TEST_WINDOW, PROBE = sys.argv[1:4]
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:])

"""End to end on a headless sway: the real tool starts the real companion from
its bundle, lists the windows and captures the screen, a window, an app and
the focused window; on a headless weston, which offers no capture, every
request fails with the compositor named.
Beside an X server, one companion serves both: each tool the desktop its own
environment names.
   sway_e2e_test.py SHOTLUX_TOOL TEST_WINDOW DESKTOP_PROBE [unittest arguments]"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from companionrun import PrivateDisplay, stop_companions_of
import sandbox
from sandbox import drop_root, wait_until
import toolrun
from wayland_session import Compositor, TestWindow, colour_at, read_png, uniform

TOOL = WINDOW = PROBE = None
GREEN, BLUE = "10c020", "2040f0"
TITLE = "Gr\u00fc\u00dfe \u2014 \u65e5\u672c"
NO_GEOMETRY = (b"shotlux: cannot capture a single window on this compositor: it does not tell where windows are "
               b"(wlr-foreign-toplevel-management has no geometry); capture --screen works\n")


def table_line(*columns):
    """A line of the tool's table (IDs 11, apps 20, titles 50 characters wide)."""
    widths = (11, 20, 50)
    return " ".join(c.ljust(w) for c, w in zip(columns, widths)) + " " + columns[3] + "\n"


class UserSession:
    """A home of its own for the tool and the companion, in the compositor's session."""

    def __init__(self, compositor):
        self.home = tempfile.mkdtemp(prefix="shotlux-wayland-home-")
        self.env = sandbox.isolated_env(self.home, **compositor.environment())

    def tool(self, *args):
        return toolrun.run(TOOL, [a.encode() for a in args], env=self.env)

    def close(self):
        stopped = stop_companions_of(self.env)
        shutil.rmtree(self.home, ignore_errors=True)
        return stopped


class OnCompositor(unittest.TestCase):
    """A compositor of the class's own with its test windows and a user of the tool in its session, once for
    every test of the class; stopped in reverse order."""

    @classmethod
    def start_user(cls, compositor, *windows):
        cls.compositor, cls.windows = compositor, windows
        cls.user = UserSession(compositor)

    @classmethod
    def tearDownClass(cls):
        stopped = cls.user.close()
        for window in reversed(cls.windows):
            window.close()
        cls.compositor.stop()
        assert stopped, "a companion did not stop"

    def out(self, name):
        return os.path.join(self.user.home, name)


class OnSway(OnCompositor):
    @classmethod
    def setUpClass(cls):
        cls.sway = Compositor("sway")
        cls.tiled = TestWindow(WINDOW, cls.sway, "shotlux.e2e", TITLE, 300, 200, GREEN)
        cls.floating = TestWindow(WINDOW, cls.sway, "shotlux.float", "Floating", 200, 100, BLUE)
        cls.tiled.wait_drawn(1280, 720)
        settled = wait_until(lambda: sorted((v["rect"]["width"], v["rect"]["height"]) for v in cls.sway.views())
                             == [(200, 100), (1280, 720)])
        assert settled, "the layout did not settle"
        cls.ids = {v["pid"]: v["id"] for v in cls.sway.views()}
        cls.start_user(cls.sway, cls.tiled, cls.floating)
        cls.whole = cls.sway.captures_toplevels()

    def test_list_front_to_back(self):
        floating, tiled = self.ids[self.floating.pid], self.ids[self.tiled.pid]
        table = self.user.tool("list")
        expected = (table_line("ID", "APP", "TITLE", "SIZE") +
                    table_line(str(floating), "shotlux.float", "Floating", "200x100") +
                    table_line(str(tiled), "shotlux.e2e", TITLE, "1280x720"))
        self.assertEqual((table.status, table.stdout.decode(), table.stderr), (0, expected, b""))

        listed = self.user.tool("list", "--json")
        self.assertEqual((listed.status, listed.stderr), (0, b""))
        expected = {"ok": True, "windows": [
            {"app": "shotlux.float", "focused": True, "height": 100, "id": floating, "pid": self.floating.pid,
             "title": "Floating", "width": 200, "x": 100, "y": 100},
            {"app": "shotlux.e2e", "focused": False, "height": 720, "id": tiled, "pid": self.tiled.pid,
             "title": TITLE, "width": 1280, "x": 0, "y": 0}]}
        self.assertEqual(listed.stdout, json.dumps(expected, sort_keys=True, separators=(",", ":"),
                                                   ensure_ascii=False).replace("/", "\\/").encode() + b"\n")

    def test_captures(self):
        out = self.out("screen.png")
        screen = self.user.tool("capture", "--screen", "--json", "--out", out)
        expected = '{"height":720,"ok":true,"path":"%s","width":1280}\n' % out.replace("/", "\\/")
        self.assertEqual((screen.status, screen.stdout, screen.stderr), (0, expected.encode(), b""))
        png = read_png(out)
        self.assertEqual(png[:2], (1280, 720))
        self.assertTrue(uniform(png, 100, 100, 200, 100, BLUE) and uniform(png, 0, 0, 100, 720, GREEN, step=7) and
                        uniform(png, 300, 0, 980, 720, GREEN, step=7))

        tiled = self.ids[self.tiled.pid]
        for args in (["--window-id", str(tiled)], ["--app", "E2E"]):
            self.assert_tiled_captured(args)
        # Focused, the tiled window stays under the floating one.
        self.sway.swaymsg("[con_id=%d] focus" % tiled)
        try:
            self.assert_tiled_captured([])
        finally:
            self.sway.swaymsg("[con_id=%d] focus" % self.ids[self.floating.pid])

        for args in (["--app", "FLOAT"], []):
            self.assert_floating_captured(args)

    def test_every_listed_window_captured(self):
        listed = self.user.tool("list", "--json")
        self.assertEqual((listed.status, listed.stderr), (0, b""))
        windows = json.loads(listed.stdout)["windows"]
        self.assertEqual(sorted(w["id"] for w in windows), sorted(self.ids.values()))
        for window in windows:
            args = ["--window-id", str(window["id"])]
            if window["app"] == "shotlux.float":
                self.assert_floating_captured(args)
            else:
                self.assert_tiled_captured(args)

    def capture(self, args):
        out = self.out("chosen.png")
        chosen = self.user.tool("capture", *args, "--out", out)
        self.assertEqual((chosen.status, chosen.stdout, chosen.stderr), (0, out.encode() + b"\n", b""), args)
        return read_png(out)

    def assert_tiled_captured(self, args):
        """The tiled window, under the floating one: whole where sway offers windows as capture sources."""
        png = self.capture(args)
        self.assertEqual(png[:2], (1280, 720), args)
        if self.whole:
            self.assertTrue(uniform(png, 0, 0, 1280, 720, GREEN, step=5), "the covered window's own pixels %s" % args)
        else:
            self.assertTrue(uniform(png, 100, 100, 200, 100, BLUE) and uniform(png, 0, 0, 100, 720, GREEN, step=7),
                            "a covered window shows what covers it %s" % args)

    def assert_floating_captured(self, args):
        png = self.capture(args)
        self.assertEqual(png[:2], (200, 100), args)
        self.assertTrue(uniform(png, 0, 0, 200, 100, BLUE, step=1), args)

    def test_failures(self):
        missing = self.user.tool("capture", "--window-id", "99999", "--out", self.out("none.png"))
        self.assertEqual((missing.status, missing.stdout, missing.stderr),
                         (1, b"", b"shotlux: no window with id 99999 is on screen\n"))
        nowhere = self.user.tool("capture", "--app", "no-such-app", "--out", self.out("none.png"))
        self.assertEqual((nowhere.status, nowhere.stderr), (1, b'shotlux: no window of an app matching "no-such-app"\n'))
        self.assertFalse(os.path.exists(self.out("none.png")))


class OnSwayAtScale2(OnCompositor):
    """Listed as captured: sizes in the pixels of the window's capture, positions in those of the screen's."""

    @classmethod
    def setUpClass(cls):
        cls.sway = Compositor("sway", width=1280, height=720, scale=2)
        cls.tiled = TestWindow(WINDOW, cls.sway, "shotlux.e2e", "tiled", 300, 200, GREEN)
        cls.floating = TestWindow(WINDOW, cls.sway, "shotlux.float", "floating", 200, 100, BLUE)
        cls.tiled.wait_drawn(640, 360)
        settled = wait_until(lambda: sorted((v["rect"]["width"], v["rect"]["height"]) for v in cls.sway.views())
                             == [(200, 100), (640, 360)])
        assert settled, "the layout did not settle"
        cls.start_user(cls.sway, cls.tiled, cls.floating)

    def test_listed_size_is_captured_size(self):
        listed = self.user.tool("list", "--json")
        self.assertEqual((listed.status, listed.stderr), (0, b""))
        windows = {w["title"]: w for w in json.loads(listed.stdout)["windows"]}
        geometry = {title: (w["x"], w["y"], w["width"], w["height"]) for title, w in windows.items()}
        self.assertEqual(geometry, {"floating": (200, 200, 400, 200), "tiled": (0, 0, 1280, 720)})
        screen_out = os.path.join(self.user.home, "screen.png")
        self.assertEqual(self.user.tool("capture", "--screen", "--out", screen_out).status, 0)
        screen = read_png(screen_out)
        self.assertEqual(screen[:2], (1280, 720))
        # A window captured as its own pixels comes at the density it draws at:
        # the test window draws at scale 1, half the output's.
        own = self.sway.captures_toplevels()
        for title, colour in (("floating", BLUE), ("tiled", GREEN)):
            with self.subTest(title):
                out = os.path.join(self.user.home, title + ".png")
                captured = self.user.tool("capture", "--window-id", str(windows[title]["id"]), "--json", "--out", out)
                self.assertEqual((captured.status, captured.stderr), (0, b""))
                size = json.loads(captured.stdout)
                width, height = geometry[title][2:]
                self.assertEqual((size["width"], size["height"]), (width // 2, height // 2) if own else (width, height))
        x, y, width, height = geometry["floating"]
        self.assertTrue(uniform(screen, x, y, width, height, BLUE), "the listed place in the screen's pixels")


class SwayBesideAnXServer(unittest.TestCase):
    """One user, one companion, two desktops: sway, and an X server with a window of its own."""

    @classmethod
    def setUpClass(cls):
        cls.sway = Compositor("sway", width=640, height=360)
        cls.window = TestWindow(WINDOW, cls.sway, "shotlux.sway", "on sway", 200, 100, GREEN)
        cls.window.wait_drawn(640, 360)
        cls.x = PrivateDisplay("320x240x24")
        cls.x_window = subprocess.Popen([PROBE, "window", cls.x.name, "0", "0", "100", "80", BLUE, "on X",
                                         "ShotluxProbe"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        cls.x_window.stdout.readline()
        cls.home = tempfile.mkdtemp(prefix="shotlux-wayland-home-")

    @classmethod
    def tearDownClass(cls):
        cls.x_window.stdin.close()
        cls.x_window.wait(timeout=10)
        cls.x_window.stdout.close()
        cls.x.stop()
        cls.window.close()
        cls.sway.stop()
        shutil.rmtree(cls.home, ignore_errors=True)

    def environments(self):
        sway = sandbox.isolated_env(self.home, **self.sway.environment())
        x_only = sandbox.isolated_env(self.home, DISPLAY=self.x.name)
        both = dict(sway, DISPLAY=self.x.name)  # sway with Xwayland names both: Wayland wins
        return sway, x_only, both

    def test_each_tool_gets_the_desktop_its_environment_names(self):
        sway, x_only, both = self.environments()
        expected = {"sway": ("on sway", (640, 360), (0, 0, 640, 360), GREEN),
                    "X": ("on X", (320, 240), (0, 0, 100, 80), BLUE)}
        cases = [  # (whose environment starts the companion, the tool's environment, the desktop it gets)
            ("X", x_only, "X"), ("X", sway, "sway"), ("X", both, "sway"),
            ("sway", sway, "sway"), ("sway", x_only, "X"),
        ]
        starters = {"X": x_only, "sway": sway}
        for started_in, env, desktop in cases:
            with self.subTest(companion=started_in, tool=desktop):
                # The first request starts the companion in that environment.
                first = toolrun.run(TOOL, [b"list"], env=starters[started_in])
                self.assertEqual(first.status, 0, first.stderr)
                title, size, region, colour = expected[desktop]
                listed = toolrun.run(TOOL, [b"list", b"--json"], env=env)
                self.assertEqual((listed.status, listed.stderr), (0, b""))
                self.assertEqual([w["title"] for w in json.loads(listed.stdout)["windows"]], [title])
                out = os.path.join(self.home, "screen.png")
                captured = toolrun.run(TOOL, [b"capture", b"--screen", b"--out", out.encode()], env=env)
                self.assertEqual((captured.status, captured.stderr), (0, b""))
                png = read_png(out)
                self.assertEqual(png[:2], size)
                self.assertTrue(uniform(png, *region, colour))
                self.assertTrue(stop_companions_of(x_only), "a companion did not stop")


@unittest.skipUnless(shutil.which("labwc"), "labwc is not installed")
class OnLabwc(OnCompositor):
    """A wlroots compositor without sway's IPC: windows from the foreign-toplevel lists, and captured whole
    (covered or not) where it offers the toplevel capture source."""

    @classmethod
    def setUpClass(cls):
        cls.labwc = Compositor("labwc")
        cls.under = TestWindow(WINDOW, cls.labwc, "shotlux.under", "Under", 400, 300, GREEN)
        cls.under.wait_drawn(400, 300)
        cls.over = TestWindow(WINDOW, cls.labwc, "shotlux.over", "Over", 400, 300, BLUE)
        cls.over.wait_drawn(400, 300)
        cls.start_user(cls.labwc, cls.under, cls.over)
        cls.whole = cls.labwc.captures_toplevels()

    def listed(self):
        listed = self.user.tool("list", "--json")
        self.assertEqual((listed.status, listed.stderr), (0, b""))
        return json.loads(listed.stdout)["windows"]

    def test_list_newest_and_focused_first(self):
        windows = self.listed()
        self.assertEqual([(w["app"], w["title"], w["focused"]) for w in windows],
                         [("shotlux.over", "Over", True), ("shotlux.under", "Under", False)])
        self.assertNotEqual(windows[0]["id"], windows[1]["id"])
        self.assertFalse(any("width" in w for w in windows), "labwc tells no geometry")

    def test_every_listed_window_captured_whole_else_refused(self):
        colours = {"Over": BLUE, "Under": GREEN}
        for window in self.listed():
            with self.subTest(window["title"]):
                out = self.out("id.png")
                captured = self.user.tool("capture", "--window-id", str(window["id"]), "--out", out)
                if not self.whole:  # labwc before 0.19: no window's place is known either
                    self.assertEqual((captured.status, captured.stdout, captured.stderr), (1, b"", NO_GEOMETRY))
                    self.assertFalse(os.path.exists(out))
                    continue
                self.assertEqual((captured.status, captured.stdout, captured.stderr), (0, out.encode() + b"\n", b""))
                png = read_png(out)
                self.assertEqual(png[:2], (400, 300))
                self.assertTrue(uniform(png, 0, 0, 400, 300, colours[window["title"]], step=1))

    def test_app_and_default(self):
        if not self.whole:
            self.skipTest("this labwc offers no toplevel capture source")
        for args, colour in ((["--app", "UNDER"], GREEN), ([], BLUE)):
            out = self.out("chosen.png")
            chosen = self.user.tool("capture", *args, "--out", out)
            self.assertEqual((chosen.status, chosen.stdout, chosen.stderr), (0, out.encode() + b"\n", b""), args)
            png = read_png(out)
            self.assertEqual(png[:2], (400, 300), args)
            self.assertTrue(uniform(png, 0, 0, 400, 300, colour, step=1), args)

    def test_screen_shows_both(self):
        out = self.out("screen.png")
        screen = self.user.tool("capture", "--screen", "--out", out)
        self.assertEqual((screen.status, screen.stderr), (0, b""))
        png = read_png(out)
        self.assertEqual(png[:2], (1280, 720))
        seen = {colour_at(png, x, y) for x in range(0, 1280, 8) for y in range(0, 720, 8)}
        self.assertTrue({GREEN, BLUE} <= seen, "the covered window shows beside the one over it")

    def test_failures(self):
        missing = self.user.tool("capture", "--window-id", "99999", "--out", self.out("none.png"))
        self.assertEqual((missing.status, missing.stdout, missing.stderr),
                         (1, b"", b"shotlux: no window with id 99999 is on screen\n"))
        self.assertFalse(os.path.exists(self.out("none.png")))


class OnWeston(unittest.TestCase):
    def setUp(self):
        self.weston = Compositor("weston")
        self.user = UserSession(self.weston)

    def tearDown(self):
        stopped = self.user.close()
        self.weston.stop()
        self.assertTrue(stopped, "a companion did not stop")

    def test_every_request_fails_naming_the_compositor(self):
        message = (b"shotlux: cannot capture on this Wayland session: weston is not supported; it offers none of "
                   b"the capture interfaces the companion knows (wlr-screencopy, KWin's ScreenShot2, Mutter's "
                   b"ScreenCast)\n")
        out = os.path.join(self.user.home, "screen.png")
        for args in (["capture", "--screen", "--out", out], ["list"], ["capture", "--out", out]):
            result = self.user.tool(*args)
            self.assertEqual((result.status, result.stdout, result.stderr), (1, b"", message), args)
        self.assertFalse(os.path.exists(out), "no image at all, not a black one")


if __name__ == "__main__":
    drop_root()
    TOOL, WINDOW, PROBE = sys.argv[1:4]
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:])

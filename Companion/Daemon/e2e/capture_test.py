"""End to end on a private X display: the real tool starts the real companion
from its bundle, lists a test window and captures it, the whole screen and an
app; the companion reconnects when the X server comes back, hands over to a
fresh one when its display is gone, and never waits on a hung server for long.
   capture_test.py SHOTLUX_TOOL DESKTOP_PROBE [unittest arguments]"""

import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

from companionrun import Companion, Exchange, PrivateDisplay, companions_of, instrumented, new_id, stop_companions_of
from sandbox import resident_kib, session_env, wait_until
import toolrun

TOOL = PROBE = None
TITLE = "Gr\u00fc\u00dfe \u2014 \u65e5\u672c"
WINDOW = {"x": 30, "y": 40, "width": 120, "height": 80}
COLOUR = "3366cc"


class CaptureOnAPrivateDisplay(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="shotlux-capture-e2e-")
        self.display = PrivateDisplay()
        self.env = session_env(self.home, DISPLAY=self.display.name)
        self.window = subprocess.Popen(
            [PROBE, "window", self.display.name, *(str(WINDOW[k]) for k in ("x", "y", "width", "height")), COLOUR,
             TITLE, "ShotluxProbe"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.window_id = int(self.window.stdout.readline())

    def tearDown(self):
        if self.display.process.poll() is None:
            self.display.process.send_signal(signal.SIGCONT)
        for companion in self.companions:
            companion.stop(signal.SIGKILL)
        self.assertTrue(stop_companions_of(self.env), "a companion did not stop")
        self.close_window()
        self.display.stop()
        self.display.release()
        shutil.rmtree(self.home, ignore_errors=True)

    companions = ()

    def close_window(self):
        if self.window.stdin.closed:
            return
        self.window.stdin.close()
        self.window.wait(timeout=30)
        self.window.stdout.close()

    def start_companion(self):
        """The bundle's companion as the test's own child, logging to standard error."""
        companion = Companion(os.path.join(os.path.dirname(TOOL), "Shotlux"), self.env)
        self.companions = [*self.companions, companion]
        return companion.wait_started()

    def log_text(self):
        try:
            with open(os.path.join(self.env["XDG_STATE_HOME"], "Shotlux", "Shotlux.log")) as log:
                return log.read()
        except FileNotFoundError:
            return ""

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
        self.close_window()
        self.display.stop(keep_number=True)
        self.assertTrue(wait_until(lambda: "connection to the display broke" in self.log_text()))
        self.display.start()
        self.window = subprocess.Popen(
            [PROBE, "window", self.display.name, "0", "0", "50", "60", COLOUR, "again", "ShotluxProbe"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.window.stdout.readline()
        back = self.tool("list", "--json")
        self.assertEqual(back.status, 0, back.stderr)
        self.assertEqual([w["title"] for w in json.loads(back.stdout)["windows"]], ["again"])
        self.assertEqual(companions_of(self.env), companions, "the same companion, reconnected")

    def test_after_a_new_login_the_running_companion_serves_the_new_display(self):
        """As after logging out and in again: the tool comes with another display."""
        first = self.start_companion()
        self.assertEqual(self.tool("list").status, 0)
        old, self.display = self.display, PrivateDisplay()  # started first: it cannot take the old number
        self.close_window()
        old.stop(keep_number=True)
        self.addCleanup(old.release)
        old_display = old.name
        self.env["DISPLAY"] = self.display.name
        self.window = subprocess.Popen([PROBE, "window", self.display.name, "0", "0", "50", "60", COLOUR, "new session",
                                        "ShotluxProbe"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.window.stdout.readline()
        fresh = self.tool("list", "--json")
        self.assertEqual(fresh.status, 0, fresh.stderr)
        self.assertEqual([w["title"] for w in json.loads(fresh.stdout)["windows"]], ["new session"])
        self.assertIsNone(first.process.poll(), "the same companion serves it")
        # A tool that names no display gets the companion's own session, which
        # has gone: it is told so, and the companion leaves for a fresh one.
        no_display = dict(self.env)
        del no_display["DISPLAY"]
        gone = toolrun.run(TOOL, [b"list"], env=no_display)
        self.assertEqual((gone.status, gone.stdout), (1, b""))
        # The answer comes from the old companion, or from the fresh one the
        # tool started once the old one had let go: either way a clear refusal.
        self.assertTrue(b"cannot open X display " + old_display.encode() in gone.stderr or
                        b"no display: neither WAYLAND_DISPLAY nor DISPLAY is set" in gone.stderr, gone.stderr)
        self.assertEqual(first.process.wait(timeout=10), 0, "the companion of the old session left")

    def test_new_screenshots_are_private_and_replaced_ones_keep_their_mode(self):
        previous = os.umask(0o022)
        try:
            self.start_companion()
        finally:
            os.umask(previous)
        fresh = os.path.join(self.home, "fresh.png")
        self.assertEqual(self.tool("capture", "--screen", "--out", fresh).status, 0)
        self.assertEqual(stat.S_IMODE(os.stat(fresh).st_mode), 0o600)
        shared = os.path.join(self.home, "shared.png")
        with open(shared, "w") as f:
            f.write("an older screenshot")
        os.chmod(shared, 0o644)
        self.assertEqual(self.tool("capture", "--screen", "--out", shared).status, 0)
        self.assertEqual(stat.S_IMODE(os.stat(shared).st_mode), 0o644)
        self.assertEqual(self.png(shared), ("320 240 8 2", True))

    def test_a_name_of_the_longest_allowed_length(self):
        self.start_companion()
        directory = os.path.join(self.home, "shots")
        os.mkdir(directory)
        out = os.path.join(directory, "n" * 251 + ".png")
        captured = self.tool("capture", "--screen", "--out", out)
        self.assertEqual((captured.status, captured.stdout, captured.stderr), (0, out.encode() + b"\n", b""))
        self.assertEqual(os.listdir(directory), [os.path.basename(out)])

    def test_a_hung_x_server_fails_the_request_and_never_holds_off_sigterm_for_long(self):
        companion = self.start_companion()
        self.assertEqual(self.tool("list").status, 0)
        self.display.process.send_signal(signal.SIGSTOP)
        started = time.monotonic()
        hung = self.tool("capture", "--screen", "--out", os.path.join(self.home, "hung.png"))
        self.assertEqual((hung.status, hung.stdout, hung.stderr), (1, b"", b"shotlux: the X server did not answer\n"))
        again = self.tool("list")  # connecting to the hung server is bounded too
        self.assertEqual((again.status, again.stderr), (1, b"shotlux: the X server did not answer\n"))
        self.assertLess(time.monotonic() - started, 20)
        self.assertEqual(companion.process.wait(timeout=10), 0, "it cannot reach a desktop: it leaves")

        second = self.start_companion()
        Exchange(self.env).write_request({"command": "capture", "screen": True, "out": os.path.join(self.home, "x.png")})
        time.sleep(0.5)  # now waiting on the server
        second.process.send_signal(signal.SIGTERM)
        self.assertEqual(second.process.wait(timeout=10), 0, "SIGTERM ends it while the server hangs")

    def test_sigterm_ends_it_within_a_second_however_many_requests_wait(self):
        """Signals are looked at between requests, whether they waited before
        it started or arrived while it served; what is still queued stays for
        the next companion."""
        exchange = Exchange(self.env)
        for when in ("queued before it starts", "arriving while it serves"):
            with self.subTest(when):
                write = lambda n: [exchange.write_request(
                    {"command": "capture", "screen": True, "out": os.path.join(self.home, "%s-%d.png" % (when, i))})
                    for i in range(n)]
                ids = write(3000) if when.startswith("queued") else []
                companion = self.start_companion()
                if not ids:
                    ids = write(3000)
                    self.assertTrue(wait_until(lambda: os.path.exists(exchange.response_path(ids[0]))))
                companion.process.send_signal(signal.SIGTERM)
                started = time.monotonic()
                self.assertEqual(companion.process.wait(timeout=60), 0)
                seconds = time.monotonic() - started
                waiting = [i for i in ids if not os.path.exists(exchange.response_path(i))]
                print("%s: stopped %.0f ms after SIGTERM, %d of %d requests answered"
                      % (when, seconds * 1000, len(ids) - len(waiting), len(ids)), file=sys.stderr)
                self.assertLess(seconds, 1.0)
                self.assertTrue(waiting, "the whole queue was served first")
                self.assertEqual([i for i in waiting if not os.path.exists(exchange.request_path(i))], [],
                                 "queued requests stay")
                # The next companion serves them: a few, still fresh, as for tools that still wait.
                kept = waiting[:3]
                for request_id in ids:
                    if request_id not in kept and os.path.exists(exchange.request_path(request_id)):
                        os.unlink(exchange.request_path(request_id))
                for request_id in kept:
                    os.utime(exchange.request_path(request_id))
                following = self.start_companion()
                for request_id in kept:
                    self.assertIsNotNone(exchange.wait_for_response(request_id), "the next companion serves them")
                self.assertEqual(following.stop(), 0)

    def test_no_response_once_the_tool_has_given_up(self):
        companion = self.start_companion()
        exchange = Exchange(self.env)
        self.display.process.send_signal(signal.SIGSTOP)
        request_id = exchange.write_request({"command": "capture", "screen": True, "out": os.path.join(self.home, "late.png")})
        time.sleep(0.5)  # the companion now waits on the server
        os.unlink(exchange.request_path(request_id))  # as a tool that gives up does
        self.display.process.send_signal(signal.SIGCONT)
        self.assertTrue(companion.wait_logged(request_id + ": not answered"))
        self.assertIsNone(exchange.response(request_id))
        self.assertTrue(os.path.exists(os.path.join(self.home, "late.png")), "the capture itself was done")

    def test_huge_titles_are_cut_and_the_list_stays_small(self):
        companion = self.start_companion()
        many = subprocess.Popen([PROBE, "windows", self.display.name, "1100", str(64 * 1024)],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            self.assertEqual(many.stdout.readline(), b"ready\n")
            exchange = Exchange(self.env)
            request_id = exchange.write_request({"command": "list"})
            self.assertTrue(wait_until(lambda: companion.logged(request_id), timeout=60))
            size = os.path.getsize(exchange.response_path(request_id))
            self.assertLess(size, 16 << 20)
            windows = exchange.response(request_id)["windows"]
            self.assertEqual(len(windows), 1101)
            self.assertEqual({len(w["title"].encode()) for w in windows if w["title"] != TITLE}, {4096})
            if not instrumented(companion.process.pid):
                self.assertLess(resident_kib(companion.process.pid), 96 * 1024, "memory is given back")
        finally:
            many.stdin.close()
            many.wait(timeout=60)
            many.stdout.close()


class OnTwoMonitors(unittest.TestCase):
    """An X screen of two RandR monitors, the primary on the right: each window is listed in the pixels of the
    monitor it is on, at the size its capture has, so that the list maps onto `capture --screen`."""

    WINDOWS = {  # title: (x, y, width, height in the screen, colour, listed x, y)
        "left": (30, 40, 120, 80, "e01010", 30, 40),
        "right": (900, 100, 40, 30, "10c020", 100, 100),
        "across": (750, 300, 200, 50, "2040f0", -50, 300),
        "partly off": (1880, 1000, 100, 100, "f0e000", 1080, 1000),
    }

    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="shotlux-monitors-e2e-")
        cls.display = PrivateDisplay("1920x1080x24", server_options=["-noreset"])  # monitors last until a reset
        cls.env = session_env(cls.home, DISPLAY=cls.display.name)
        for monitor in (["left", "800/211x1080/285+0+0", "none"], ["*right", "1120/296x1080/285+800+0", "screen"]):
            subprocess.run(["xrandr", "--setmonitor", *monitor], env=cls.env, check=True)
        cls.windows = {}
        for title, (x, y, width, height, colour, _, _) in cls.WINDOWS.items():
            window = subprocess.Popen([PROBE, "window", cls.display.name, str(x), str(y), str(width), str(height),
                                       colour, title, "ShotluxProbe"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            cls.windows[title] = (window, int(window.stdout.readline()))

    @classmethod
    def tearDownClass(cls):
        stopped = stop_companions_of(cls.env)
        for window, _ in cls.windows.values():
            window.stdin.close()
            window.wait(timeout=30)
            window.stdout.close()
        cls.display.stop()
        shutil.rmtree(cls.home, ignore_errors=True)
        assert stopped, "a companion did not stop"

    def tool(self, *args):
        return toolrun.run(TOOL, [a.encode() for a in args], env=self.env)

    def region_is(self, path, x, y, width, height, colour):
        return subprocess.run([PROBE, "png", path, *(str(v) for v in (x, y, width, height)), colour]).returncode == 0

    def test_the_list_maps_onto_the_captures(self):
        listed = self.tool("list", "--json")
        self.assertEqual((listed.status, listed.stderr), (0, b""))
        geometry = {w["title"]: (w["x"], w["y"], w["width"], w["height"]) for w in json.loads(listed.stdout)["windows"]}
        screen = os.path.join(self.home, "screen.png")
        self.assertEqual(self.tool("capture", "--screen", "--out", screen).status, 0)
        for title, (_, _, width, height, colour, x, y) in self.WINDOWS.items():
            with self.subTest(title):
                shown_width = min(width, 1920 - self.WINDOWS[title][0])
                shown_height = min(height, 1080 - self.WINDOWS[title][1])
                self.assertEqual(geometry[title], (x, y, shown_width, shown_height))
                out = os.path.join(self.home, title + ".png")
                captured = self.tool("capture", "--window-id", str(self.windows[title][1]), "--json", "--out", out)
                self.assertEqual((captured.status, captured.stderr), (0, b""))
                size = json.loads(captured.stdout)
                self.assertEqual((size["width"], size["height"]), (shown_width, shown_height))
                self.assertTrue(self.region_is(out, 0, 0, shown_width, shown_height, colour))
        # The primary monitor's capture shows its windows where the list says, the part of one across both too.
        for title, (x, y, width, height) in (("right", geometry["right"]), ("partly off", geometry["partly off"]),
                                             ("across", (0, geometry["across"][1], 150, 50))):
            with self.subTest(screen=title):
                self.assertTrue(self.region_is(screen, x, y, width, height, self.WINDOWS[title][4]))


if __name__ == "__main__":
    TOOL, PROBE = sys.argv[1:3]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])

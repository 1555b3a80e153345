"""End to end on a private X display with large screens: 30 s after its last
request the companion gives back what it keeps for quick captures (the shared
memory segment, the pixel and PNG buffers), seen from outside in its memory
map and resident size, and the next capture still gives the right pixels.
   idle_release_test.py SHOTLUX_TOOL DESKTOP_PROBE [unittest arguments]"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from companionrun import Companion, PrivateDisplay, instrumented, mapped_files
from sandbox import resident_kib, session_env, wait_until
import toolrun

TOOL = PROBE = None
WIDTH, HEIGHT = 3840, 2160
FRAME_KIB = WIDTH * HEIGHT * 4 // 1024  # one frame of 32-bit pixels
SEGMENT = "/memfd:shotlux-capture"
RELEASE_SECONDS = 30
# Exact in every depth: each channel is 0 or 255.
COLOUR = "ff00ff"
WINDOW = (100, 80, 640, 360)
# One screen whose pixels the encoder reads as they are, and one whose pixels are converted first.
SCREENS = [("24-bit screen", "%dx%dx24" % (WIDTH, HEIGHT)), ("16-bit screen", "%dx%dx16" % (WIDTH, HEIGHT))]


def holds_segment(pid):
    return any(name.startswith(SEGMENT) for name in mapped_files(pid))


class Screen:
    """One screen of the shared server, with a window on it and a companion of its own."""

    def __init__(self, what, display, home):
        self.what = what
        self.home = home
        self.env = session_env(home, DISPLAY=display)
        self.window = subprocess.Popen([PROBE, "window", display, *(str(v) for v in WINDOW), COLOUR, "big screen",
                                        "ShotluxProbe"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.window.stdout.readline()  # its id, once it is viewable
        self.companion = Companion(os.path.join(os.path.dirname(TOOL), "Shotlux"), self.env).wait_started()
        self.pid = self.companion.process.pid

    def close(self):
        self.companion.stop()
        self.window.stdin.close()
        self.window.wait(timeout=30)
        self.window.stdout.close()

    def tool(self, *args):
        return toolrun.run(TOOL, [a.encode() for a in args], env=self.env)


class IdleReleaseOnLargeScreens(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="shotlux-idle-e2e-")
        cls.display = PrivateDisplay(SCREENS[0][1], [size for _, size in SCREENS[1:]])
        cls.screens = [Screen(what, "%s.%d" % (cls.display.name, number), os.path.join(cls.home, "screen%d" % number))
                       for number, (what, _) in enumerate(SCREENS)]

    @classmethod
    def tearDownClass(cls):
        for screen in cls.screens:
            screen.close()
        cls.display.stop()
        shutil.rmtree(cls.home, ignore_errors=True)

    def assert_captures(self, screen, name):
        out = os.path.join(screen.home, name)
        captured = screen.tool("capture", "--screen", "--out", out)
        self.assertEqual((captured.status, captured.stdout, captured.stderr), (0, out.encode() + b"\n", b""))
        described = subprocess.run([PROBE, "png", out, *(str(v) for v in WINDOW), COLOUR], capture_output=True)
        self.assertEqual((described.stdout.decode(), described.returncode), ("%d %d 8 2\n" % (WIDTH, HEIGHT), 0))

    def test_memory_kept_for_captures_is_given_back_after_thirty_idle_seconds(self):
        measured = not instrumented(self.screens[0].pid)  # AddressSanitizer keeps freed memory on purpose
        before = {}
        for screen in self.screens:
            with self.subTest(screen.what):
                self.assertEqual(screen.tool("list").status, 0)  # the display is open, nothing captured yet
                before[screen] = resident_kib(screen.pid)
                self.assert_captures(screen, "first.png")
                self.assertTrue(holds_segment(screen.pid), "the capture went through shared memory")
                if measured:
                    self.assertGreater(resident_kib(screen.pid), before[screen] + FRAME_KIB,
                                       "the frame's buffers are held right after the capture")
        captured = time.monotonic()

        def released():
            return not any(holds_segment(screen.pid) for screen in self.screens)
        self.assertTrue(wait_until(released, timeout=RELEASE_SECONDS + 30, interval=0.2),
                        "the segments were still mapped %d s after the last request" % (RELEASE_SECONDS + 30))
        self.assertGreater(time.monotonic() - captured, RELEASE_SECONDS - 5, "kept while captures may follow")

        for screen in self.screens:
            with self.subTest(screen.what):
                if measured:
                    self.assertLess(resident_kib(screen.pid), before[screen] + FRAME_KIB // 4,
                                    "idle, it holds little more than before its first capture")
                self.assert_captures(screen, "again.png")
                self.assertTrue(holds_segment(screen.pid), "the next capture maps a segment again")


if __name__ == "__main__":
    TOOL, PROBE = sys.argv[1:3]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])

"""End to end on a private X display: the companion renders the window list
ahead once changes pause, and answers the next `shotlux list` with those
bytes. Whether asked right after a change or once the list was prepared
again, the tool's table and JSON must be exactly what the windows are now, as
the test made them.
   prepared_list_test.py SHOTLUX_TOOL DESKTOP_PROBE [unittest arguments]"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from companionrun import Companion, PrivateDisplay
from sandbox import session_env
import toolrun

TOOL = PROBE = None
# The companion prepares the list 25 ms after the last change; this is well past it.
SETTLED_SECONDS = 0.3


def cell(text, width):
    return text + " " * (width - len(text))


def table_line(id_text, app, title, size):
    return (cell(id_text, 11) + " " + cell(app, 20) + " " + cell(title, 50) + " " + size + "\n").encode()


class Desktop:
    """The windows the test has made, as the probe's X client made them with
    no window manager: new windows go on top, mapping keeps a window's place
    in the stack, and the focus falls back to the pointer root when its window goes."""

    def __init__(self, probe, display):
        self.probe = subprocess.Popen([probe, "changes", display], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.stack = []  # bottom to top, unmapped windows too
        self.windows = {}
        self.focus = None
        self.process_name = os.path.basename(probe)[:15]

    def rename_process(self, name):
        self._ask("process " + name)
        self.process_name = name

    def close(self):
        self.probe.stdin.close()
        self.probe.wait(timeout=30)
        self.probe.stdout.close()

    def _ask(self, line):
        self.probe.stdin.write(line.encode() + b"\n")
        self.probe.stdin.flush()
        answer = self.probe.stdout.readline().decode().strip()
        if not answer:
            raise AssertionError("the probe did not make the change %r" % line)
        return answer

    def create(self, x, y, width, height, app, title):
        """app None: a window without a class, listed under its process's name."""
        window_id = int(self._ask("create %d %d %d %d %s %s" % (x, y, width, height, app or "-", title)))
        self.windows[window_id] = {"id": window_id, "app": app, "title": title, "x": x, "y": y, "width": width,
                                   "height": height, "pid": self.probe.pid, "mapped": True}
        self.stack.append(window_id)
        return window_id

    def change(self, verb, window_id, *values):
        self._ask(" ".join([verb, str(window_id), *(str(v) for v in values)]))
        window = self.windows.get(window_id)
        if verb == "title":
            window["title"] = values[0]
        elif verb == "move":
            window["x"], window["y"] = values
        elif verb == "resize":
            window["width"], window["height"] = values
        elif verb == "raise":
            self.stack.remove(window_id)
            self.stack.append(window_id)
        elif verb in ("map", "unmap"):
            window["mapped"] = verb == "map"
        elif verb == "focus":
            self.focus = window_id or None
        elif verb == "destroy":
            self.stack.remove(window_id)
            del self.windows[window_id]
        if verb in ("unmap", "destroy") and self.focus == window_id:
            self.focus = None

    def listed(self):
        """The windows front to back as `list --json` shows them."""
        shown = [self.windows[i] for i in reversed(self.stack) if self.windows[i]["mapped"]]
        return [{**{k: v for k, v in w.items() if k != "mapped"}, "app": w["app"] or self.process_name,
                 "focused": w["id"] == self.focus} for w in shown]

    def expected_json(self):
        document = {"ok": True, "windows": self.listed()}
        return (json.dumps(document, sort_keys=True, separators=(",", ":"), ensure_ascii=False) + "\n").encode()

    def expected_table(self):
        rows = [table_line(str(w["id"]), w["app"], w["title"], "%dx%d" % (w["width"], w["height"]))
                for w in self.listed()]
        return table_line("ID", "APP", "TITLE", "SIZE") + b"".join(rows)


class PreparedListsOnAPrivateDisplay(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="shotlux-prepared-e2e-")
        cls.display = PrivateDisplay("640x480x24")
        cls.env = session_env(cls.home, DISPLAY=cls.display.name)
        cls.companion = Companion(os.path.join(os.path.dirname(TOOL), "Shotlux"), cls.env).wait_started()
        cls.desktop = Desktop(PROBE, cls.display.name)

    @classmethod
    def tearDownClass(cls):
        cls.desktop.close()
        cls.companion.stop()
        cls.display.stop()
        shutil.rmtree(cls.home, ignore_errors=True)

    def assert_lists_as_made(self, when):
        for args, expected in ((["list"], self.desktop.expected_table()),
                               (["list", "--json"], self.desktop.expected_json())):
            with self.subTest(when=when, command=" ".join(args)):
                listed = toolrun.run(TOOL, args, env=self.env)
                self.assertEqual((listed.status, listed.stderr), (0, b""))
                self.assertEqual(listed.stdout.decode(), expected.decode())

    def test_every_answer_shows_the_windows_as_they_are_now(self):
        self.assert_lists_as_made("before any window")
        d = self.desktop
        a = d.create(10, 20, 200, 100, "Alpha", "alpha")
        b = d.create(250, 30, 120, 90, "Beta", "Gr\u00fc\u00dfe \u2014 beta")
        c = d.create(60, 200, 300, 150, "Gamma", "gamma, the top one")
        made = {}
        self.assert_lists_as_made("three windows")
        changes = [
            ("focus a", lambda: d.change("focus", a)),
            ("rename a", lambda: d.change("title", a, "alpha, renamed")),
            ("raise a", lambda: d.change("raise", a)),
            ("move b", lambda: d.change("move", b, 300, 250)),
            ("resize b", lambda: d.change("resize", b, 160, 70)),
            ("focus c", lambda: d.change("focus", c)),
            ("unmap c, the focused one", lambda: d.change("unmap", c)),
            ("map c again, in its old place", lambda: d.change("map", c)),
            ("focus on the pointer root", lambda: d.change("focus", 0)),
            ("a burst: b moved, resized, raised and renamed",
             lambda: [d.change("move", b, 5, 5), d.change("resize", b, 80, 60), d.change("raise", b),
                      d.change("title", b, "beta, dragged")]),
            ("new window d, without a class", lambda: made.update(d=d.create(400, 300, 100, 100, None, "delta"))),
            ("the process of d renamed", lambda: d.rename_process("renamed-probe")),
            ("unmap b", lambda: d.change("unmap", b)),
            ("destroy d", lambda: d.change("destroy", made["d"])),
            ("map b", lambda: d.change("map", b)),
        ]
        for what, make in changes:
            make()
            self.assert_lists_as_made("right after: " + what)
            time.sleep(SETTLED_SECONDS)
            self.assert_lists_as_made("once settled after: " + what)
            # The list answered straight from what was prepared, with no change in between.
            self.assert_lists_as_made("asked again after: " + what)


if __name__ == "__main__":
    TOOL, PROBE = sys.argv[1:3]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])

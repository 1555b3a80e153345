"""End to end under a real headless GNOME Shell: the real tool and the real
companion, run as the session's user, list two overlapping test windows,
capture the screen and the covered window, and without the shell extension
give the advice.
   gnome_test.py SHOTLUX_TOOL SHOTLUX_COMPANION GNOME_SESSION DESKTOP_PROBE [unittest arguments]"""

import json
import os
import subprocess
import sys
import threading
import time
import unittest

TOOL = COMPANION = SESSION = PROBE = None
_OWN_NAMESPACE = "SHOTLUX_GNOME_E2E_OWN_PID_NAMESPACE"
WINDOWS = [("io.shotlux.E2EBack", "Gr\u00fc\u00dfe back", 900, 560, "e01010"),
           ("io.shotlux.E2EFront", "front", 700, 400, "10c020")]


def as_session_user(argv):
    """The command as the session's user (uid 65534 when we are root)."""
    if os.getuid() != 0:
        return argv
    return ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", *argv]


class GnomeSession:
    """gnome_session as a child: the shell, its environment and the windows."""

    def __init__(self):
        arguments = [str(value) for window in WINDOWS for value in window]
        self.process = subprocess.Popen([SESSION, *arguments], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True)
        self.env, self.window_pids = {}, []
        for line in self.process.stdout:
            word, _, rest = line.rstrip("\n").partition(" ")
            if word == "env":
                name, _, value = rest.partition("=")
                self.env[name] = value
            elif word == "window":
                self.window_pids.append(int(rest))
            elif word == "ready":
                return
            else:
                raise AssertionError("the GNOME session did not start: " + line)
        raise AssertionError("the GNOME session ended before it was ready")

    def command(self, word):
        self.process.stdin.write(word + "\n")
        self.process.stdin.flush()
        return self.process.stdout.readline().strip()

    def stop(self):
        self.process.stdin.close()
        self.process.wait(timeout=60)
        self.process.stdout.close()


class Companion:
    """`Shotlux --foreground` as the session's user; its log lines kept."""

    def __init__(self, env):
        self.process = subprocess.Popen(as_session_user(["env", "-i", *("%s=%s" % kv for kv in env.items()),
                                                         COMPANION, "--foreground"]),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        text=True)
        self.lines = []
        threading.Thread(target=self._collect, daemon=True).start()
        deadline = time.monotonic() + 10
        while not any("started (pid" in line for line in self.lines):
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise AssertionError("the companion did not start: %r" % self.lines)
            time.sleep(0.01)

    def _collect(self):
        for line in self.process.stderr:
            self.lines.append(line.rstrip("\n"))

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


class ToolAndCompanionUnderGnomeShell(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = GnomeSession()
        cls.env = dict(cls.session.env)
        cls.env.update({"TMPDIR": cls.env["HOME"]})
        cls.companion = Companion(cls.env)

    @classmethod
    def tearDownClass(cls):
        cls.companion.stop()
        cls.session.stop()

    def tool(self, *args):
        completed = subprocess.run(as_session_user(["env", "-i", *("%s=%s" % kv for kv in self.env.items()),
                                                    TOOL, *args]),
                                   capture_output=True, timeout=30)
        return completed.returncode, completed.stdout, completed.stderr

    def png(self, path, region=None):
        args = [PROBE, "png", path] + ([str(v) for v in region] if region else [])
        completed = subprocess.run(args, capture_output=True, text=True)
        return completed.stdout.splitlines()[0] if completed.stdout else "", completed.returncode == 0

    def windows(self):
        status, out, err = self.tool("list", "--json")
        self.assertEqual((status, err), (0, b""))
        return json.loads(out)["windows"]

    def test_lists_and_captures(self):
        deadline = time.monotonic() + 10
        while len(self.windows()) < 2 and time.monotonic() < deadline:
            time.sleep(0.05)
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
            advice = (b"shotlux: GNOME Shell lists no windows to the companion until its shell extension is "
                      b"installed and enabled: install Shotlux (which puts the extension into "
                      b"share/gnome-shell/extensions/shotlux@shotlux.io), run `gnome-extensions enable "
                      b"shotlux@shotlux.io`, then log out and in again (GNOME Shell loads a new extension only at "
                      b"the next login)\n")
            self.assertEqual((status, stdout, stderr), (1, b"", advice))
            status, stdout, stderr = self.tool("list", "--json")
            self.assertEqual(status, 1)
        finally:
            self.assertEqual(self.session.command("enable"), "ok")


if __name__ == "__main__":
    # Out of sight of other companions of the same user elsewhere on the machine.
    if not os.environ.get(_OWN_NAMESPACE) and os.getuid() == 0:
        os.environ[_OWN_NAMESPACE] = "1"
        sys.stdout.flush()
        os.execvp("unshare", ["unshare", "--pid", "--fork", "--mount-proc", sys.executable] + sys.argv)
    TOOL, COMPANION, SESSION, PROBE = sys.argv[1:5]
    unittest.main(argv=[sys.argv[0]] + sys.argv[5:])

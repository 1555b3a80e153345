"""End to end: the installed completion scripts load where bash, zsh and fish
look for them, complete the commands and options, and ask the running
companion (a fake one here) for window ids and app names.
   completion_test.py CMAKE BUILD_DIR TOOL [unittest arguments]"""

import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from fake_companion import FakeCompanion, exchange_directory, respond
import sandbox

CMAKE = BUILD = TOOL = None
WAIT_SECONDS = 15.0  # generous: only a failure waits this long

# Titles and names that a naive reading of the JSON would get wrong: a member
# name, braces and an escaped slash inside strings, a blank and a slash in apps.
WINDOWS = [
    {"id": 41943043, "app": "firefox", "title": 'Bugs "id":999, {x} \\ here', "width": 1280, "height": 800},
    {"id": 7, "app": "Google Chrome", "title": "a}b", "width": 1, "height": 2},
    {"id": 12, "app": "org/odd", "title": "", "width": 1, "height": 2},
]
IDS = ["41943043", "7", "12"]
APPS = ["firefox", "Google Chrome", "org/odd"]


class Installed(unittest.TestCase):
    """One installation of the completions and one fake companion for every case."""

    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="shotlux-completion-")
        cls.prefix = os.path.join(cls.home, "prefix")
        subprocess.run([CMAKE, "--install", BUILD, "--component", "completions", "--prefix", cls.prefix],
                       check=True, capture_output=True)
        bin_dir = os.path.join(cls.home, "bin")
        os.mkdir(bin_dir)
        # A copy outside the build's bundle: a tool found through PATH starts the
        # companion beside its real executable, which would race the fake one.
        shutil.copy(TOOL, os.path.join(bin_dir, "shotlux"))
        cls.env = sandbox.isolated_env(
            cls.home, PATH=bin_dir + ":/usr/bin:/bin", XDG_CONFIG_HOME=os.path.join(cls.home, "config"),
            XDG_DATA_DIRS=os.path.join(cls.prefix, "share") + ":/usr/share", TERM="dumb", INPUTRC="/dev/null",
            ZDOTDIR=cls.home)
        answer = {"ok": True, "windows": WINDOWS}
        cls.companion = FakeCompanion(exchange_directory(cls.env), respond(answer)).start()
        os.makedirs(cls.companion.directory, mode=0o700, exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        cls.companion.stop()
        shutil.rmtree(cls.home, ignore_errors=True)

    def require(self, shell):
        if shutil.which(shell) is None:
            self.skipTest(shell + " is not installed")


class Terminal:
    """An interactive shell on a pseudo-terminal, typed into as a user would."""

    def __init__(self, argv, env):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execvpe(argv[0], argv, env)
        self.output = b""

    def type(self, text):
        os.write(self.fd, text.encode())

    def wait_for(self, pattern, timeout=WAIT_SECONDS):
        """Reads until the output since the last call matches; returns that output."""
        deadline = time.monotonic() + timeout
        seen = b""
        while not re.search(pattern, seen):
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not select.select([self.fd], [], [], remaining)[0]:
                raise AssertionError("no %r in %r" % (pattern, seen))
            try:
                seen += os.read(self.fd, 65536)
            except OSError:
                raise AssertionError("the shell ended: %r" % seen)
        return seen

    def close(self):
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        os.close(self.fd)


class Bash(Installed):
    """bash-completion loads the script on demand from XDG_DATA_DIRS."""

    def setUp(self):
        self.require("bash")
        if not os.path.exists("/usr/share/bash-completion/bash_completion"):
            self.skipTest("bash-completion is not installed")
        self.shell = Terminal(["bash", "--norc", "--noprofile", "-i"], self.env)
        self.addCleanup(self.shell.close)
        self.shell.type("PS1='READY$ '; source /usr/share/bash-completion/bash_completion; "
                        "bind 'set show-all-if-ambiguous on'; bind 'set completion-query-items 0'\n")
        self.shell.wait_for(rb"READY\$ $")

    def complete(self, line):
        """The choices that bash lists for the line, between the typed line and the prompt drawn again."""
        self.shell.type(line + "\t")
        listed = self.shell.wait_for(rb"\n[\s\S]*READY\$ " + re.escape(line.encode()) + rb"$").decode()
        columns = listed.split("READY$")[0].split("\n", 1)[1]  # the lines below the typed one
        return [choice for choice in re.split(r"\s{2,}|[\r\n]+", columns) if choice.strip()]

    def test_the_command_word(self):
        self.shell.type("shotlux cap\t")
        self.shell.wait_for(rb"shotlux capture $")

    def test_window_ids_come_from_the_companion(self):
        self.assertEqual(sorted(self.complete("shotlux capture --window-id ")), sorted(IDS))

    def test_app_names_come_from_the_companion_quoted_for_the_shell(self):
        self.assertEqual(sorted(self.complete("shotlux capture --app ")),
                         sorted(["firefox", "Google\\ Chrome", "org/odd"]))
        self.shell.type("\x15shotlux capture --app Goo\t")
        self.shell.wait_for(rb"--app Google\\ Chrome $")

    def test_options_of_each_command(self):
        self.assertEqual(sorted(self.complete("shotlux capture --")),
                         ["--app", "--json", "--out", "--screen", "--window-id"])
        self.shell.type("\x15shotlux list --\t")
        self.shell.wait_for(rb"shotlux list --json $")


class Zsh(Installed):
    """compinit finds _shotlux in the vendor-completions directory."""

    def setUp(self):
        self.require("zsh")
        self.shell = Terminal(["zsh", "-f", "-i"], self.env)
        self.addCleanup(self.shell.close)
        completions = os.path.join(self.prefix, "share", "zsh", "vendor-completions")
        self.shell.type("fpath=(%s $fpath); autoload -Uz compinit; compinit -u -d %s/zcompdump; PS1='READY%%%% '\n"
                        % (completions, self.home))
        self.shell.wait_for(rb"READY% ")

    def test_the_command_word(self):
        self.shell.type("shotlux cap\t")
        self.shell.wait_for(rb"capture ")

    def test_window_ids_with_their_app_and_title(self):
        line = "shotlux capture --window-id "
        self.shell.type(line + "\t")
        listed = self.shell.wait_for(rb"\n[\s\S]*READY% " + re.escape(line.encode()) + rb"$").decode()
        rows = sorted(filter(None, (row.strip() for row in listed.splitlines()[1:-1])))  # below the typed line
        self.assertEqual([re.sub(r" +-- ", " -- ", row) for row in rows],
                         ["12 -- org/odd:", '41943043 -- firefox: Bugs "id":999, {x} \\ here',
                          "7 -- Google Chrome: a}b"])

    def test_app_names(self):
        self.shell.type("shotlux capture --app o\t")
        self.shell.wait_for(rb"org/odd ")


class Fish(Installed):
    """fish reads vendor completions below every XDG_DATA_DIRS entry."""

    def complete(self, line):
        self.require("fish")
        completed = subprocess.run(["fish", "-c", "complete -C " + fish_quote(line)], env=self.env,
                                   capture_output=True, timeout=60)
        self.assertEqual(completed.stderr, b"")
        return [entry.split("\t") for entry in completed.stdout.decode().splitlines()]

    def test_the_command_word(self):
        self.assertEqual(self.complete("shotlux cap"),
                         [["capture", "Capture a window or the main display to a PNG"]])

    def test_window_ids_with_their_app_and_title(self):
        self.assertEqual(sorted(self.complete("shotlux capture --window-id ")),
                         sorted([["41943043", 'firefox: Bugs "id":999, {x} \\ here'],
                                 ["7", "Google Chrome: a}b"], ["12", "org/odd: "]]))

    def test_app_names_and_options(self):
        self.assertEqual(sorted(entry[0] for entry in self.complete("shotlux capture --app ")), sorted(APPS))
        self.assertEqual([entry[0] for entry in self.complete("shotlux list --")], ["--json"])


def fish_quote(text):
    """fish's single quotes: only \\ and ' are special inside them."""
    return "'" + text.replace("\\", "\\\\").replace("'", "\\'") + "'"


if __name__ == "__main__":
    CMAKE, BUILD, TOOL = sys.argv[1:4]
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:])

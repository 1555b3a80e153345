"""End to end: finding the companion running, and starting it when it is not.

The tool is copied into app bundles of the test's own, each with a stand-in
`Shotlux` beside it that only records how it was started; a fake companion
of the test serves the requests. A companion counts as running when it holds
the lock on the tool's exchange directory or owns the bus name, whatever its
process is called. When the suite runs as root it runs the tool (and the
processes that play the companion) as another user, so that it can also show
that another user's processes do not count."""

import fcntl

import json
import os
import select
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import bridge_common
from bridge_common import BUS_NAME, Sandbox
from fake_companion import FakeCompanion, respond
from private_bus import PrivateBus
from sandbox import wait_until

OTHER_USER = 65534 if os.getuid() == 0 else None  # nobody

# Records its start (written whole, then renamed) as JSON; {linger} keeps it running.
STAND_IN = """#!/bin/sh
fds=$(for fd in 0 1 2; do printf '"fd%s": "%s", ' $fd "$(readlink /proc/$$/fd/$fd)"; done)
set -- "$0" $(cat /proc/$$/stat)
printf '{{%s"program": "%s", "pid": %s, "session": %s, "cwd": "%s", "marker": "%s"}}\\n' \\
    "$fds" "$1" "$2" "$7" "$(pwd -P)" "$SHOTLUX_TEST_MARKER" > '{facts}.tmp'
mv '{facts}.tmp' '{facts}'
{linger}
"""


def become_tool_user():
    if OTHER_USER is not None:
        os.setgroups([])
        os.setgid(OTHER_USER)
        os.setuid(OTHER_USER)


def hand_over(path):
    """Gives a directory tree to the tool's user."""
    if OTHER_USER is None:
        return
    for directory, names, files in os.walk(path):
        os.chown(directory, OTHER_USER, OTHER_USER)
        for name in names + files:
            os.lchown(os.path.join(directory, name), OTHER_USER, OTHER_USER)


def write_stand_in(path, facts, linger=False):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as script:
        script.write(STAND_IN.format(facts=facts, linger="exec sleep 20" if linger else ""))
    os.chmod(path, 0o755)


def process_name(pid):
    with open("/proc/%d/comm" % pid) as comm:
        return comm.read().rstrip("\n")


def read_facts(path, timeout=10):
    if not wait_until(lambda: os.path.exists(path), timeout=timeout):
        return None
    with open(path) as facts:
        return json.load(facts)


class Closing:
    def __init__(self, close):
        self.close = close


class Launch(unittest.TestCase):
    def setUp(self):
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="shotlux-launch-"))
        self.lingering = []

    def tearDown(self):
        for pid in self.lingering:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        shutil.rmtree(self.root, ignore_errors=True)

    def sandbox(self, bus=None, **env):
        box = Sandbox(bus, SHOTLUX_TEST_MARKER="inherited", **env)
        hand_over(box.home)
        return box

    def run_tool(self, box, tool, program=None, cwd=None, answer_after=0.3, **kwargs):
        """Runs the tool as its user while a fake companion serves its request."""
        hand_over(self.root)
        # Answers as the tool's user: the tool takes no response of another user's.
        with FakeCompanion(box.exchange, respond({"ok": True}, after=answer_after, owner=OTHER_USER)):
            return box.run(tool=tool, argv0=program or tool, cwd=cwd or self.root, preexec_fn=become_tool_user,
                           **kwargs)

    def make_bundle(self, name="Shotlux.app", linger=False):
        """A bundle holding a copy of the tool and a stand-in companion; returns (tool, facts)."""
        macos = os.path.join(self.root, name, "Contents", "MacOS")
        os.makedirs(macos, exist_ok=True)
        tool = os.path.join(macos, "shotlux")
        shutil.copy(bridge_common.TOOL, tool)
        facts = os.path.join(self.root, name + ".facts")
        write_stand_in(os.path.join(macos, "Shotlux"), facts, linger)
        return tool, facts

    def started(self, facts):
        launched = read_facts(facts)
        if launched is not None:
            self.lingering.append(launched["pid"])
            os.remove(facts)
        return launched

    def not_started(self, *facts):
        time.sleep(0.5)  # a start that was asked for has written its facts by then
        return not any(os.path.exists(path) for path in facts)

    def test_the_bundle_form_starts_the_companion_beside_the_tool(self):
        tool, facts = self.make_bundle()
        bundle = os.path.dirname(os.path.dirname(os.path.dirname(tool)))
        link = os.path.join(self.root, "bin", "shotlux")
        os.makedirs(os.path.dirname(link))
        os.symlink(tool, link)
        os.symlink(bundle, os.path.join(self.root, "Alias.app"))
        cases = [  # (how the tool is invoked, program name, working directory)
            ("full path", tool, tool, self.root),
            ("symbolic link into the bundle", link, link, self.root),
            ("through a linked bundle", tool, os.path.join(self.root, "Alias.app/Contents/MacOS/shotlux"), "/"),
            ("bare name from inside the bundle", tool, "shotlux", os.path.dirname(tool)),
            ("bare name from elsewhere", tool, "shotlux", self.root),
            ("relative path", tool, "Contents/MacOS/shotlux", bundle),
        ]
        for how, executable, program, cwd in cases:
            with self.subTest(how):
                box = self.sandbox()
                result, _ = self.run_tool(box, executable, program, cwd)
                self.assertEqual((result.status, result.stderr), (0, b""))
                launched = self.started(facts)
                self.assertIsNotNone(launched)
                self.assertEqual(launched["program"], os.path.join(bundle, "Contents/MacOS/Shotlux"))
                self.assertEqual(launched["session"], launched["pid"], "a session of its own")
                self.assertEqual([launched["fd%d" % fd] for fd in range(3)], ["/dev/null"] * 3)
                self.assertEqual(launched["cwd"], "/", "the invoker's directory stays free")
                self.assertEqual(launched["marker"], "inherited", "the environment is inherited")
                self.assertEqual(box.leftovers(), [])

    def test_the_started_companion_holds_none_of_the_invokers_descriptors(self):
        # ( shotlux list >/dev/null ) 3>&1 | cat: the reader must see its end when the tool ends.
        tool, facts = self.make_bundle(linger=True)
        read_end, write_end = os.pipe()
        try:
            result, _ = self.run_tool(self.sandbox(), tool, pass_fds=(write_end,))
            os.close(write_end)
            write_end = None
            self.assertEqual((result.status, result.stderr), (0, b""))
            self.assertIsNotNone(self.started(facts), "the stand-in runs on")
            readable, _, _ = select.select([read_end], [], [], 5)
            self.assertEqual(readable, [read_end], "the pipe is still held open")
            self.assertEqual(os.read(read_end, 1), b"")
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)

    def test_elsewhere_the_bus_activates_the_companion_without_waiting_for_it(self):
        outside = os.path.join(self.root, "usr", "local", "bin", "shotlux")
        os.makedirs(os.path.dirname(outside))
        shutil.copy(bridge_common.TOOL, outside)
        upper, upper_facts = self.make_bundle("Other.APP")
        mixed, mixed_facts = self.make_bundle("Mixed.App")
        decoy, decoy_facts = self.make_bundle("Y.app")  # a bundle someone left in the way
        shallow = os.path.join(self.root, "Shallow.app", "shotlux")
        os.makedirs(os.path.dirname(shallow))
        shutil.copy(bridge_common.TOOL, shallow)
        activated = os.path.join(self.root, "activated.facts")
        # The activated stand-in never takes the bus name: a tool that waited for the
        # bus's reply to its start request would wait for as long as the stand-in lingers.
        write_stand_in(os.path.join(self.root, "activated-companion"), activated, linger=True)
        cases = [
            ("outside any bundle", outside, outside, self.root),
            ("bare name outside a bundle", outside, "shotlux", os.path.dirname(outside)),
            ("bare name from inside another bundle", outside, "shotlux", os.path.dirname(decoy)),
            ("bundle extension APP", upper, upper, self.root),
            ("bundle extension App", mixed, mixed, self.root),
            ("fewer than three levels below a bundle", shallow, shallow, self.root),
        ]
        for how, executable, program, cwd in cases:
            with self.subTest(how), PrivateBus() as bus:
                bus.add_service(BUS_NAME, os.path.join(self.root, "activated-companion"))
                box = self.sandbox(bus)
                result, seconds = self.run_tool(box, executable, program, cwd, answer_after=1.0)
                self.assertEqual((result.status, result.stderr), (0, b""))
                self.assertLess(seconds, 10)
                self.assertIsNotNone(self.started(activated), "activated through the bus")
                self.assertTrue(self.not_started(upper_facts, mixed_facts, decoy_facts))

    def test_a_running_companion_is_not_started_again(self):
        tool, facts = self.make_bundle()
        sleepers = os.path.join(self.root, "processes")
        os.makedirs(sleepers)

        def process_named(name, as_tool_user=True):
            def start(bus, box):
                path = os.path.join(tempfile.mkdtemp(dir=sleepers), name)
                os.symlink(shutil.which("sleep"), path)  # the kernel names the process after the link
                hand_over(self.root)
                process = subprocess.Popen([path, "30"], preexec_fn=become_tool_user if as_tool_user else None)
                self.lingering.append(process.pid)
                wait_until(lambda: process_name(process.pid) == name[:15], timeout=10)
                return process
            return start

        def directory_locked(exchange_of):
            def lock(bus, box):
                directory = exchange_of(box)
                os.makedirs(directory, mode=0o700, exist_ok=True)
                hand_over(box.home)
                held = os.open(directory, os.O_RDONLY | os.O_DIRECTORY)
                fcntl.flock(held, fcntl.LOCK_EX)  # what a serving companion holds
                return Closing(lambda: os.close(held))
            return lock

        cases = [  # (what runs, whether it counts as the companion)
            ("bus name io.shotlux.Shotlux", lambda bus, box: bus.own_name(BUS_NAME), True),
            ("lock on the exchange directory", directory_locked(lambda box: box.exchange), True),
            ("lock on another data directory's exchange directory",
             directory_locked(lambda box: os.path.join(box.home, "other-data", "Shotlux", "cli")), False),
            ("process named Shotlux", process_named("Shotlux"), False),
            ("bus name io.shotlux.Shotlux.Beta", lambda bus, box: bus.own_name(BUS_NAME + ".Beta"), False),
            ("bus name io.shotlux.shotlux", lambda bus, box: bus.own_name("io.shotlux.shotlux"), False),
        ]
        for what, make_running, counts in cases:
            with self.subTest(what), PrivateBus() as bus:
                box = self.sandbox(bus)
                running = make_running(bus, box)
                result, _ = self.run_tool(box, tool)
                if isinstance(running, subprocess.Popen):
                    running.kill()
                    running.wait()
                else:
                    running.close()
                self.assertEqual(result.status, 0)
                if counts:
                    not_started = self.not_started(facts)
                    if not not_started:
                        self.started(facts)  # a start that should not have been leaves nothing for the next case
                    self.assertTrue(not_started, "started although running")
                else:
                    self.assertIsNotNone(self.started(facts), "not started although not running")

    def test_a_blocked_exchange_directory_starts_nothing(self):
        tool, facts = self.make_bundle()
        box = self.sandbox()
        vendor = os.path.dirname(box.exchange)
        os.makedirs(os.path.dirname(vendor), exist_ok=True)
        open(vendor, "w").close()  # a file named Shotlux where the directory belongs
        hand_over(box.home)
        result, seconds = self.run_tool(box, tool)
        message = "shotlux: cannot create the exchange directory %s: Not a directory\n" % box.exchange
        self.assertEqual((result.status, result.stderr), (1, message.encode()))
        self.assertLess(seconds, 6)
        self.assertTrue(self.not_started(facts))


if __name__ == "__main__":
    bridge_common.take_tool_argument()
    unittest.main()

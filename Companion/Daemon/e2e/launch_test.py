"""End to end: the real tool starts the real companion and gets its answer,
from the bundle it sits in, or through bus activation by name.
   launch_test.py SHOTLUX_TOOL SERVICE_DIR [unittest arguments]"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from companionrun import BUS_NAME, PrivateDisplay, companions_of, stop_companions_of
from private_bus import PrivateBus
from sandbox import session_env, wait_until
import toolrun

TOOL = SERVICE_DIR = None
NO_DISPLAY_HINT = b"dbus-update-activation-environment DISPLAY"


class ToolStartsTheCompanion(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="shotlux-launch-e2e-")
        self.env = session_env(self.home)
        self.bus = None

    def tearDown(self):
        self.assertTrue(stop_companions_of(self.env), "a companion did not stop")
        if self.bus:
            self.bus.stop()
        shutil.rmtree(self.home, ignore_errors=True)

    def with_bus(self):
        self.bus = PrivateBus(self.env).start()
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        shutil.copy(os.path.join(SERVICE_DIR, BUS_NAME + ".service"), self.bus.services)
        self.bus.call("org.freedesktop.DBus.ReloadConfig")

    def tool_outside_the_bundle(self):
        copy = os.path.join(self.home, "shotlux")
        shutil.copy(TOOL, copy)
        return copy

    def assert_no_display_failure(self, result):
        """Without a display the companion answers with a failure that says what to do."""
        self.assertEqual(result.status, 1, result.stderr)
        self.assertEqual(result.stdout, b"")
        self.assertTrue(result.stderr.startswith(b"shotlux: ") and result.stderr.endswith(b")\n"), result.stderr)
        self.assertIn(NO_DISPLAY_HINT, result.stderr)

    def assert_left(self):
        """A companion without a display leaves once it has answered, for one started afresh."""
        self.assertTrue(wait_until(lambda: not companions_of(self.env)), "the companion left")
        if self.bus:
            self.assertFalse(self.bus.name_has_owner(BUS_NAME))

    def test_from_its_bundle_without_any_bus(self):
        self.assert_no_display_failure(toolrun.run(TOOL, [b"list"], env=self.env))
        self.assert_left()
        self.assert_no_display_failure(
            toolrun.run(TOOL, [b"capture", b"--screen", b"--out", os.path.join(self.home, "s.png").encode()],
                        env=self.env))
        self.assert_left()

    def test_from_its_bundle_on_a_bus(self):
        self.with_bus()
        self.assert_no_display_failure(toolrun.run(TOOL, [b"list", b"--json"], env=self.env))
        self.assert_left()

    def test_by_bus_activation_when_the_tool_is_in_no_bundle(self):
        self.with_bus()
        self.assert_no_display_failure(toolrun.run(self.tool_outside_the_bundle(), [b"list"], env=self.env))
        self.assert_left()

    def test_a_process_merely_named_shotlux_is_no_companion(self):
        impostor_path = os.path.join(self.home, "bin", "Shotlux")
        os.makedirs(os.path.dirname(impostor_path))
        os.symlink(shutil.which("sleep"), impostor_path)  # the kernel names the process after the link
        impostor = subprocess.Popen([impostor_path, "30"], env={"PATH": "/usr/bin:/bin"})
        try:
            self.assert_no_display_failure(toolrun.run(TOOL, [b"list"], env=self.env))
        finally:
            impostor.kill()
            impostor.wait()

    def test_each_data_directory_has_a_companion_of_its_own(self):
        # Companions that reach a display stay: the second tool must start its
        # own while the first one's companion runs.
        display = PrivateDisplay()
        second_home = tempfile.mkdtemp(prefix="shotlux-launch-e2e-")
        second = session_env(second_home, DISPLAY=display.name)
        self.env["DISPLAY"] = display.name
        try:
            for env in (self.env, second):
                result = toolrun.run(TOOL, [b"list", b"--json"], env=env)
                self.assertEqual((result.status, result.stderr, result.stdout), (0, b"", b"{\"ok\":true,\"windows\":[]}\n"))
            self.assertEqual([len(companions_of(env)) for env in (self.env, second)], [1, 1])
        finally:
            self.assertTrue(stop_companions_of(second), "a companion did not stop")
            shutil.rmtree(second_home, ignore_errors=True)
            display.stop()

if __name__ == "__main__":
    TOOL, SERVICE_DIR = sys.argv[1:3]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])

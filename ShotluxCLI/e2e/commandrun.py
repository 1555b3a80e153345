"""What the command suites share: a fresh home for every run, and a look at
what a run left in the exchange directory."""

import os
import shutil
import sys
import tempfile
import unittest

import sandbox
import toolrun
from fake_companion import FakeCompanion, exchange_directory, respond
from private_bus import COMPANION_BUS_NAME, PrivateBus
from toolrun import NO_RESPONSE  # noqa: F401  (the suites take it from here)

# What a run whose result could not be written ends with (here: stdout on /dev/full).
CANNOT_WRITE = b"shotlux: cannot write to standard output: No space left on device\n"


def encoded(args):
    return [a if isinstance(a, bytes) else a.encode() for a in args]


class CommandTest(unittest.TestCase):
    tool = None
    command = None  # the command word the suite is about

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="shotlux-e2e-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.env = sandbox.isolated_env(self.home)

    def run_tool(self, *args, env=None, cwd=None, **kwargs):
        return toolrun.run(self.tool, encoded(args), env=env or self.env, cwd=cwd, **kwargs)

    def exchange_files(self, env=None):
        directory = exchange_directory(env or self.env)
        return sorted(os.listdir(directory)) if os.path.isdir(directory) else []

    def assert_result(self, result, status, stdout=b"", stderr=b""):
        self.assertEqual((result.status, result.stdout, result.stderr), (status, stdout, stderr))

    def assert_usage_error_sends_nothing(self, args, message):
        """A usage error ends the run before the exchange: no file is written."""
        result = self.run_tool(self.command, *args)
        self.assert_result(result, 2, stderr=toolrun.usage_error(message))
        self.assertEqual(self.exchange_files(), [])


class CompanionTest(CommandTest):
    """Runs with a private session bus on which the companion's name is owned,
    and a fake companion that answers in the run's exchange directory."""

    @classmethod
    def setUpClass(cls):
        cls.bus = PrivateBus().start()
        cls.owner = cls.bus.own_name(COMPANION_BUS_NAME)

    @classmethod
    def tearDownClass(cls):
        cls.owner.close()
        cls.bus.stop()

    def setUp(self):
        super().setUp()
        self.env = self.environment()

    def environment(self, **overrides):
        return sandbox.isolated_env(self.home, DBUS_SESSION_BUS_ADDRESS=self.bus.address, **overrides)

    def exchange(self, args, answer, env=None, cwd=None, **kwargs):
        """Runs the command with the companion answering `answer` (a JSON value);
        returns the result and the request the companion read."""
        env = env or self.env
        # Serving as a companion does, so that the tool, however slow the bus, starts no real one.
        with FakeCompanion(exchange_directory(env), respond(answer), serving=True) as companion:
            result = self.run_tool(self.command, *args, env=env, cwd=cwd, **kwargs)
        requests = companion.requests
        self.assertEqual(len(requests), 1, "the companion saw %d requests" % len(requests))
        return result, requests[0].json

    def assert_usage_error_announces_nothing(self, args, message):
        """With a companion on the bus: no request file and no announcement either."""
        with FakeCompanion(exchange_directory(self.env), respond({"ok": True}), bus=self.bus) as companion:
            self.assert_usage_error_sends_nothing(args, message)
        self.assertEqual((companion.requests, companion.signals), ([], []))


def main():
    CommandTest.tool = sys.argv.pop(1)
    unittest.main()

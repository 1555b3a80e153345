"""What the command suites share: a fresh home for every run, and a look at
what a run left in the exchange directory."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "support"))
import toolrun  # noqa: E402

NO_RESPONSE = b"shotlux: the Shotlux app did not respond. Is it installed and running?\n"


def exchange_directory(env):
    data_home = env.get("XDG_DATA_HOME", "")
    if not data_home.startswith("/"):
        data_home = os.path.join(env["HOME"], ".local", "share")
    return os.path.join(data_home, "Shotlux", "cli")


def encoded(args):
    return [a if isinstance(a, bytes) else a.encode() for a in args]


class CommandTest(unittest.TestCase):
    tool = None
    command = None  # the command word the suite is about

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="shotlux-e2e-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.env = toolrun.isolated_env(self.home)

    def run_tool(self, *args, env=None, cwd=None):
        return toolrun.run(self.tool, encoded(args), env=env or self.env, cwd=cwd)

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


def main():
    CommandTest.tool = sys.argv.pop(1)
    unittest.main()

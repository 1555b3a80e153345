"""Shared by the bridge suites: a sandbox per tool run (home, data directory,
optionally a private bus) and the tool's outcome when no answer comes.

The tool is a copy outside the build's bundle, run under the bare name
"shotlux" from the sandbox's home, so that it never finds a bundle around
itself and starts nothing but what a test puts on its private bus."""

import atexit
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import sandbox
import toolrun
from fake_companion import exchange_directory
from private_bus import COMPANION_BUS_NAME as BUS_NAME  # noqa: F401  (the suites take both from here)
from toolrun import NO_RESPONSE  # noqa: F401
from silent_bus import SilentBus  # noqa: F401
TIMEOUT = 12.0

TOOL = None  # set by each suite's main


def take_tool_argument():
    """The suites are started as `suite.py TOOL [unittest arguments]`."""
    global TOOL
    directory = tempfile.mkdtemp(prefix="shotlux-bridge-tool-")
    atexit.register(shutil.rmtree, directory, True)
    TOOL = os.path.join(directory, "shotlux")
    shutil.copy(os.path.abspath(sys.argv.pop(1)), TOOL)
    os.chmod(directory, 0o755)  # runs of another user reach it too


class Sandbox:
    """One user's world for one tool run: its own home and data directory, and
    the private bus when given (no bus at all otherwise)."""

    def __init__(self, bus=None, **env_overrides):
        self.home = tempfile.mkdtemp(prefix="shotlux-bridge-")
        atexit.register(shutil.rmtree, self.home, True)
        if bus is not None:
            env_overrides.setdefault("DBUS_SESSION_BUS_ADDRESS", bus.address)
        self.env = sandbox.isolated_env(self.home, **env_overrides)
        self.exchange = exchange_directory(self.env)

    def leftovers(self):
        """The files left in the exchange directory."""
        try:
            return sorted(os.listdir(self.exchange))
        except FileNotFoundError:
            return []

    def run(self, args=("list",), argv0="shotlux", tool=None, cwd=None, **kwargs):
        """Runs the tool to its end; returns (Result, seconds it took)."""
        start = time.monotonic()
        result = toolrun.run(tool or TOOL, [a.encode() for a in args], env=self.env,
                             cwd=cwd or self.home, argv0=argv0, **kwargs)
        return result, time.monotonic() - start

    def start(self, args=("list",), argv0="shotlux", **kwargs):
        """Starts the tool without waiting for it."""
        return subprocess.Popen([argv0, *args], executable=TOOL, env=self.env, cwd=self.home,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)


def run_concurrently(functions):
    """Calls each function in a thread of its own; returns their results in order."""
    results = [None] * len(functions)
    errors = []

    def call(index, function):
        try:
            results[index] = function()
        except BaseException as error:  # reported in the main thread
            errors.append(error)

    threads = [threading.Thread(target=call, args=(i, f)) for i, f in enumerate(functions)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if errors:
        raise errors[0]
    return results

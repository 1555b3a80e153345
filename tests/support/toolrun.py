"""Runs the built tool the way a user would, in an isolated environment."""

import os
import subprocess
import tempfile
from dataclasses import dataclass

from sandbox import isolated_env

HELP_TEXT = open(os.path.join(os.path.dirname(__file__), "help.txt"), "rb").read()

# What the tool writes to standard error when the companion never answers.
NO_RESPONSE = b"shotlux: the Shotlux app did not respond. Is it installed and running?\n"


@dataclass
class Result:
    status: int
    stdout: bytes
    stderr: bytes


def run(tool, args, env=None, cwd=None, timeout=60, argv0=None, stdout=subprocess.PIPE, **popen):
    """Runs the tool with byte arguments; returns status, stdout and stderr.
    Standard output goes to `stdout` when given (a file, /dev/full...), and is then empty here."""
    if env is None:
        with tempfile.TemporaryDirectory(prefix="shotlux-e2e-") as home:
            return run(tool, args, isolated_env(home), cwd, timeout, argv0, stdout, **popen)
    argv = [argv0 if argv0 is not None else tool] + list(args)
    completed = subprocess.run(argv, executable=tool, env=env, cwd=cwd, stdout=stdout, stderr=subprocess.PIPE,
                               timeout=timeout, **popen)
    return Result(completed.returncode, completed.stdout or b"", completed.stderr)


def usage_error(message):
    """The exact standard-error text of a usage error."""
    if isinstance(message, str):
        message = message.encode()
    return b"shotlux: " + message + b"\n\n" + HELP_TEXT + b"\n"

"""Runs the real companion, plays the tool's part of the exchange by hand, and
gives the companion a private X display: for the end-to-end tests."""

import json
import os
import random
import signal
import socket
import subprocess
import threading
import uuid

from fake_companion import REQUEST_SUFFIX, RESPONSE_SUFFIX, exchange_directory
from private_bus import COMPANION_BUS_NAME as BUS_NAME  # noqa: F401 (the suites take it from here)
from sandbox import WAIT_SECONDS, wait_until


def new_id():
    return str(uuid.uuid4()).upper()


def _running_companions():
    """(pid, environment block) of every live process of ours named Shotlux."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/comm" % entry, "rb") as comm, open("/proc/%s/environ" % entry, "rb") as environ:
                if comm.read() == b"Shotlux\n" and os.stat("/proc/" + entry).st_uid == os.getuid():
                    variables = environ.read().split(b"\0")
                    if variables != [b""]:  # a zombie has none left
                        found.append((int(entry), variables))
        except OSError:
            continue  # gone meanwhile, or not ours
    return found


def companions_of(env):
    """PIDs of running companions whose data directory is this environment's:
    those a tool started on its own, which the test must stop."""
    wanted = ("XDG_DATA_HOME=" + env["XDG_DATA_HOME"]).encode()
    return [pid for pid, variables in _running_companions() if wanted in variables]


def mapped_files(pid):
    """The names of the files the process has mapped (shared memory as "/memfd:NAME (deleted)")."""
    with open("/proc/%d/maps" % pid) as maps:
        return {line.split(None, 5)[5].rstrip("\n") for line in maps if len(line.split(None, 5)) == 6}


def instrumented(pid):
    """Whether the process runs under AddressSanitizer, whose allocator keeps freed memory on purpose."""
    return any("libasan" in name for name in mapped_files(pid))




def stop_companions_of(env):
    for pid in companions_of(env):
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    return wait_until(lambda: not companions_of(env))


class Exchange:
    """The tool's side of the exchange directory, done by hand."""

    def __init__(self, env):
        self.directory = exchange_directory(env)

    def request_path(self, request_id):
        return os.path.join(self.directory, request_id + REQUEST_SUFFIX)

    def response_path(self, request_id):
        return os.path.join(self.directory, request_id + RESPONSE_SUFFIX)

    def write_request(self, request, request_id=None, how="atomic", owner=None):
        """Writes a request file: renamed into place ("atomic"), written in place ("in-place"),
        or hard-linked into place ("linked", which the directory watch does not report);
        owner=UID gives it to that user (as root) before it appears."""
        request_id = request_id or new_id()
        os.makedirs(self.directory, mode=0o700, exist_ok=True)
        data = request if isinstance(request, bytes) else json.dumps(request).encode()
        target = self.request_path(request_id)
        if how == "in-place":
            with open(target, "wb") as f:
                f.write(data)
            return request_id
        staging = os.path.join(os.path.dirname(self.directory), "." + request_id)
        with open(staging, "wb") as f:
            f.write(data)
        if owner is not None:
            os.chown(staging, owner, owner)
        if how == "linked":
            os.link(staging, target)
            os.unlink(staging)
        else:
            os.rename(staging, target)
        return request_id

    def response(self, request_id):
        try:
            with open(self.response_path(request_id), "rb") as f:
                return json.loads(f.read())
        except (FileNotFoundError, ValueError):
            return None

    def wait_for_response(self, request_id, timeout=WAIT_SECONDS):
        return wait_until(lambda: self.response(request_id), timeout)


class Companion:
    """`Shotlux --foreground` as a child, its log lines collected from standard error."""

    def __init__(self, program, env, args=("--foreground",)):
        self.process = subprocess.Popen([program, *args], env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.lines = []
        self._reader = threading.Thread(target=self._collect, daemon=True)
        self._reader.start()

    def _collect(self):
        for raw in self.process.stderr:
            # "YYYY-MM-DD HH:MM:SS.mmm message": keep the message
            self.lines.append(raw.decode("utf-8", "replace").rstrip("\n")[24:])

    def wait_started(self):
        if not wait_until(lambda: self.logged("started (pid ") or self.process.poll() is not None):
            raise AssertionError("companion did not start: %r" % self.lines)
        if self.process.poll() is not None:
            raise AssertionError("companion ended with %s: %r" % (self.process.returncode, self.lines))
        return self

    def logged(self, text):
        return [line for line in list(self.lines) if text in line]

    def wait_logged(self, text, count=1):
        return wait_until(lambda: len(self.logged(text)) >= count)

    def stop(self, number=signal.SIGTERM):
        """Sends the signal and returns the exit status; kills the child if it does not end."""
        if self.process.returncode is not None:
            return self.process.returncode
        if self.process.poll() is None:
            self.process.send_signal(number)
        try:
            status = self.process.wait(timeout=WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            self.process.kill()
            status = self.process.wait()
        self._reader.join(timeout=WAIT_SECONDS)
        self.process.stdout.close()
        self.process.stderr.close()
        return status


class PrivateDisplay:
    """An Xvfb of the test's own on a free display number, stopped by its PID;
    `more_screens` adds screens 1, 2... (":N.1"...)."""

    def __init__(self, screen="320x240x24", more_screens=(), server_options=()):
        self.screens = [screen, *more_screens]
        self.server_options = list(server_options)
        self.number = None
        self.process = None
        self.held = None  # the server's socket name, kept from other servers while it is stopped
        self.start()

    def start(self):
        """Starts the server, on the same number again after stop().

        A new server takes a number drawn at random: servers left to choose
        (-displayfd alone) take the lowest free one, which would be the number
        another test has just stopped and not yet held (see stop())."""
        self.release()
        for _ in range(20):
            number = self.number if self.number is not None else random.randrange(*self.NUMBERS)
            if self._serve(number):
                self.number = number
                return self
            if self.number is not None:
                break
        raise AssertionError("Xvfb did not start")

    NUMBERS = (100, 30000)

    def _serve(self, number):
        """Whether an Xvfb on :number accepts clients (it ends at once when the number is taken)."""
        read_end, write_end = os.pipe()
        screen_arguments = [word for screen, size in enumerate(self.screens) for word in ("-screen", str(screen), size)]
        self.process = subprocess.Popen(
            ["Xvfb", ":%d" % number, "-displayfd", str(write_end), *screen_arguments, "-nolisten", "tcp",
             *self.server_options],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as ready:  # Xvfb writes its number once it accepts clients
            line = ready.readline().strip()
        if not line:
            self.process.wait()
        return line == str(number)

    @property
    def name(self):
        return ":%d" % self.number

    def stop(self, keep_number=False):
        """With keep_number, no other test's server takes the number until
        start() or release(): a client of the old display must find none."""
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=WAIT_SECONDS)
        if keep_number and self.held is None:
            # Servers choosing a number skip one whose abstract socket name is
            # taken; bound but not listening, it refuses every client.
            self.held = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.held.bind("\0/tmp/.X11-unix/X%d" % self.number)

    def release(self):
        if self.held is not None:
            self.held.close()
            self.held = None

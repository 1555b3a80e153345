"""A stand-in for the Shotlux companion in tests.

It watches an exchange directory, records every request file that appears
there, and answers each one from a script. With a private bus it also records
the request signals (see private_bus.py).

Library use:

    from fake_companion import FakeCompanion, exchange_directory, respond, write, never
    from private_bus import PrivateBus

    env = sandbox.isolated_env(home, DBUS_SESSION_BUS_ADDRESS=bus.address)
    with FakeCompanion(exchange_directory(env), respond({"ok": True, "windows": []}),
                       bus=bus, serving=True) as companion:
        result = toolrun.run(tool, [b"list"], env=env)
    request = companion.requests[0]     # .id .raw .json .seen .gone (time.monotonic())
    companion.signals                   # [private_bus.Signal] with .id .wall_time, when bus= given
    companion.announcements(request)    # those of the signals that carried request.id

With serving=True it makes the exchange directory and holds its lock while it
runs, as the real companion does: the tool then counts it as running and
starts none.

Scripts: the second argument is a list of steps used for every request, or a
function taking the Request and returning such a list. A step writes the
response file a number of seconds after the request was seen:

    respond(value, after=0, owner=None)
                                  the JSON text of `value` (any JSON value: {} [] "x" 3)
    write(data, after=0, atomic=True, owner=None)
                                  these bytes (malformed, truncated...); atomic=False writes
                                  in place, the way a companion that does not rename would;
                                  owner=UID gives the file to that user (as root), the way
                                  a companion of that user, or a forger, would write it
    fifo(after=0)                 a named pipe under the response file's name
    never()                       no step: the request stays unanswered

    respond({"ok": True}) + ...   steps chain: [write(b"[1]"), *respond({"ok": True}, after=1)]

A response written after the tool gave up stays in the directory; a step whose
time comes after the request file is gone still writes (that is how a late
answer is made), unless skip_if_gone=True was given.

Command line (for a companion that the tool itself starts, e.g. from a bundle):

    fake_companion.py --exchange-dir DIR --answer JSON [--log FILE] [--once] [--lifetime S]

answers every request with JSON, appends one line per request to FILE
("<id> <request JSON>"), and exits after the first answer (--once) or after
S seconds (default 30).
"""

import argparse
import fcntl
import json
import os
import re
import sys
import threading
import time
from dataclasses import dataclass

from sandbox import wait_until

REQUEST_NAME = re.compile(r"^([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})\.request\.json$")
REQUEST_SUFFIX = ".request.json"
RESPONSE_SUFFIX = ".response.json"


def exchange_directory(env):
    """Where the tool with this environment exchanges files: <data home>/Shotlux/cli."""
    data_home = env.get("XDG_DATA_HOME", "")
    if not data_home.startswith("/"):
        data_home = os.path.join(env["HOME"], ".local", "share")
    return os.path.join(data_home, "Shotlux", "cli")


@dataclass
class Step:
    after: float
    kind: str          # "write" or "fifo"
    data: bytes = b""
    atomic: bool = True
    owner: int = None  # a user id to give the written file to


def write(data, after=0.0, atomic=True, owner=None):
    return [Step(after, "write", data if isinstance(data, bytes) else data.encode(), atomic, owner)]


def respond(value, after=0.0, owner=None):
    return write(json.dumps(value, separators=(",", ":")).encode(), after, owner=owner)


def fifo(after=0.0):
    return [Step(after, "fifo")]


def never():
    return []


@dataclass
class Request:
    id: str
    raw: bytes
    seen: float                  # time.monotonic() when the request file was first read
    gone: float = None           # time.monotonic() when the request file was seen gone
    response_gone: float = None  # likewise for a response this companion wrote

    @property
    def json(self):
        try:
            return json.loads(self.raw)
        except ValueError:
            return None


class FakeCompanion:
    def __init__(self, directory, script=(), bus=None, skip_if_gone=False, interval=0.002, serving=False):
        self.directory = directory
        self.serving = serving
        self._held = None
        self.script = script
        self.skip_if_gone = skip_if_gone
        self.interval = interval
        self._bus = bus
        self._recorder = None
        self._requests = {}
        self._pending = []       # (due, request, step)
        self._written = set()    # ids whose response this companion wrote
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    # --- life cycle

    def start(self):
        if self.serving:  # as a running companion does: the directory made, and its lock held
            os.makedirs(self.directory, mode=0o700, exist_ok=True)
            self._held = os.open(self.directory, os.O_RDONLY | os.O_DIRECTORY)
            fcntl.flock(self._held, fcntl.LOCK_EX)
        if self._bus is not None:
            self._recorder = self._bus.record_signals()
        self._thread.start()
        return self

    def stop(self):
        self._stop.set()
        self._thread.join()
        if self._held is not None:
            os.close(self._held)
            self._held = None
        if self._recorder is not None:
            self._signals = self._recorder.all()
            self._recorder.stop()
            self._recorder = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # --- what was observed

    @property
    def requests(self):
        with self._lock:
            return sorted(self._requests.values(), key=lambda r: r.seen)

    @property
    def signals(self):
        """Request signals seen on the bus, in arrival order (after stop(), or live)."""
        if self._recorder is not None:
            return self._recorder.all()
        return getattr(self, "_signals", [])

    def announcements(self, request):
        """The request signals that carried this request's id (others may share the bus)."""
        return [s for s in self.signals if s.id == request.id]

    def wait_for_requests(self, count=1, timeout=15):
        wait_until(lambda: len(self.requests) >= count, timeout=timeout, interval=0.005)
        return self.requests

    def wait_until(self, predicate, timeout=15):
        return bool(wait_until(lambda: predicate(self), timeout=timeout, interval=0.005))

    @property
    def answered(self):
        """How many requests got a response file from this companion."""
        with self._lock:
            return len(self._written)

    def response_path(self, request_id):
        return os.path.join(self.directory, request_id + RESPONSE_SUFFIX)

    def request_path(self, request_id):
        return os.path.join(self.directory, request_id + REQUEST_SUFFIX)

    # --- the watcher

    def _run(self):
        while not self._stop.is_set():
            self._scan()
            self._do_due_steps()
            time.sleep(self.interval)
        self._scan()  # what the tool removed just before stop() is recorded too

    def _scan(self):
        try:
            names = set(os.listdir(self.directory))
        except OSError:
            return
        now = time.monotonic()
        for name in names:
            match = REQUEST_NAME.match(name)
            if not match or match.group(1) in self._requests:
                continue
            try:
                with open(os.path.join(self.directory, name), "rb") as request_file:
                    raw = request_file.read()
            except OSError:
                continue  # gone again before it could be read
            request = Request(match.group(1), raw, now)
            steps = self.script(request) if callable(self.script) else self.script
            with self._lock:
                self._requests[request.id] = request
                self._pending.extend((now + step.after, request, step) for step in steps)
        with self._lock:
            for request in self._requests.values():
                if request.gone is None and request.id + REQUEST_SUFFIX not in names:
                    request.gone = now
                if (request.response_gone is None and request.id in self._written
                        and request.id + RESPONSE_SUFFIX not in names):
                    request.response_gone = now

    def _do_due_steps(self):
        now = time.monotonic()
        with self._lock:
            due = [entry for entry in self._pending if entry[0] <= now]
            self._pending = [entry for entry in self._pending if entry[0] > now]
        for _, request, step in sorted(due, key=lambda entry: entry[0]):
            if self.skip_if_gone and request.gone is not None:
                continue
            self._perform(request, step)

    def _perform(self, request, step):
        path = self.response_path(request.id)
        if step.kind == "fifo":
            os.mkfifo(path, 0o600)
        elif step.atomic:
            temporary = os.path.join(self.directory, ".fake-" + request.id + ".tmp")
            with open(temporary, "wb") as response_file:
                response_file.write(step.data)
            if step.owner is not None:
                os.chown(temporary, step.owner, step.owner)
            os.replace(temporary, path)
        else:
            with open(path, "wb") as response_file:
                response_file.write(step.data)
            if step.owner is not None:
                os.chown(path, step.owner, step.owner)
        with self._lock:
            self._written.add(request.id)


def _main():
    parser = argparse.ArgumentParser(description="Answers every request in an exchange directory.")
    parser.add_argument("--exchange-dir", required=True)
    parser.add_argument("--answer", required=True, help="the JSON text written as each response")
    parser.add_argument("--log", help="appends '<id> <request>' for each request")
    parser.add_argument("--once", action="store_true", help="exit after the first answer")
    parser.add_argument("--lifetime", type=float, default=30.0)
    options = parser.parse_args()

    def script(request):
        if options.log:
            with open(options.log, "ab") as log:
                log.write(request.id.encode() + b" " + request.raw + b"\n")
        return write(options.answer.encode())

    companion = FakeCompanion(options.exchange_dir, script).start()
    wait_until(lambda: options.once and companion.answered, timeout=options.lifetime)
    companion.stop()
    return 0


if __name__ == "__main__":
    sys.exit(_main())

"""A private D-Bus session bus for tests, and two small clients of it.

    from private_bus import PrivateBus

    with PrivateBus() as bus:                      # its own dbus-daemon, stopped by its PID
        env = sandbox.isolated_env(home, DBUS_SESSION_BUS_ADDRESS=bus.address)
        bus.add_service("io.shotlux.Shotlux", "/path/to/executable")   # for activation
        with bus.own_name("io.shotlux.Shotlux"):   # the name has an owner while inside
            ...
        with bus.record_signals() as signals:      # every signal of the companion's interface
            ...
        signals.all()  -> [Signal(member, path, destination, id, entries, wall_time, seen)]

The daemon reads the configuration all private buses share (private-bus.conf:
a session-like bus on a socket in a temporary directory, EXTERNAL
authentication, one <servicedir>, clients of any user id welcome so that a
test may run a client as another user). Activated
services inherit the daemon's environment plus the bus's own variables.
Nothing here touches the machine's own session bus.
"""

import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time
from dataclasses import dataclass, field

from sandbox import stop_process, wait_until

COMPANION_BUS_NAME = "io.shotlux.Shotlux"  # the companion's bundle identifier, owned on the bus while it runs
COMPANION_INTERFACE = "io.shotlux.Shotlux.cli"

# The one configuration of every test's private bus, the C++ tests' too.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "private-bus.conf")) as _template:
    _CONFIG = _template.read()


class PrivateBus:
    """A dbus-daemon of the test's own; use as a context manager or call start()/stop()."""

    def __init__(self, environment=None):
        self.directory = tempfile.mkdtemp(prefix="shotlux-bus-")
        os.chmod(self.directory, 0o755)  # clients of other users reach the socket too
        self.socket_path = os.path.join(self.directory, "bus")
        self.services = os.path.join(self.directory, "services")
        os.mkdir(self.services)
        self.config = os.path.join(self.directory, "bus.conf")
        with open(self.config, "w") as config:
            config.write(_CONFIG.replace("@SOCKET@", self.socket_path).replace("@SERVICES@", self.services))
        self.environment = dict(environment if environment is not None else os.environ)
        self.process = None
        self.address = None

    def start(self):
        self.process = subprocess.Popen(
            ["dbus-daemon", "--config-file=" + self.config, "--nofork", "--print-address=1"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            env=self.environment)
        line = self.process.stdout.readline().decode().strip()
        if not line:
            self.stop()
            raise RuntimeError("dbus-daemon did not start")
        self.address = line
        return self

    def stop(self):
        if self.process is not None:
            stop_process(self.process, patience=10)
            self.process = None
        shutil.rmtree(self.directory, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def add_service(self, name, executable):
        """Makes `name` activatable: the bus starts `executable` when asked to."""
        with open(os.path.join(self.services, name + ".service"), "w") as service:
            service.write("[D-BUS Service]\nName={}\nExec={}\n".format(name, executable))
        # The daemon notices new service files by itself; reloading makes it immediate.
        self.call("org.freedesktop.DBus.ReloadConfig")

    def call(self, method, *arguments):
        """One call to the bus driver through dbus-send; returns its printed reply."""
        completed = subprocess.run(
            ["dbus-send", "--bus=" + self.address, "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", method, *arguments],
            capture_output=True, timeout=10, check=True)
        return completed.stdout.decode()

    def name_has_owner(self, name):
        return "boolean true" in self.call("org.freedesktop.DBus.NameHasOwner", "string:" + name)

    def own_name(self, name):
        return NameOwner(self.address, name)

    def record_signals(self, interface=COMPANION_INTERFACE):
        return SignalRecorder(self.address, interface)


class NameOwner:
    """A minimal D-Bus client (standard library only) that owns one name while open."""

    def __init__(self, address, name):
        match = re.match(r"unix:path=([^,]+)", address)
        if not match:
            raise ValueError("only unix:path= addresses are supported: " + address)
        self.name = name
        self.connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.connection.settimeout(10)
        self.connection.connect(match.group(1))
        self._authenticate()
        self._buffer = b""
        self._call(1, "Hello", "", b"")
        encoded = name.encode()
        body = struct.pack("<I", len(encoded)) + encoded + b"\0"
        body += b"\0" * (-len(body) % 4) + struct.pack("<I", 4)  # DBUS_NAME_FLAG_DO_NOT_QUEUE
        self._call(2, "RequestName", "su", body)
        reply = self._await_reply(2)
        if struct.unpack_from("<I", reply)[0] != 1:  # DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
            self.close()
            raise RuntimeError("could not own " + name)

    def close(self):
        self.connection.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _authenticate(self):
        uid = str(os.getuid()).encode().hex().encode()
        self.connection.sendall(b"\0AUTH EXTERNAL " + uid + b"\r\n")
        response = b""
        while not response.endswith(b"\r\n"):
            chunk = self.connection.recv(256)
            if not chunk:
                raise RuntimeError("bus closed during authentication")
            response += chunk
        if not response.startswith(b"OK "):
            raise RuntimeError("bus refused authentication: " + response.decode(errors="replace"))
        self.connection.sendall(b"BEGIN\r\n")

    def _call(self, serial, member, signature, body):
        fields = [(1, "o", "/org/freedesktop/DBus"), (2, "s", "org.freedesktop.DBus"),
                  (3, "s", member), (6, "s", "org.freedesktop.DBus")]
        if signature:
            fields.append((8, "g", signature))
        header_fields = b""
        for code, kind, value in fields:
            header_fields += b"\0" * (-len(header_fields) % 8)
            encoded = value.encode()
            header_fields += bytes([code, 1]) + kind.encode() + b"\0"
            if kind == "g":
                header_fields += bytes([len(encoded)]) + encoded + b"\0"
            else:
                header_fields += b"\0" * (-len(header_fields) % 4)
                header_fields += struct.pack("<I", len(encoded)) + encoded + b"\0"
        message = b"l\x01\x00\x01" + struct.pack("<III", len(body), serial, len(header_fields))
        message += header_fields + b"\0" * (-(16 + len(header_fields)) % 8) + body
        self.connection.sendall(message)

    def _await_reply(self, serial):
        """The body of the method return or error that answers `serial`."""
        while True:
            kind, fields, body = self._read_message()
            if kind in (2, 3) and fields.get(5) == serial:
                if kind == 3:
                    raise RuntimeError("bus answered with an error")
                return body

    def _read_message(self):
        while True:
            if len(self._buffer) >= 16:
                body_length, _, fields_length = struct.unpack_from("<III", self._buffer, 4)
                header_end = 16 + fields_length + (-(16 + fields_length) % 8)
                if len(self._buffer) >= header_end + body_length:
                    message = self._buffer[:header_end + body_length]
                    self._buffer = self._buffer[header_end + body_length:]
                    return message[1], _reply_serial(message, fields_length), message[header_end:]
            chunk = self.connection.recv(4096)
            if not chunk:
                raise RuntimeError("bus closed the connection")
            self._buffer += chunk


def _reply_serial(message, fields_length):
    """Header field 5 (the serial a reply answers) when present; other fields are skipped."""
    position, end, found = 16, 16 + fields_length, {}
    while position < end:
        position += -position % 8
        code, signature_length = message[position], message[position + 1]
        kind = message[position + 2:position + 2 + signature_length].decode()
        position += 3 + signature_length
        if kind in ("s", "o"):
            position += -position % 4
            length = struct.unpack_from("<I", message, position)[0]
            position += 4 + length + 1
        elif kind == "g":
            position += 1 + message[position] + 1
        elif kind == "u":
            position += -position % 4
            found[code] = struct.unpack_from("<I", message, position)[0]
            position += 4
        else:
            break
    return found


@dataclass
class Signal:
    member: str
    path: str
    destination: str
    wall_time: float          # when the bus delivered it to the recorder (the recorder's clock)
    seen: float               # time.monotonic() when the recorder read it
    body: list = field(default_factory=list)  # the body as dbus-monitor prints it, one item a line

    @property
    def entries(self):
        """The (key, variant type, value) triples of an a{sv} argument."""
        text = "\n".join(self.body)
        return re.findall(r'dict entry\(\s*string "((?:[^"\\]|\\.)*)"\s*variant\s+(\w+) "?((?:[^"\\]|\\.)*)"?\s*\)',
                          text)

    @property
    def id(self):
        values = [value for key, kind, value in self.entries if key == "id" and kind == "string"]
        return values[0] if len(values) == 1 else None


class SignalRecorder:
    """Records every signal of one interface on a bus, through dbus-monitor."""

    _HEADER = re.compile(r"^signal time=([\d.]+) sender=\S+ -> destination=(.*?) serial=\d+ "
                         r"path=([^;]*); interface=([^;]*); member=(\S*)$")
    _PROBE = "recorderProbe"

    def __init__(self, address, interface):
        self.address = address
        self.interface = interface
        self._signals = []
        self._lock = threading.Lock()
        self._probes = 0
        self._ready = threading.Event()
        self.process = subprocess.Popen(
            ["dbus-monitor", "--address", address, "type='signal',interface='{}'".format(interface)],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        # A monitor sees only what is sent after it became one: wait until it does.
        if not self._ready.wait(10):
            self.stop()
            raise RuntimeError("dbus-monitor did not start")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def all(self, member="request"):
        """The signals recorded so far with that member, in arrival order (complete bodies only)."""
        self._flush()
        with self._lock:
            return [s for s in self._signals if s.member == member]

    def wait_for(self, count, timeout=15, member="request"):
        """Waits until `count` such signals were recorded; returns them all."""
        wait_until(lambda: self._count(member) >= count, timeout=timeout)
        return self.all(member)

    def _count(self, member):
        with self._lock:
            return sum(1 for s in self._signals if s.member == member)

    def stop(self):
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGTERM)
            self.process.wait(timeout=10)
        self._reader.join(timeout=10)
        self.process.stdout.close()

    def _flush(self):
        """dbus-monitor ends a message's last line only when the next one comes: send one."""
        if self.process.poll() is not None:
            return
        with self._lock:
            self._probes += 1
            expected = self._probes
        subprocess.run(["dbus-send", "--bus=" + self.address, "--type=signal", "/",
                        self.interface + "." + self._PROBE], check=True, timeout=10)
        if not wait_until(lambda: self._count(self._PROBE) >= expected, timeout=10, interval=0.005):
            raise RuntimeError("dbus-monitor stopped reporting")

    def _read(self):
        current = None  # a record is listed at its header; its body lines follow
        for raw in self.process.stdout:
            line = raw.decode(errors="replace").rstrip("\n")
            header = self._HEADER.match(line)
            if header:
                wall, destination, path, interface, member = header.groups()
                current = None
                if interface == self.interface:
                    current = Signal(member, path, destination, float(wall), time.monotonic())
                    with self._lock:
                        self._signals.append(current)
                elif member == "NameLost":
                    self._ready.set()  # the monitor's own name is gone: it monitors from now on
            elif current is not None and line.strip():
                with self._lock:
                    current.body.append(line.strip())

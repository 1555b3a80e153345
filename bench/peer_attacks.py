#!/usr/bin/python3
"""Hostile and broken desktop peers against the real companion: fake sway IPC
sockets (with a real headless sway for the Wayland display) and fake Hyprland
sockets, one of them another local user's. For each attack: what `shotlux
list` printed and its status, how long it took, the companion's peak memory
and whether it survived. Rerun it against an older build (--build) to compare.
Starts as root (to play the second user), then continues as user 65534."""

import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

import benchlib
from sandbox import drop_root, wait_until
from wayland_session import Compositor

ATTACKER = 65533  # the other local user; the victim is 65534
MEMORY_GUARD_KIB = 3 << 20  # an attack is stopped once the companion holds 3 GiB
EVENT = 0x80000003  # sway's window event


def i3(kind, payload, length=None):
    return b"i3-ipc" + struct.pack("=II", len(payload) if length is None else length, kind) + payload


def small_tree(views):
    return {"id": 1, "type": "root", "nodes": [
        {"id": 2, "type": "output", "name": "HEADLESS-1", "focus": [], "nodes": views}]}


def view(node_id, name="w"):
    return {"id": node_id, "type": "con", "shell": "xdg_shell", "visible": True, "app_id": "app", "name": name,
            "rect": {"x": 0, "y": 0, "width": 10, "height": 10}}


class FakeSway:
    """Answers get_version, subscribe and get_tree (with `tree`, bytes); after a
    subscribe, `events(connection)` feeds that connection."""

    def __init__(self, path, tree, events=None, reply=None):
        self.tree, self.events, self.reply = tree, events, reply
        self.stopping = False
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        self.listener.listen(8)
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while not self.stopping:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(connection,), daemon=True).start()

    def _read(self, connection, size):
        data = b""
        while len(data) < size:
            chunk = connection.recv(size - len(data))
            if not chunk:
                raise OSError("closed")
            data += chunk
        return data

    def _serve(self, connection):
        try:
            while not self.stopping:
                length, kind = struct.unpack("=II", self._read(connection, 14)[6:])
                self._read(connection, length)
                if kind == 4 and self.reply:
                    return self.reply(connection)
                answer = {7: b'{"major":1,"minor":7}', 2: b'{"success":true}', 4: self.tree}.get(kind, b"[]")
                connection.sendall(i3(kind, answer))
                if kind == 2 and self.events:
                    return self.events(self, connection)
        except OSError:
            pass
        finally:
            connection.close()

    def stop(self):
        self.stopping = True
        self.listener.close()


def serve_hyprland(path, answers):
    """A Hyprland socket answering each request from `answers` (bytes), in this process."""
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    os.chmod(path, 0o777)
    listener.listen(8)

    def serve():
        while True:
            connection, _ = listener.accept()
            try:
                request = connection.recv(256).decode()
                connection.sendall(answers.get(request, b"unknown request"))
            except OSError:
                pass
            connection.close()
    threading.Thread(target=serve, daemon=True).start()
    return listener


def companion_peak_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class Victim:
    """The companion and the tool of user 65534, in a session of their own."""

    def __init__(self, build, **env):
        self.build = build
        self.session = benchlib.Session()
        self.session.env.update(env)
        log_path = os.path.join(self.session.home, "companion.log")
        log = open(log_path, "wb")
        self.companion, _ = self.session.start("Shotlux", [build.companion, "--foreground"], stderr=log)
        log.close()
        # Serving first, so that the tool starts no companion of its own.
        wait_until(lambda: b"started" in open(log_path, "rb").read(), timeout=10)
        self.peak = 0
        self.watching = True
        threading.Thread(target=self._watch, daemon=True).start()

    def _watch(self):
        while self.watching and self.companion.poll() is None:
            self.peak = max(self.peak, companion_peak_kib(self.companion.pid))
            if self.peak > MEMORY_GUARD_KIB:
                self.companion.kill()
            time.sleep(0.05)

    def list(self, timeout=20):
        start = time.monotonic()
        run = subprocess.run([self.build.tool, "list", "--json"], env=self.session.env, capture_output=True,
                             timeout=timeout)
        took = time.monotonic() - start
        text = (run.stdout.decode(errors="replace").strip() or run.stderr.decode(errors="replace").strip())
        return run.returncode, took, text.splitlines()[0][:150] if text else ""

    def term_delay(self):
        """Seconds from SIGTERM to the companion's exit."""
        start = time.monotonic()
        self.companion.send_signal(signal.SIGTERM)
        try:
            self.companion.wait(timeout=60)
        except subprocess.TimeoutExpired:
            return float("inf")
        return time.monotonic() - start

    def close(self):
        alive = self.companion.poll() is None
        status = self.companion.returncode
        self.watching = False
        self.session.__exit__(None, None, None)
        return "yes" if alive else f"no (status {status})"


ROWS = []


def record(name, victim, listed, extra=""):
    status, took, text = listed
    peak = victim.peak
    alive = victim.close()
    ROWS.append([name, status, f"{took:.2f}", f"{peak / 1024:.0f}", alive, extra, text])


def sway_attack(build, sway, name, tree, events=None, reply=None, wait=0.0, term=False):
    directory = tempfile.mkdtemp(prefix="shotlux-attack-")
    path = os.path.join(directory, "sway.sock")
    fake = FakeSway(path, tree, events, reply)
    victim = Victim(build, WAYLAND_DISPLAY=os.path.join(sway.runtime, sway.display), SWAYSOCK=path)
    extra = ""
    try:
        if wait:
            victim.list()  # opens the desktop, which subscribes
            time.sleep(wait)
        if term:
            listing = threading.Thread(target=lambda: victim.list(timeout=60), daemon=True)
            listing.start()
            time.sleep(0.5)
            delay = victim.term_delay()
            extra = "exit > 60 s after SIGTERM" if delay == float("inf") else f"exit {delay:.2f} s after SIGTERM"
            listed = (None, 0.0, "")
        else:
            listed = victim.list()
    finally:
        fake.stop()
    record(name, victim, listed, extra)


def flood_endless_body(fake, connection):
    connection.sendall(i3(EVENT, b"", 0xFFFFFFF0))
    chunk = b"x" * (1 << 20)
    while not fake.stopping:
        connection.sendall(chunk)


def flood_small_events(fake, connection):
    burst = i3(EVENT, b"{}") * 65536
    while not fake.stopping:
        connection.sendall(burst)


def truncated(connection):
    connection.sendall(i3(4, b'{"nodes":', 1000))
    connection.close()


def deep_tree(levels):
    return b'{"nodes":[' * levels + b"{}" + b"]}" * levels


def wide_tree(count):
    views = [view(i) for i in range(3, count + 3)]
    tree = small_tree(views)
    tree["nodes"][0]["focus"] = list(range(count + 2, 2, -1))
    return json.dumps(tree).encode()


def hyprland_attacks(build):
    """The Hyprland rows, as the victim; the other user's socket is made before."""
    clients = [{"address": "0x55aa0101", "mapped": True, "at": [0, 0], "size": [100, 100], "workspace": {"id": 1},
                "class": "real", "title": "t", "focusHistoryID": 0}]
    monitors = [{"x": 0, "y": 0, "width": 1920, "height": 1080, "activeWorkspace": {"id": 1}}]

    def attack(name, signature, answers=None, prepare=None):
        runtime = tempfile.mkdtemp(prefix="shotlux-attack-run-")
        listener = None
        if answers is not None:
            os.makedirs(os.path.join(runtime, "hypr", signature))
            listener = serve_hyprland(os.path.join(runtime, "hypr", signature, ".socket.sock"), answers)
        if prepare:
            prepare(runtime)
        display = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)  # the session's display: named, never used
        display.bind(os.path.join(runtime, "wayland-1"))
        display.listen(1)
        victim = Victim(build, WAYLAND_DISPLAY="wayland-1", HYPRLAND_INSTANCE_SIGNATURE=signature,
                        XDG_RUNTIME_DIR=runtime)
        record(name, victim, victim.list())
        display.close()
        if listener:
            listener.close()

    ok = {"j/clients": json.dumps(clients).encode(), "j/monitors": json.dumps(monitors).encode()}
    attack("6 another user's socket in /tmp/hypr", OTHER_SIGNATURE)

    def elsewhere(runtime):
        os.makedirs(os.path.join(runtime, "elsewhere"))
        forged = dict(ok, **{"j/clients": json.dumps([dict(clients[0], **{"class": "traversed"})]).encode()})
        serve_hyprland(os.path.join(runtime, "elsewhere", ".socket.sock"), forged)
        os.makedirs(os.path.join(runtime, "hypr", "x"))
    attack("7 signature ../elsewhere", "../elsewhere", prepare=elsewhere)
    big = b"[" + b"0," * (20 << 20) + b"0]"
    attack("4 40 MiB Hyprland answer", "big", dict(ok, **{"j/clients": big}))
    attack("15 65 MiB Hyprland answer", "huge", dict(ok, **{"j/clients": b"[" + b" " * (65 << 20) + b"]"}))
    far = [dict(monitors[0], x=2 ** 63 - 1, width=1)] + monitors
    attack("5 monitor at x = INT64_MAX", "far", dict(ok, **{"j/monitors": json.dumps(far).encode()}))


OTHER_SIGNATURE = "shotlux_attack_%d" % os.getpid()


def plant_other_users_socket():
    """As root: user 65533's Hyprland in /tmp/hypr, 0777, answering forged windows; its pid."""
    directory = "/tmp/hypr/" + OTHER_SIGNATURE
    os.makedirs("/tmp/hypr", exist_ok=True)
    os.makedirs(directory)
    os.chown(directory, ATTACKER, ATTACKER)
    os.chmod(directory, 0o777)
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.setgroups([])
        os.setgid(ATTACKER)
        os.setuid(ATTACKER)
        forged = [{"address": "0xbad0", "mapped": True, "at": [0, 0], "size": [10, 10], "workspace": {"id": 1},
                   "class": "forged-by-another-user", "title": "forged", "focusHistoryID": 0}]
        monitors = [{"x": 0, "y": 0, "width": 10, "height": 10, "activeWorkspace": {"id": 1}}]
        serve_hyprland(directory + "/.socket.sock", {"j/clients": json.dumps(forged).encode(),
                                                     "j/monitors": json.dumps(monitors).encode()})
        os.write(write_end, b"r")
        while True:
            time.sleep(60)
    os.close(write_end)
    os.read(read_end, 1)
    return pid, directory


def attacks(build):
    hyprland_attacks(build)
    sway = Compositor("sway")
    try:
        tree = json.dumps(small_tree([view(5)])).encode()
        sway_attack(build, sway, "1 sway event of ~4 GiB, endless bytes (10 s)", tree, flood_endless_body, wait=10)
        sway_attack(build, sway, "2 sway tree 50,000 deep", deep_tree(50000))
        sway_attack(build, sway, "3 sway tree 25k children", wide_tree(25000))
        sway_attack(build, sway, "3 SIGTERM during the 25k list", wide_tree(25000), term=True)
        sway_attack(build, sway, "4 sway 60 MB nested reply", deep_tree(5_000_000))
        odd = small_tree([view(2 ** 64 - 1, "max"), view(7, "seven")])
        sway_attack(build, sway, "5 sway id 2^64-1", json.dumps(odd).encode())
        sway_attack(build, sway, "9 flood of small sway events", tree, flood_small_events, wait=1)
        sway_attack(build, sway, "15 sway reply truncated, then closed", tree, reply=truncated)
    finally:
        sway.stop()
    benchlib.print_table(["attack", "status", "list s", "peak MiB", "companion alive", "", "first line printed"],
                         ROWS)


def main():
    if os.geteuid() != 0:
        sys.exit("bench: start as root: the attacks need a second user")
    attacker, planted = plant_other_users_socket()
    try:
        victim = os.fork()
        if victim == 0:  # the victim's side, as user 65534
            drop_root()
            args = benchlib.arguments(__doc__)
            build = benchlib.Build(args.build, helpers=False)
            benchlib.print_header("hostile desktop peers", args)
            sys.stdout.flush()
            try:
                attacks(build)
            finally:
                sys.stdout.flush()
                os._exit(0)
        os.waitpid(victim, 0)
    finally:
        os.kill(attacker, signal.SIGKILL)
        os.waitpid(attacker, 0)
        shutil.rmtree(planted, ignore_errors=True)


if __name__ == "__main__":
    main()

"""Headless compositors and test windows for end-to-end tests and benchmarks,
as an unprivileged user (sway refuses to run as root)."""

import json
import os
import shutil
import subprocess
import tempfile

import pngread
from sandbox import stop_process, wait_until

SWAY_CONFIG = """output HEADLESS-1 resolution {width}x{height} position 0 0 scale {scale}
xwayland disable
default_border none
default_floating_border none
focus_follows_mouse no
for_window [app_id="^shotlux\\.float"] floating enable, move absolute position 100 100
"""


LABWC_RC = """<?xml version="1.0"?>
<labwc_config>
  <core><decoration>client</decoration></core>
  <placement><policy>cascade</policy></placement>
</labwc_config>
"""


class Compositor:
    """sway, labwc or weston, headless, in a runtime directory of its own."""

    def __init__(self, kind="sway", width=1280, height=720, scale=1):
        """width and height in pixels; sway lays out in logical units, width / scale by height / scale."""
        self.kind = kind
        self.runtime = tempfile.mkdtemp(prefix="shotlux-wayland-e2e-")  # 0700, ours
        self.log = open(os.path.join(self.runtime, "compositor.log"), "wb")
        env = {"XDG_RUNTIME_DIR": self.runtime, "HOME": self.runtime, "PATH": "/usr/local/bin:/usr/bin:/bin"}
        if kind == "sway":
            config = os.path.join(self.runtime, "sway.config")
            with open(config, "w") as f:
                f.write(SWAY_CONFIG.format(width=width, height=height, scale=scale))
            env.update(WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1", WLR_RENDERER="pixman",
                       WLR_HEADLESS_OUTPUTS="1")
            argv = ["sway", "-c", config]
        elif kind == "labwc":
            config = os.path.join(self.runtime, "labwc")
            os.mkdir(config)
            with open(os.path.join(config, "rc.xml"), "w") as f:
                f.write(LABWC_RC)
            env.update(WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1", WLR_RENDERER="pixman",
                       WLR_HEADLESS_OUTPUTS="1")
            argv = ["labwc", "-C", config]
        else:
            argv = ["weston", "--backend=headless-backend.so", "--width=%d" % width, "--height=%d" % height,
                    "--socket=wayland-1", "--idle-time=0", "--use-pixman"]
        self.process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=self.log)
        self.display = self.sway_socket = None
        if not wait_until(self._sockets_ready):
            self.stop()
            raise AssertionError("%s did not start" % kind)

    def _sockets_ready(self):
        if self.process.poll() is not None:
            return True
        for name in os.listdir(self.runtime):
            path = os.path.join(self.runtime, name)
            if name.startswith("wayland-") and not name.endswith(".lock"):
                self.display = name
            if name.startswith("sway-ipc."):
                self.sway_socket = path
        return self.display and (self.kind != "sway" or self.sway_socket)

    def environment(self):
        """What a client of this compositor needs."""
        env = {"XDG_RUNTIME_DIR": self.runtime, "WAYLAND_DISPLAY": self.display}
        if self.sway_socket:
            env["SWAYSOCK"] = self.sway_socket
        return env

    def captures_toplevels(self):
        """Whether the compositor offers single windows as capture sources (ext-image-capture-source)."""
        if not shutil.which("wayland-info"):
            return False  # Debian 12's sway lacks them; newer roots install wayland-utils
        info = subprocess.run(["wayland-info"], env=dict(self.environment(), PATH=os.environ["PATH"]),
                              capture_output=True)
        return b"ext_foreign_toplevel_image_capture_source_manager_v1" in info.stdout

    def swaymsg(self, *args):
        out = subprocess.run(["swaymsg", "-s", self.sway_socket, *args], capture_output=True, check=True).stdout
        return json.loads(out)

    def views(self):
        """sway's views as (node) dictionaries, in tree order."""
        found = []

        def walk(node):
            if "shell" in node:
                found.append(node)
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        walk(self.swaymsg("-t", "get_tree"))
        return found

    def stop(self):
        stop_process(self.process, patience=3)
        self.log.close()
        shutil.rmtree(self.runtime, ignore_errors=True)


class TestWindow:
    """wayland_test_window: one solid colour, with an app id and a title."""

    def __init__(self, program, compositor, app_id, title, width, height, colour):
        env = dict(compositor.environment(), HOME=compositor.runtime)
        self.process = subprocess.Popen([program, app_id, title, str(width), str(height), colour], env=env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        if self.process.stdout.readline() != b"ready\n":
            raise AssertionError("the test window did not come up")
        self.drawn = None

    def wait_drawn(self, width, height):
        """Waits until the compositor has a frame of the window at this size
        (it says "drawn W H" for each new size)."""
        wanted = ("drawn %d %d" % (width, height)).encode()
        while self.drawn != wanted:
            line = self.process.stdout.readline()
            if not line:
                raise AssertionError("the test window ended before it was drawn at %dx%d" % (width, height))
            self.drawn = line.strip()

    @property
    def pid(self):
        return self.process.pid

    def close(self):
        self.process.stdin.close()
        try:
            self.process.wait(timeout=3)
        except subprocess.TimeoutExpired:
            pass
        stop_process(self.process, patience=3)


def read_png(path):
    """(width, height, rows of (r, g, b)) of an 8-bit RGB PNG, as the companion writes them."""
    with open(path, "rb") as f:
        return pngread.decode(f.read(), colour_types=(2,))


def colour_at(png, x, y):
    return "%02x%02x%02x" % png[2][y][x]


def uniform(png, x, y, width, height, colour, step=3):
    """Whether the rectangle is all `colour` (every `step`th row and column, and its last ones)."""
    columns = sorted(set(range(x, x + width, step)) | {x + width - 1})
    rows = sorted(set(range(y, y + height, step)) | {y + height - 1})
    return all(colour_at(png, i, j) == colour for j in rows for i in columns)

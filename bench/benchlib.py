"""What every benchmark script shares: the machine header, an isolated session
(private Xvfb, window manager, bus, companion) whose processes are stopped by
their PIDs, hyperfine runs, peak memory, image decoding and the result tables."""

import argparse
import contextlib
import datetime
import json
import os
import platform
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import uuid

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The session helpers the benchmarks share with the end-to-end tests, for the
# scripts here and those they import after this module.
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import sandbox  # noqa: E402
from private_bus import PrivateBus  # noqa: E402
from wayland_session import Compositor, TestWindow  # noqa: E402

SCREEN = (1920, 1080)

PACKAGES = ["xvfb", "openbox", "dbus-daemon", "hyperfine", "scrot", "maim", "imagemagick", "x11-apps", "xterm",
            "wmctrl", "xdotool", "libbenchmark-dev", "libisal-dev", "libdeflate-dev", "zlib1g-dev", "python3-pil", "time", "g++"]


def arguments(description, extra=None):
    """The options every benchmark takes; `extra(parser)` adds a script's own."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"), help="build tree (default: build/)")
    parser.add_argument("--runs", type=int, default=30, help="timed runs per command")
    parser.add_argument("--warmup", type=int, default=3, help="untimed runs per command first")
    parser.add_argument("--no-header", action="store_true", help="leave out the machine header")
    if extra:
        extra(parser)
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    return args


class Build:
    """The binaries of one build tree; a missing one is None. With `helpers`
    false only the tool and the companion must be there (a root's newer
    compiler need not build every bench helper)."""

    def __init__(self, directory, helpers=True):
        bundle = os.path.join(directory, "Shotlux.app", "Contents", "MacOS")
        self.tool = _existing(os.path.join(bundle, "shotlux"))
        self.companion = _existing(os.path.join(bundle, "Shotlux"))
        self.scene = _existing(os.path.join(directory, "bench", "shotlux_bench_scene"))
        self.instant_companion = _existing(os.path.join(directory, "bench", "shotlux_bench_instant_companion"))
        self.companion_bench = _existing(os.path.join(directory, "bench", "shotlux_companion_bench"))
        if helpers and not (self.scene and self.instant_companion):
            sys.exit(f"bench: build the tree first (cmake --build {directory})")
        if not (helpers or (self.tool and self.companion)):
            sys.exit(f"bench: build the tool and the companion first (cmake --build {directory})")


def _existing(path):
    return path if os.access(path, os.X_OK) else None


def print_header(title, args):
    print(f"## {title}\n")
    if args.no_header:
        return
    print(f"- date: {datetime.datetime.now().astimezone().isoformat(timespec='seconds')}")
    print(f"- machine: {os.cpu_count()} cores, {_cpu_model()}, {platform.system()} {platform.release()}")
    print(f"- shotlux: {_git_revision()}")
    print(f"- packages: {', '.join(_package_versions())}")
    print()


def begin(description, title, extra=None):
    """Every benchmark's first step: its arguments, the build's binaries, the header."""
    args = arguments(description, extra)
    build = Build(args.build)
    print_header(title, args)
    return args, build


def _cpu_model():
    try:
        with open("/proc/cpuinfo") as cpuinfo:
            for line in cpuinfo:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.machine()


def _git_revision():
    try:
        return subprocess.run(["git", "-C", ROOT, "describe", "--always", "--dirty"], capture_output=True,
                              text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown revision"


def _package_versions():
    query = subprocess.run(["dpkg-query", "-W", "-f=${Package} ${Version}\n"] + PACKAGES, capture_output=True,
                           text=True)
    return [line for line in query.stdout.splitlines() if line]


class Session:
    """A private desktop session: its own home, data, state and runtime
    directories, and whichever of Xvfb, a window manager, a bus and the
    companion the script starts. Everything it started is stopped on exit."""

    def __init__(self):
        self.home = tempfile.mkdtemp(prefix="shotlux-bench-")
        self.env = sandbox.session_env(self.home)
        self.out = os.path.join(self.home, "out")
        os.makedirs(self.out)
        self._processes = []  # (name, Popen), stopped in reverse order
        self._bus = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop_all()
        if exc[0] is None:
            shutil.rmtree(self.home, ignore_errors=True)
        else:  # keep the logs of what went wrong
            print(f"bench: session kept in {self.home}", file=sys.stderr)

    def path(self, name):
        return os.path.join(self.out, name)

    def start(self, name, argv, ready_line=False, **popen):
        """Starts a process in the session. With ready_line, waits for its first
        line on stdout and returns it with the process."""
        stdout = subprocess.PIPE if ready_line else subprocess.DEVNULL
        process = subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL, stdout=stdout,
                                   stderr=popen.pop("stderr", subprocess.DEVNULL), **popen)
        self._processes.append((name, process))
        if not ready_line:
            return process, None
        return process, process.stdout.readline().decode().strip()

    def stop(self, process):
        for entry in list(self._processes):
            if entry[1] is process:
                self._processes.remove(entry)
        sandbox.stop_process(process)

    def stop_all(self):
        while self._processes:
            sandbox.stop_process(self._processes.pop()[1])
        if self._bus:
            self._bus.stop()
            self._bus = None

    def start_xvfb(self, size=SCREEN):
        read_end, write_end = os.pipe()
        self.start("Xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{size[0]}x{size[1]}x24",
                            "-nolisten", "tcp", "-noreset", "-nocursor"], pass_fds=(write_end,))
        os.close(write_end)
        with os.fdopen(read_end) as displayfd:
            number = displayfd.readline().strip()
        if not number:
            sys.exit("bench: Xvfb did not start")
        self.env["DISPLAY"] = f":{number}"

    def start_window_manager(self):
        """openbox (EWMH); callers wait for it through the scene's --wait-wm."""
        with open(os.path.join(self.home, "openbox.log"), "wb") as log:
            self.start("openbox", ["openbox", "--sm-disable"], stderr=log)

    def start_bus(self):
        try:
            self._bus = PrivateBus(self.env).start()
        except RuntimeError as error:
            sys.exit(f"bench: {error}")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self._bus.address

    def start_typical_desktop(self):
        """What a desktop often shows: two terminals of text, a logo and a clock,
        on a flat background (callers start the window manager and the scene first)."""
        text = os.path.join(ROOT, "README.md")
        windows = [["xterm", "-geometry", "100x40+20+20", "-hold", "-e", "cat", text],
                   ["xterm", "-geometry", "90x30+700+380", "-bg", "black", "-fg", "gray", "-hold", "-e", "cat", text],
                   ["xlogo", "-geometry", "200x200+1500+40"],
                   ["xclock", "-geometry", "220x220+1500+700"]]
        for argv in windows:
            self.start(argv[0], argv)
        time.sleep(1.5)  # mapped, framed and drawn

    def start_scene(self, scene, *options):
        """Shows a desktop; returns the busy window's id (0 when there is none)."""
        process, line = self.start("scene", [scene, *options], ready_line=True, stderr=None)
        if not line:
            sys.exit(f"bench: the scene failed (status {process.wait()}); logs in {self.home}")
        words = line.split()
        if len(words) != 3 or words[0] != "ready":
            sys.exit(f"bench: unexpected scene output {line!r}")
        time.sleep(0.3)  # let the window manager finish drawing its frames
        return int(words[1])

    def start_companion(self, build):
        """The real companion, in the foreground so that its PID is ours to stop."""
        log = open(os.path.join(self.home, "companion.log"), "wb")
        process, _ = self.start("Shotlux", [build.companion, "--foreground"], stderr=log)
        log.close()
        # It answers once it runs; the tool then launches nothing.
        if sandbox.wait_until(lambda: subprocess.run([build.tool, "list"], env=self.env,
                                                     capture_output=True).returncode == 0, interval=0.05):
            return process
        sys.exit(f"bench: the companion did not answer; its log is {self.home}/companion.log")

    def run(self, argv, **kwargs):
        return subprocess.run(argv, env=self.env, capture_output=True, check=True, **kwargs)


@contextlib.contextmanager
def sway_showing(session, args, build, picture, width, height):
    """A headless sway of width x height (yielded) whose one window shows the
    bench picture full screen, the session's environment pointed at it and
    the companion started; sway and the window stop at the end."""
    sway = Compositor("sway", width, height)
    window = None
    try:
        frame = os.path.join(session.home, picture + ".rgbx")
        session.run([os.path.join(args.build, "bench", "shotlux_bench_frame_file"), picture, str(width), str(height),
                     frame])
        window = TestWindow(os.path.join(args.build, "Companion", "Wayland", "testing", "wayland_test_window"), sway,
                            "bench." + picture, picture, width, height, "@" + frame)
        window.wait_drawn(width, height)
        if not sandbox.wait_until(lambda: [v["rect"]["width"] for v in sway.views()] == [width]):
            sys.exit("bench: the window did not fill the output")
        session.env.update(sway.environment())
        session.start_companion(build)
        yield sway
    finally:
        if window:
            window.close()
        sway.stop()


def hyperfine(session, commands, args):
    """Times each named argv with hyperfine (no shell in between), one after the
    other in this run; returns {name: median in ms}."""
    return {name: median for name, (median, _) in hyperfine_runs(session, commands, args).items()}


def hyperfine_runs(session, commands, args, runs=None, env=None):
    """As hyperfine(), with every run's time too: {name: (median ms, [ms of each run])}."""
    export = os.path.join(session.home, "hyperfine.json")
    argv = ["hyperfine", "-N", "--style", "none", "--warmup", str(args.warmup), "--runs", str(runs or args.runs),
            "--export-json", export]
    for name, command in commands.items():
        argv += ["-n", name, shlex.join(command)]
    timed = subprocess.run(argv, env=env or session.env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if timed.returncode != 0:
        sys.exit(f"bench: hyperfine failed:\n{timed.stderr.decode()}")
    with open(export) as results:
        return {r["command"]: (r["median"] * 1000, [t * 1000 for t in r["times"]])
                for r in json.load(results)["results"]}


def peak_rss_kib(session, argv, runs=5):
    """The median over a few runs of the process's peak resident set (KiB), as
    GNU time reports it: measured from a small parent, so that no fork of this
    Python process counts."""
    report = os.path.join(session.home, "time.txt")
    peaks = []
    for _ in range(runs):
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report, *argv], env=session.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(report) as out:
            peaks.append(int(out.read().split()[-1]))
    return sorted(peaks)[len(peaks) // 2]


def companion_answer_ms(session, request, runs=20):
    """The running companion's own answer time: from a request file appearing in
    the exchange directory (no signal) to its complete response, median in ms,
    polled every 0.1 ms."""
    directory = os.path.join(session.env["XDG_DATA_HOME"], "Shotlux", "cli")
    times = []
    for _ in range(runs):
        request_id = str(uuid.uuid4()).upper()
        request_path = os.path.join(directory, request_id + ".request.json")
        response_path = os.path.join(directory, request_id + ".response.json")
        with open(request_path + ".part", "w") as out:
            json.dump(request, out)
        start = time.perf_counter()
        os.rename(request_path + ".part", request_path)
        while True:
            try:
                with open(response_path) as response:
                    json.loads(response.read())
                break
            except (OSError, ValueError):
                time.sleep(0.0001)
        times.append((time.perf_counter() - start) * 1000)
        for path in (request_path, response_path):
            os.remove(path)
    return sorted(times)[len(times) // 2]


def decoded_rgb(path):
    """(width, height, RGB bytes) of a PNG, or of an xwd dump."""
    if path.endswith(".xwd"):
        return _xwd_rgb(path)
    from PIL import Image
    with Image.open(path) as image:
        rgb = image.convert("RGB")
        return rgb.width, rgb.height, rgb.tobytes()


def _xwd_rgb(path):
    """Decodes a 24-bit TrueColor ZPixmap dump as xwd writes it."""
    with open(path, "rb") as dump:
        data = dump.read()
    (header_size, _, pixmap_format, depth, width, height, _, byte_order, _, _, _, bits_per_pixel, line_bytes,
     _, red_mask, green_mask, blue_mask, _, _, colors) = struct.unpack(">20I", data[:80])
    if pixmap_format != 2 or depth != 24 or bits_per_pixel != 32:
        raise ValueError(f"{path}: unsupported xwd layout")
    if (red_mask, green_mask, blue_mask) != (0xff0000, 0xff00, 0xff):
        raise ValueError(f"{path}: unsupported xwd colour masks")
    from PIL import Image
    pixels = data[header_size + colors * 12:]
    raw_mode = "BGRX" if byte_order == 0 else "XRGB"
    image = Image.frombytes("RGB", (width, height), pixels, "raw", raw_mode, line_bytes)
    return width, height, image.tobytes()


def pixel_agreement(reference, path):
    """'same' when the image has the reference's size and pixels; else what differs."""
    width, height, pixels = decoded_rgb(path)
    if (width, height) != reference[:2]:
        return f"size {width}x{height}"
    if pixels == reference[2]:
        return "same"
    differing = sum(1 for i in range(0, len(pixels), 3) if pixels[i:i + 3] != reference[2][i:i + 3])
    return f"{differing} px differ"


def ratio(value, base):
    return f"{value / base:.2f}×" if base else "–"


def print_table(headers, rows):
    """A Markdown table, readable as it is in a terminal."""
    cells = [headers] + [[str(c) for c in row] for row in rows]
    widths = [max(len(row[i]) for row in cells) for i in range(len(headers))]
    line = lambda row: "| " + " | ".join(c.ljust(w) for c, w in zip(row, widths)) + " |"
    print(line(cells[0]))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for row in cells[1:]:
        print(line(row))
    print()


def goal(text, met):
    print(f"- goal: {text}: **{'met' if met else 'not met'}**")

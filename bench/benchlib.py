"""What every benchmark script shares: the machine header, an isolated session
(private Xvfb, window manager, bus, companion) whose processes are stopped by
their PIDs, hyperfine runs, peak memory, image decoding and the result tables."""

import argparse
import contextlib
import datetime
import json
import os
import platform
import random
import shlex
import shutil
import statistics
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
    parser.add_argument("--before", help="a second build tree (of an earlier commit): its tool and companion are "
                        "timed turn about with this build's, and after/before ratios printed")
    if extra:
        extra(parser)
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    args.before = os.path.abspath(args.before) if args.before else None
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
    print(f"- shotlux: {_git_revision(ROOT)}")
    if args.before:
        print(f"- before: {_git_revision(args.before)} (the `--before` tree, timed turn about with this one)")
    print(f"- packages: {', '.join(_package_versions())}")
    print()


def begin(description, title, extra=None):
    """Every benchmark's first step: its arguments, the build's binaries, the header."""
    args = arguments(description, extra)
    build = Build(args.build)
    print_header(title, args)
    return args, build


def before_build(args):
    """The --before tree's binaries, or None; it needs the tool and the companion only."""
    return Build(args.before, helpers=False) if args.before else None


def _cpu_model():
    try:
        with open("/proc/cpuinfo") as cpuinfo:
            for line in cpuinfo:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.machine()


def _git_revision(directory):
    try:
        return subprocess.run(["git", "-C", directory, "describe", "--always", "--dirty"], capture_output=True,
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
        self._buses = []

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

    def start(self, name, argv, ready_line=False, env=None, **popen):
        """Starts a process in the session (in env, else the session's). With
        ready_line, waits for its first line on stdout and returns it with the process."""
        stdout = subprocess.PIPE if ready_line else subprocess.DEVNULL
        process = subprocess.Popen(argv, env=env or self.env, stdin=subprocess.DEVNULL, stdout=stdout,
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
        while self._buses:
            self._buses.pop().stop()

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

    def start_bus(self, env=None):
        """A private session bus for env (else the session's)."""
        env = self.env if env is None else env
        try:
            bus = PrivateBus(env).start()
        except RuntimeError as error:
            sys.exit(f"bench: {error}")
        self._buses.append(bus)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.address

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

    def start_companion(self, build, env=None):
        """The real companion (in env, else the session's), in the foreground so that its PID is ours to stop."""
        env = self.env if env is None else env
        log_path = os.path.join(env["HOME"], "companion.log")
        with open(log_path, "wb") as log:
            process, _ = self.start("Shotlux", [build.companion, "--foreground"], stderr=log, env=env)
        # It answers once it runs; the tool then launches nothing.
        if sandbox.wait_until(lambda: subprocess.run([build.tool, "list"], env=env,
                                                     capture_output=True).returncode == 0, interval=0.05):
            return process
        sys.exit(f"bench: the companion did not answer; its log is {log_path}")

    def start_second_companion(self, build):
        """Another build's companion on the same desktop, beside the session's
        own: its own home, data, state, config and cache directories, and its
        own bus and runtime directory on X11 (a Wayland client needs the
        compositor's), so that each build's tool reaches its own companion only.
        Returns the environment that build's tool runs in."""
        env = dict(self.env, **sandbox.session_env(os.path.join(self.home, "second")))
        if "WAYLAND_DISPLAY" in self.env:
            env["XDG_RUNTIME_DIR"] = self.env["XDG_RUNTIME_DIR"]
        if "DBUS_SESSION_BUS_ADDRESS" in self.env:
            self.start_bus(env)
        self.start_companion(build, env)
        return env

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
    times = [answer_ms(session.env, request) for _ in range(runs)]
    return sorted(times)[len(times) // 2]


def answer_ms(env, request):
    """One answer of the companion serving env's exchange directory, in ms."""
    directory = os.path.join(env["XDG_DATA_HOME"], "Shotlux", "cli")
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
    elapsed = (time.perf_counter() - start) * 1000
    for path in (request_path, response_path):
        os.remove(path)
    return elapsed


def turn_about(measures, runs, warmup):
    """Runs each of {name: function returning ms} once a round, in an order
    rotating round by round, so that all of them meet the same load; returns
    {name: [ms of each timed round]}."""
    names = list(measures)
    times = {name: [] for name in names}
    for round_number in range(warmup + runs):
        shift = round_number % len(names)
        for name in names[shift:] + names[:shift]:
            elapsed = measures[name]()
            if round_number >= warmup:
                times[name].append(elapsed)
    return times


def process_ms(argv, env):
    """One whole run of argv, in ms, from this process (its spawn included)."""
    start = time.perf_counter()
    subprocess.run(argv, env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return (time.perf_counter() - start) * 1000


class BeforeAfter:
    """This build beside the --before one in the same session: the before
    build's companion runs beside the session's own (its own directories and
    bus), the cases are timed turn about, and each row gives both medians and
    after/before with a 95 % bootstrap interval. A row is "slower" only when
    the whole interval is above 1 and the ratio above 1 + NOISE: the same
    build measured against itself moves that much here."""

    NOISE = 0.05
    RUNS_FACTOR = 2  # twice --runs per case: the interval is what tells a change from the machine's load

    def __init__(self, session, build, before, args, section, own_companions=True):
        """Without own_companions both tools talk to what the session runs (a stand-in companion)."""
        self.session, self.args, self.section = session, args, section
        before_env = session.start_second_companion(before) if own_companions else session.env
        self.builds = {"before": (before, before_env), "after": (build, session.env)}
        self.rows = []

    def end_to_end(self, case, command, runs=None):
        """command(tool, out name) -> argv, run by each build's tool."""
        measures, files = {}, {}
        for label, (build, env) in self.builds.items():
            files[label] = self.session.path(f"{label}.png")
            if os.path.exists(files[label]):
                os.remove(files[label])
            argv = command(build.tool, f"{label}.png")
            measures[label] = lambda argv=argv, env=env: process_ms(argv, env)
        times = turn_about(measures, runs or self.RUNS_FACTOR * self.args.runs, self.args.warmup)
        sizes = [os.path.getsize(path) if os.path.exists(path) else None for path in files.values()]
        self.add(f"{case}, end to end", times["before"], times["after"], None if None in sizes else sizes)

    def answers(self, case, request, runs=None):
        """request(out name) -> the request each build's companion answers."""
        measures = {label: lambda env=env, sent=request(f"{label}.png"): answer_ms(env, sent)
                    for label, (_, env) in self.builds.items()}
        times = turn_about(measures, runs or self.RUNS_FACTOR * self.args.runs, self.args.warmup)
        self.add(f"{case}, companion alone", times["before"], times["after"])

    def screen_capture(self):
        """`capture --screen`, end to end and answered by the companion alone."""
        self.end_to_end("capture --screen",
                        lambda tool, name: [tool, "capture", "--screen", "--out", self.session.path(name)])
        self.answers("capture --screen",
                     lambda name: {"command": "capture", "screen": True, "out": self.session.path(name)})

    def window_list(self):
        """`list`, end to end and answered by the companion alone."""
        self.end_to_end("list", lambda tool, _: [tool, "list"])
        self.answers("list", lambda _: {"command": "list"})

    def add(self, case, before, after, sizes=None):
        """sizes: the last PNG of each, (before, after) bytes, where there is one."""
        ratio = statistics.median(after) / statistics.median(before)
        low, high = _bootstrap_ratio(before, after)
        verdict = ("slower" if low > 1 and ratio > 1 + self.NOISE else
                   "faster" if high < 1 and ratio < 1 - self.NOISE else "same")
        self.rows.append({"section": self.section, "case": case, "before": statistics.median(before),
                          "after": statistics.median(after), "ratio": ratio, "low": low, "high": high,
                          "verdict": verdict, "runs": len(after), "sizes": sizes})

    def print(self):
        print("#### This build against the one before (turn about, same session)\n")
        print_table(COMPARISON_HEADERS, [_comparison_row(row) for row in self.rows])
        summary = os.environ.get("SHOTLUX_BENCH_SUMMARY")
        if summary:
            with open(summary, "a") as out:
                for row in self.rows:
                    out.write(json.dumps(row) + "\n")


def _bootstrap_ratio(before, after, resamples=2000):
    """The 95 % interval of median(after) / median(before), resampling each side."""
    draw = random.Random(19)
    ratios = sorted(statistics.median(draw.choices(after, k=len(after))) /
                    statistics.median(draw.choices(before, k=len(before))) for _ in range(resamples))
    return ratios[int(resamples * 0.025)], ratios[int(resamples * 0.975) - 1]


COMPARISON_HEADERS = ["case", "before ms", "after ms", "after / before", "95 % interval", "runs", "verdict",
                      "PNG bytes before → after"]


def _comparison_row(row):
    digits = 2 if row["after"] < 10 else 1
    sizes = f"{row['sizes'][0]} → {row['sizes'][1]}" if row.get("sizes") else ""
    return [row["case"], f"{row['before']:.{digits}f}", f"{row['after']:.{digits}f}", f"{row['ratio']:.2f}×",
            f"{row['low']:.2f}–{row['high']:.2f}", row["runs"], row["verdict"], sizes]


def print_summary(path):
    """Every script's before/after rows of one run_all.sh run, in one table."""
    with open(path) as rows:
        rows = [json.loads(line) for line in rows if line.strip()]
    if not rows:
        return
    print("## This build against the one before, every case\n")
    print_table(["section", *COMPARISON_HEADERS], [[row["section"], *_comparison_row(row)] for row in rows])
    slower = [row for row in rows if row["verdict"] == "slower"]
    print(f"- slower than before beyond noise: {len(slower)} of {len(rows)} cases"
          + "".join(f"\n  - {row['section']}: {row['case']} ({row['ratio']:.2f}×)" for row in slower))
    print()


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

#!/usr/bin/python3
"""Capture and list under a headless GNOME Shell (1280x720, no GPU): the real
tool and companion, end to end, timed from the tool's start to its exit.
Captures go through the Shell (the companion's extension); the screen is
measured once more through Mutter's ScreenCast (the extension disabled), the
way taken without it. No other peer is measured: GNOME Shell refuses
org.gnome.Shell.Screenshot to other programs, and grim and scrot do not work there.
With --before, another build tree (an earlier version, say) is measured the
same way first, in a session of its own, and the tables show both.
   bench/gnome_capture.py [--build DIR] [--before DIR] [--runs N] [--warmup N]"""

import json
import os
import statistics
import subprocess
import sys
import time

import benchlib
from gnomerun import Companion, GnomeSession, run_in_own_pid_namespace, run_tool
from sandbox import unprivileged, wait_until

WINDOWS = [("io.shotlux.BenchBack", "back", 900, 560, "e01010"),
           ("io.shotlux.BenchFront", "front", 700, 400, "10c020")]
COMMANDS = ["shotlux list", "shotlux capture --screen", "shotlux capture --window-id (covered window)",
            "shotlux capture (focused window)"]
THROUGH_CAST = "shotlux capture --screen through ScreenCast (extension disabled)"
ONE_POLL_CYCLE_MS = 65


def timed(tool, env, args, runs, warmup):
    """Milliseconds per run of the tool with `args`."""
    times = []
    for index in range(warmup + runs):
        start = time.perf_counter()
        status, _, stderr = run_tool(tool, env, *args)
        elapsed = (time.perf_counter() - start) * 1000
        if status != 0:
            sys.exit("bench: shotlux %s failed: %s" % (" ".join(args), stderr.decode(errors="replace")))
        if index >= warmup:
            times.append(elapsed)
    return times


def measure(tree, args, inside=False):
    """The times of each command and of the screen through ScreenCast, with the
    tool, companion and shell extension of build tree `tree`, in a session of
    its own; with `inside`, also the companion's own times per request."""
    build = benchlib.Build(tree)
    session = GnomeSession(os.path.join(tree, "Companion", "Wayland", "Gnome", "gnome_session"), WINDOWS)
    companion = Companion(build.companion, session.env)
    try:
        out = os.path.join(session.env["HOME"], "bench.png")
        _, listed, _ = run_tool(build.tool, session.env, "list", "--json")
        back = json.loads(listed)["windows"][1]["id"]
        arguments = [["list"], ["capture", "--screen", "--out", out], ["capture", "--window-id", str(back), "--out", out],
                     ["capture", "--out", out]]
        times = {name: timed(build.tool, session.env, argv, args.runs, args.warmup)
                 for name, argv in zip(COMMANDS, arguments)}
        if session.command("disable") != "ok":
            sys.exit("bench: the extension could not be disabled")
        try:
            times[THROUGH_CAST] = timed(build.tool, session.env, arguments[1], args.runs, args.warmup)
        finally:
            session.command("enable")
            wait_until(lambda: run_tool(build.tool, session.env, "list")[0] == 0, timeout=10, interval=0.05)
        if inside:
            times["inside"] = companion_times(tree, session, out, back, args.runs)
        return times
    finally:
        companion.stop()
        session.stop()


def companion_times(tree, session, out, window, runs):
    """Lines "NAME median MS min MS max MS" of the companion's own times."""
    timing = os.path.join(tree, "bench", "shotlux_bench_desktop")
    completed = subprocess.run(unprivileged([timing, str(runs), out, str(window)], session.env),
                               capture_output=True, text=True, timeout=300)
    if completed.returncode != 0:
        sys.exit("bench: " + completed.stderr)
    return completed.stdout.splitlines()


def main():
    args, build = benchlib.begin(__doc__, "GNOME Shell: capture and list, end to end")
    before = measure(args.before, args) if args.before else None
    now = measure(args.build, args, inside=True)
    print(f"{args.runs} runs each, after {args.warmup} untimed; within one poll cycle: runs of at most "
          f"{ONE_POLL_CYCLE_MS} ms\n")
    columns = (["before, median ms"] if before else []) + ["median ms", "min ms", "max ms", "within one poll cycle"]
    print("| command | " + " | ".join(columns) + " |\n|---|" + "---:|" * len(columns))
    for name in COMMANDS + [THROUGH_CAST]:
        times = now[name]
        within = sum(time_ms <= ONE_POLL_CYCLE_MS for time_ms in times)
        cells = ([f"{statistics.median(before[name]):.1f}"] if before else []) + [
            f"{statistics.median(times):.1f}", f"{min(times):.1f}", f"{max(times):.1f}", f"{within} of {len(times)}"]
        print(f"| {name} | " + " | ".join(cells) + " |")
    print()
    shell, cast = statistics.median(now[COMMANDS[1]]), statistics.median(now[THROUGH_CAST])
    print(f"capture --screen through the Shell against ScreenCast: {shell:.1f} / {cast:.1f} ms = {shell / cast:.2f}"
          + (f" (before: {statistics.median(before[COMMANDS[1]]) / statistics.median(before[THROUGH_CAST]):.2f})"
             if before else "") + "\n")
    print("Inside the companion (the same desktop code, without the tool's exchange and its 50 ms polling):\n")
    print("| request | median ms | min ms | max ms |\n|---|---:|---:|---:|")
    for line in now["inside"]:
        name, _, median, _, low, _, high = line.split()
        print(f"| {name} | {median} | {low} | {high} |")
    print()


if __name__ == "__main__":
    run_in_own_pid_namespace([sys.executable, *sys.argv])
    main()

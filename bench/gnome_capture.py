#!/usr/bin/python3
"""Capture and list under a headless GNOME Shell (1280x720, no GPU): the real
tool and companion, end to end, timed from the tool's start to its exit.
Captures go through the Shell (the companion's extension); the screen is
measured once more through Mutter's ScreenCast (the extension disabled), the
way taken without it. No other peer is measured: GNOME Shell refuses
org.gnome.Shell.Screenshot to other programs, and grim and scrot do not work there.
   bench/gnome_capture.py [--build DIR] [--runs N] [--warmup N]"""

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


def main():
    args, build = benchlib.begin(__doc__, "GNOME Shell: capture and list, end to end")
    helper = os.path.join(args.build, "Companion", "Wayland", "Gnome", "gnome_session")
    session = GnomeSession(helper, WINDOWS)
    companion = Companion(build.companion, session.env)
    try:
        out = os.path.join(session.env["HOME"], "bench.png")
        _, listed, _ = run_tool(build.tool, session.env, "list", "--json")
        back = json.loads(listed)["windows"][1]["id"]
        commands = [
            ("shotlux list", ["list"]),
            ("shotlux capture --screen", ["capture", "--screen", "--out", out]),
            ("shotlux capture --window-id (covered window)", ["capture", "--window-id", str(back), "--out", out]),
            ("shotlux capture (focused window)", ["capture", "--out", out]),
        ]
        print(f"{args.runs} runs each, after {args.warmup} untimed\n")
        print("| command | median ms | min ms | max ms |\n|---|---:|---:|---:|")
        for name, arguments in commands:
            times = timed(build.tool, session.env, arguments, args.runs, args.warmup)
            print(f"| {name} | {statistics.median(times):.1f} | {min(times):.1f} | {max(times):.1f} |")
        print()
        screen = commands[1][1]
        through_shell = statistics.median(timed(build.tool, session.env, screen, args.runs, args.warmup))
        if session.command("disable") != "ok":
            sys.exit("bench: the extension could not be disabled")
        try:
            through_cast = statistics.median(timed(build.tool, session.env, screen, args.runs, args.warmup))
        finally:
            session.command("enable")
            wait_until(lambda: run_tool(build.tool, session.env, "list")[0] == 0, timeout=10, interval=0.05)
        print("| capture --screen | through the Shell, median ms | through ScreenCast, median ms | ratio |\n"
              "|---|---:|---:|---:|")
        print(f"| 1280x720 | {through_shell:.1f} | {through_cast:.1f} | {through_shell / through_cast:.2f} |\n")
        timing = os.path.join(args.build, "bench", "shotlux_bench_desktop")
        completed = subprocess.run(unprivileged([timing, str(args.runs), out, str(back)], session.env),
                                   capture_output=True, text=True, timeout=300)
        if completed.returncode != 0:
            sys.exit("bench: " + completed.stderr)
        print("Inside the companion (the same desktop code, without the tool's exchange and its 50 ms polling):\n")
        print("| request | median ms | min ms | max ms |\n|---|---:|---:|---:|")
        for line in completed.stdout.splitlines():
            name, _, median, _, low, _, high = line.split()
            print(f"| {name} | {median} | {low} | {high} |")
        print()
    finally:
        companion.stop()
        session.stop()


if __name__ == "__main__":
    run_in_own_pid_namespace([sys.executable, *sys.argv])
    main()

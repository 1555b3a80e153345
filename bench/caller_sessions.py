#!/usr/bin/python3
"""One companion, the displays of several callers: the first request from a
display the companion has not served yet (it opens a desktop for it) against
later ones, and tools on two displays taking turns against tools on one, with
scrot on the same display in the same run; two private Xvfb servers at
1920x1080 under openbox, a private session bus."""

import os
import statistics
import subprocess
import time

import benchlib

FIRST_RUNS = 15
INTERLEAVED_GOAL = 1.10  # taking turns costs at most this much more than staying on one display


def timed_ms(argv, env):
    start = time.perf_counter()
    subprocess.run(argv, env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return (time.perf_counter() - start) * 1000


def first_requests(session, build, other, command):
    """Median ms of the first `command` from `other`'s display, each with a
    companion started afresh, and of the one right after it, timed alike."""
    first, second = [], []
    for _ in range(FIRST_RUNS):
        companion = session.start_companion(build)  # answers the own display before it returns
        first.append(timed_ms([build.tool, *command], other))
        second.append(timed_ms([build.tool, *command], other))
        session.stop(companion)
    return statistics.median(first), statistics.median(second)


def main():
    args, build = benchlib.begin(__doc__, "Several callers' displays, one companion")
    if not (build.tool and build.companion):
        print("- not measured: the tool and the companion are not part of this build\n")
        return
    with benchlib.Session() as session:
        session.start_xvfb()
        own = session.env["DISPLAY"]
        session.start_window_manager()
        session.start_xvfb()
        other_display = session.env["DISPLAY"]
        session.env["DISPLAY"] = own
        session.start_bus()
        other = dict(session.env, DISPLAY=other_display)
        out = session.path("shot.png")
        capture = ["capture", "--screen", "--out", out]

        rows = []
        firsts = {}  # name: (first, next)
        for name, command in (("list", ["list"]), ("capture --screen", capture)):
            firsts[name] = first_requests(session, build, other, command)
        session.start_companion(build)
        subprocess.run([build.tool, "list"], env=other, check=True, capture_output=True)  # the other one open too
        tool, sh = build.tool, "/bin/sh"

        def two(first, second, command):
            return [sh, "-c", f"DISPLAY={first} {tool} {command}; DISPLAY={second} {tool} {command}"]

        commands = {}
        for kind, command in (("lists", "list"), ("captures", " ".join(capture))):
            commands[f"2 {kind}, own display"] = two(own, own, command)
            commands[f"2 {kind}, other display"] = two(other_display, other_display, command)
            commands[f"2 {kind}, taking turns"] = two(own, other_display, command)
        commands["2 scrots, other display"] = [sh, "-c", f"DISPLAY={other_display} scrot -o {out}; "
                                               f"DISPLAY={other_display} scrot -o {out}"]
        medians = benchlib.hyperfine(session, commands, args)
        for name in ("list", "capture --screen"):
            first, second = firsts[name]
            rows.append([f"{name}: first from the other display", f"{first:.1f}", benchlib.ratio(first, second)])
            rows.append([f"{name}: the next one from there", f"{second:.1f}", "1.00×"])
        benchlib.print_table(["command", "median ms", "× the next one"], rows)
        print(f"- first and next: {FIRST_RUNS} runs, each with a companion started afresh that had served only its "
              "own display, timed from Python")
        print("- hyperfine, two requests a run through sh(1), so that every variant pays for the shell alike:\n")
        benchlib.print_table(["command", "median ms"], [[name, f"{median:.1f}"] for name, median in medians.items()])
        scrot = medians["2 scrots, other display"]
        print(f"- captures from the other display: {medians['2 captures, other display'] / scrot:.2f}× scrot "
              "(same display, same run)")
        for kind in ("lists", "captures"):
            base = medians[f"2 {kind}, own display"]
            for variant in ("taking turns", "other display"):
                ratio = medians[f"2 {kind}, {variant}"] / base
                benchlib.goal(f"{kind}, {variant} ≤ {INTERLEAVED_GOAL:.2f}× on the companion's own display "
                              f"(now {ratio:.2f}×)", ratio <= INTERLEAVED_GOAL)
        print()


if __name__ == "__main__":
    main()

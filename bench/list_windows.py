#!/usr/bin/python3
"""Window list, end to end: shotlux list and list --json against wmctrl -lG and
xdotool search, with 3 to 1,000 windows under openbox (EWMH), on a private
Xvfb with a private session bus; and how many lists miss the tool's first read
of the response, with the bus and without one."""

import time

import benchlib

COUNTS = (3, 30, 100, 300, 1000)
XDOTOOL_UP_TO = 100  # it asks the server window by window: minutes per table beyond this
GOAL_COUNT, GOAL_MS = 30, 10.0
# A list that misses the tool's first read of the response waits for the next
# read, 50 ms later: a run this much slower than the fastest one missed.
MISS_MS = 45.0
MISS_RUNS = 200
SETTLED_S = 0.045  # ten lists in a row within the first read, plus the tool's own work at 1,000 windows
MISS_GOALS = {"session bus": 0.05, "no bus": 0.20}
MISS_GOAL_COUNTS = (3, 100, 300, 1000)


def listed_windows(name, output):
    """How many windows a command's output names (a check that all saw the same)."""
    lines = [line for line in output.decode().splitlines() if line.strip()]
    if name == "shotlux list":
        return len(lines) - 1  # a header row above the windows
    if name == "shotlux list --json":
        import json
        return len(json.loads(output)["windows"])
    return len(lines)


def settle(session, build):
    """Waits until the window manager has done with the new windows: a burst of
    its changes makes every list look afresh, which is not what is measured."""
    deadline = time.monotonic() + 60
    quick = 0
    while quick < 10 and time.monotonic() < deadline:
        start = time.monotonic()
        session.run([build.tool, "list"])
        quick = quick + 1 if time.monotonic() - start < SETTLED_S else 0
        time.sleep(0.1)


def miss_shares(session, build, args):
    """{"session bus"|"no bus": (share of runs that missed the first read, median ms)}."""
    without_bus = {key: value for key, value in session.env.items() if key != "DBUS_SESSION_BUS_ADDRESS"}
    shares = {}
    for name, env in (("session bus", session.env), ("no bus", without_bus)):
        median, times = benchlib.hyperfine_runs(session, {name: [build.tool, "list"]}, args, runs=MISS_RUNS,
                                                env=env)[name]
        shares[name] = (sum(1 for t in times if t >= min(times) + MISS_MS) / len(times), median)
    return shares


def measure(build, before, args, count):
    with benchlib.Session() as session:
        session.start_xvfb()
        session.start_bus()
        session.start_window_manager()
        session.start_scene(build.scene, "--wait-wm", "--desktop", "empty", "--windows", str(count))
        commands = {}
        if build.tool and build.companion:
            session.start_companion(build)
            settle(session, build)
            commands["shotlux list"] = [build.tool, "list"]
            commands["shotlux list --json"] = [build.tool, "list", "--json"]
        commands["wmctrl -lG"] = ["wmctrl", "-lG"]
        if count <= XDOTOOL_UP_TO:
            commands["xdotool search"] = ["xdotool", "search", "--onlyvisible", "--name", "."]
        medians = benchlib.hyperfine(session, commands, args)
        base = medians.get("shotlux list")
        rows = [[name, f"{medians[name]:.1f}", benchlib.ratio(medians[name], base) if base else "–",
                 listed_windows(name, session.run(argv).stdout)] for name, argv in commands.items()]
        print(f"### {count} windows, {args.runs} runs each\n")
        benchlib.print_table(["command", "median ms", "× shotlux list", "windows listed"], rows)
        if not base:
            print("- shotlux: not measured (the companion is not part of this build)\n")
            return
        print(f"- the companion alone answers a list in {benchlib.companion_answer_ms(session, {'command': 'list'}):.2f} "
              "ms (median, from the request file appearing to its response in place)")
        for name, (share, median) in miss_shares(session, build, args).items():
            text = (f"{name}: {share:.1%} of {MISS_RUNS} `shotlux list` runs missed the first read "
                    f"(took {MISS_MS:g} ms more than the fastest; median {median:.1f} ms)")
            if count in MISS_GOAL_COUNTS:
                benchlib.goal(f"{text}, at most {MISS_GOALS[name]:.0%}", share <= MISS_GOALS[name])
            else:
                print(f"- {text}")
        if count == GOAL_COUNT:
            benchlib.goal(f"shotlux list median < {GOAL_MS:g} ms with {GOAL_COUNT} windows (now {base:.1f} ms)",
                          base < GOAL_MS)
        if count == 3:
            benchlib.goal(f"shotlux list ≤ wmctrl -lG with 3 windows (now {base / medians['wmctrl -lG']:.2f}×)",
                          base <= medians["wmctrl -lG"])
        print()
        if before:
            comparison = benchlib.BeforeAfter(session, build, before, args, f"list, {count} windows")
            comparison.end_to_end("list", lambda tool, _: [tool, "list"])
            comparison.end_to_end("list --json", lambda tool, _: [tool, "list", "--json"])
            comparison.answers("list", lambda _: {"command": "list"})
            comparison.print()


def main():
    args, build = benchlib.begin(__doc__, "Window list, end to end")
    before = benchlib.before_build(args)
    for count in COUNTS:
        measure(build, before, args, count)


if __name__ == "__main__":
    main()

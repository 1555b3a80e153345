#!/usr/bin/python3
"""Window list, end to end: shotlux list and list --json against wmctrl -lG and
xdotool search, with 10, 30 and 100 windows under openbox (EWMH), on a
private Xvfb with a private session bus."""

import benchlib

COUNTS = (10, 30, 100)
GOAL_COUNT, GOAL_MS = 30, 10.0


def listed_windows(name, output):
    """How many windows a command's output names (a check that all saw the same)."""
    lines = [line for line in output.decode().splitlines() if line.strip()]
    if name == "shotlux list":
        return len(lines) - 1  # a header row above the windows
    if name == "shotlux list --json":
        import json
        return len(json.loads(output)["windows"])
    return len(lines)


def measure(build, args, count):
    with benchlib.Session() as session:
        session.start_xvfb()
        session.start_bus()
        session.start_window_manager()
        session.start_scene(build.scene, "--wait-wm", "--desktop", "empty", "--windows", str(count))
        commands = {}
        if build.tool and build.companion:
            session.start_companion(build)
            commands["shotlux list"] = [build.tool, "list"]
            commands["shotlux list --json"] = [build.tool, "list", "--json"]
        commands["wmctrl -lG"] = ["wmctrl", "-lG"]
        commands["xdotool search"] = ["xdotool", "search", "--onlyvisible", "--name", "."]
        medians = benchlib.hyperfine(session, commands, args)
        base = medians.get("shotlux list")
        rows = [[name, f"{medians[name]:.1f}", benchlib.ratio(medians[name], base) if base else "–",
                 listed_windows(name, session.run(argv).stdout)] for name, argv in commands.items()]
        print(f"### {count} windows, {args.runs} runs each\n")
        benchlib.print_table(["command", "median ms", "× shotlux list", "windows listed"], rows)
        if base:
            print(f"- the companion alone answers a list in {benchlib.companion_answer_ms(session, {'command': 'list'}):.2f} "
                  "ms (median, from the request file appearing); an answer later than the tool's first read "
                  "of the response waits for its next read, 50 ms on")
        if base and count == GOAL_COUNT:
            benchlib.goal(f"shotlux list median < {GOAL_MS:g} ms with {GOAL_COUNT} windows (now {base:.1f} ms)",
                          base < GOAL_MS)
        elif not base:
            print("- shotlux: not measured (the companion is not part of this build)")
        print()


def main():
    args, build = benchlib.begin(__doc__, "Window list, end to end")
    for count in COUNTS:
        measure(build, args, count)


if __name__ == "__main__":
    main()

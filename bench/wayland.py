#!/usr/bin/python3
"""The sway backend: on a headless sway with one 1920x1080 output showing the
busy (photo-like) or the user-interface picture full screen, the running
companion's own time for a warm capture --screen and for a list (from the
request file appearing to its complete response), and, end to end,
shotlux capture --screen and shotlux list against grim and swaymsg -t get_tree.
Runs as user 65534 when started as root (sway refuses root)."""

import os
import sys

import benchlib

from sandbox import drop_root
from wayland_session import read_png

CAPTURE_GOAL_MS = 20.0
FIRST_READ_MS = 50.0  # the tool reads the response first, then every 50 ms
ONE_CYCLE_MS = 65.0  # the second read, 50 ms after the first, and the tool's own start and end
WIDTH, HEIGHT = benchlib.SCREEN


def measure(build, before, args, picture):
    with benchlib.Session() as session, benchlib.sway_showing(session, args, build, picture, WIDTH, HEIGHT):
        out = session.path("screen.png")
        warm = benchlib.companion_answer_ms(session, {"command": "capture", "screen": True, "out": out}, runs=args.runs)
        listed = benchlib.companion_answer_ms(session, {"command": "list"}, runs=args.runs)
        size = os.path.getsize(out)
        shown = read_png(out)[:2]
        commands = {
            "shotlux capture --screen": [build.tool, "capture", "--screen", "--out", out],
            "grim": ["grim", "-o", "HEADLESS-1", session.path("grim.png")],
            "shotlux list": [build.tool, "list"],
            "swaymsg -t get_tree": ["swaymsg", "-t", "get_tree"],
        }
        medians = benchlib.hyperfine(session, commands, args)
        grim_size = os.path.getsize(session.path("grim.png"))
        comparison = compare(session, build, before, args, picture) if before else None
    print(f"### {picture} picture, {WIDTH}x{HEIGHT}, {args.runs} runs each\n")
    benchlib.print_table(["what", "median ms", "ratio", "PNG bytes"], [
        ["companion: warm capture --screen (request file to response)", f"{warm:.1f}", "", size],
        ["companion: list (request file to response)", f"{listed:.2f}", "", ""],
        ["shotlux capture --screen, end to end", f"{medians['shotlux capture --screen']:.1f}",
         benchlib.ratio(medians["shotlux capture --screen"], medians["grim"]) + " grim", size],
        ["grim -o HEADLESS-1", f"{medians['grim']:.1f}", "1.00× grim", grim_size],
        ["shotlux list, end to end", f"{medians['shotlux list']:.1f}",
         benchlib.ratio(medians["shotlux list"], medians["swaymsg -t get_tree"]) + " swaymsg", ""],
        ["swaymsg -t get_tree", f"{medians['swaymsg -t get_tree']:.1f}", "1.00× swaymsg", ""],
    ])
    if picture == "busy":
        benchlib.goal(f"warm capture --screen of {shown[0]}x{shown[1]} ≤ {CAPTURE_GOAL_MS:g} ms in the companion "
                      f"(now {warm:.1f} ms)", warm <= CAPTURE_GOAL_MS)
    else:  # the encoder spends the time until the tool's next read on a smaller file, by design
        end_to_end = medians["shotlux capture --screen"]
        benchlib.goal(f"capture --screen within one poll cycle, ≤ {ONE_CYCLE_MS:g} ms end to end (now "
                      f"{end_to_end:.1f} ms; the companion took {warm:.1f} ms)", end_to_end <= ONE_CYCLE_MS)
    benchlib.goal(f"list answered before the tool's first read (companion {listed:.2f} ms)", listed < FIRST_READ_MS)
    print()
    if comparison:
        comparison.print()


def compare(session, build, before, args, picture):
    comparison = benchlib.BeforeAfter(session, build, before, args, f"sway, {picture} picture")
    comparison.screen_capture()
    comparison.window_list()
    return comparison


def main():
    drop_root()
    args, build = benchlib.begin(__doc__, "sway (wlroots): capture and list")
    if not build.tool or not build.companion:
        sys.exit("bench: the tool and the companion are not part of this build")
    before = benchlib.before_build(args)
    for picture in ("busy", "mixed"):
        measure(build, before, args, picture)


if __name__ == "__main__":
    main()

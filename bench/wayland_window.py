#!/usr/bin/python3
"""A window's own pixels on a headless sway that offers the toplevel capture
source (sway 1.12 and later; in the unstable root): a 400x300 window, a
quarter of it under another, captured by id end to end by the tool
(shotlux capture --window-id), beside grim -T with the same window's
foreign-toplevel identifier, in the same run; and the running companion's own
time for that capture. Times each command itself (median of --runs), so it
needs no hyperfine in the root. Runs as user 65534 when started as root."""

import os
import statistics
import subprocess
import sys
import time

import benchlib
from sandbox import drop_root, wait_until
from wayland_session import Compositor, TestWindow, read_png, uniform

ONE_CYCLE_MS = 65.0  # the tool's first read, its second 50 ms later, and its own start and end
GREEN, BLUE = "10c020", "2040f0"


def median_ms(argv, env, args):
    """The median time of argv in ms; None when a run does not end within 10 s."""
    times = []
    for run in range(args.warmup + args.runs):
        start = time.perf_counter()
        try:
            done = subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=10)
        except subprocess.TimeoutExpired:
            return None
        if done.returncode != 0:
            sys.exit(f"bench: {argv[0]} failed: {done.stderr.decode(errors='replace')}")
        if run >= args.warmup:
            times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)


def main():
    drop_root()
    args = benchlib.arguments(__doc__)
    build = benchlib.Build(args.build, helpers=False)
    benchlib.print_header("a window's own pixels (ext-image-copy-capture): shotlux beside grim -T", args)
    window_program = os.path.join(args.build, "Companion", "Wayland", "testing", "wayland_test_window")
    with benchlib.Session() as session:
        sway = Compositor("sway")
        windows = []
        try:
            if not sway.captures_toplevels():
                sys.exit("bench: this sway offers no toplevel capture source (sway 1.12 or later needed)")
            windows.append(TestWindow(window_program, sway, "shotlux.float.under", "under", 400, 300, GREEN))
            windows.append(TestWindow(window_program, sway, "shotlux.float.over", "over", 200, 150, BLUE))
            if not wait_until(lambda: len(sway.views()) == 2):
                sys.exit("bench: the windows did not come up")
            under = next(v for v in sway.views() if v["app_id"] == "shotlux.float.under")
            session.env.update(sway.environment())
            session.start_companion(build)
            out, grim_out = session.path("window.png"), session.path("grim.png")
            warm = benchlib.companion_answer_ms(session, {"command": "capture", "windowID": under["id"], "out": out},
                                                runs=args.runs)
            png = read_png(out)
            if png[:2] != (400, 300) or not uniform(png, 0, 0, 400, 300, GREEN):
                sys.exit("bench: the capture is not the window's own pixels")
            tool_env = dict(session.env)
            tool = median_ms([build.tool, "capture", "--window-id", str(under["id"]), "--out", out], tool_env, args)
            grim = median_ms(["grim", "-T", under["foreign_toplevel_identifier"], grim_out], tool_env, args)
            size = os.path.getsize(out)
            grim_size = os.path.getsize(grim_out) if grim else ""
        finally:
            for window in windows:
                window.close()
            sway.stop()
    print(f"### a 400x300 window, a quarter of it covered, {args.runs} runs each\n")
    # grim waits for a frame the compositor sends when the window next changes: a still window may never send one.
    benchlib.print_table(["what", "median ms", "ratio", "PNG bytes"], [
        ["companion: warm capture --window-id (request file to response)", f"{warm:.1f}", "", size],
        ["shotlux capture --window-id, end to end", f"{tool:.1f}",
         benchlib.ratio(tool, grim) + " grim" if grim else "", size],
        ["grim -T IDENTIFIER", f"{grim:.1f}" if grim else "no image within 10 s", "1.00× grim" if grim else "",
         grim_size],
    ])
    benchlib.goal(f"capture of a window's own pixels within one poll cycle, ≤ {ONE_CYCLE_MS:g} ms end to end "
                  f"(now {tool:.1f} ms; the companion took {warm:.1f} ms)", tool <= ONE_CYCLE_MS)
    print()


if __name__ == "__main__":
    main()

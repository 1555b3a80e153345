#!/usr/bin/python3
"""A window's own pixels on headless compositors that offer the toplevel
capture source (sway 1.12 and labwc 0.20; in the unstable root): a 400x300
window, partly under another (the share that shows is measured), captured by
id end to end by the tool (shotlux capture --window-id), beside grim -T with
the same window's foreign-toplevel identifier, in the same run; and the
running companion's own time for that capture. sway's tree tells the identifier, on labwc
shotlux_bench_ext_toplevel_ids does. Times each command itself (median of
--runs), so it needs no hyperfine in the root. Runs as user 65534 when
started as root."""

import json
import os
import shutil
import statistics
import subprocess
import sys
import time

import benchlib
import pngread
from sandbox import drop_root, wait_until
from wayland_session import Compositor, TestWindow, colour_at, read_png, uniform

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


def placed_windows(compositor, window_program):
    """The two windows, the smaller over the larger (on sway at its top-left corner, on labwc where its
    cascade puts it)."""
    windows = [TestWindow(window_program, compositor, "shotlux.float.under", "under", 400, 300, GREEN)]
    windows[0].wait_drawn(400, 300)
    windows.append(TestWindow(window_program, compositor, "shotlux.float.over", "over", 200, 150, BLUE))
    windows[1].wait_drawn(200, 150)
    return windows


def identifier_of(compositor, build, app_id):
    if compositor.kind == "sway":
        if not wait_until(lambda: len(compositor.views()) == 2):
            sys.exit("bench: the windows did not come up")
        return next(v["foreign_toplevel_identifier"] for v in compositor.views() if v["app_id"] == app_id)
    listed = subprocess.run([build.toplevel_ids], env=dict(compositor.environment(), PATH=os.environ["PATH"]),
                            capture_output=True, text=True, check=True).stdout
    return next(line.split(" ", 1)[0] for line in listed.splitlines() if line.split(" ", 1)[1] == app_id)


def window_id_of(session, build, app_id):
    """The id the companion lists the window under."""
    listed = subprocess.run([build.tool, "list", "--json"], env=session.env, capture_output=True, check=True).stdout
    return next(w["id"] for w in json.loads(listed)["windows"] if w["app"] == app_id)


def measure(kind, build, window_program, args):
    """The table's rows on one compositor, and the tool's end-to-end time."""
    with benchlib.Session() as session:
        compositor = Compositor(kind)
        windows = []
        try:
            if not compositor.captures_toplevels():
                sys.exit(f"bench: this {kind} offers no toplevel capture source")
            windows = placed_windows(compositor, window_program)
            session.env.update(compositor.environment())
            session.start_companion(build)
            under = window_id_of(session, build, "shotlux.float.under")
            identifier = identifier_of(compositor, build, "shotlux.float.under")
            out, grim_out, screen_out = session.path("window.png"), session.path("grim.png"), session.path("s.png")
            subprocess.run([build.tool, "capture", "--screen", "--out", screen_out], env=session.env, check=True,
                           stdout=subprocess.DEVNULL)
            shown = visible_share(read_png(screen_out))
            if not 0 < shown < 1:
                sys.exit(f"bench: on {kind}'s screen the window is not partly covered ({shown:.0%} of it shows)")
            warm = benchlib.companion_answer_ms(session, {"command": "capture", "windowID": under, "out": out},
                                                runs=args.runs)
            png = read_png(out)
            if png[:2] != (400, 300) or not uniform(png, 0, 0, 400, 300, GREEN):
                sys.exit("bench: the capture is not the window's own pixels")
            tool = median_ms([build.tool, "capture", "--window-id", str(under), "--out", out], session.env, args)
            grim = median_ms(["grim", "-T", identifier, grim_out], session.env, args)
            if grim:
                with open(grim_out, "rb") as f:
                    png = pngread.decode(f.read())  # grim's may carry an alpha channel
                if png[:2] != (400, 300) or not uniform(png, 0, 0, 400, 300, GREEN):
                    sys.exit("bench: grim -T did not give the window's own pixels")
            size = os.path.getsize(out)
            grim_size = os.path.getsize(grim_out) if grim else ""
        finally:
            for window in windows:
                window.close()
            compositor.stop()
    return tool, shown, [
        [f"{kind}: companion, warm capture --window-id (request file to response)", f"{warm:.1f}", "", size],
        [f"{kind}: shotlux capture --window-id, end to end", f"{tool:.1f}",
         benchlib.ratio(tool, grim) + " grim" if grim else "", size],
        [f"{kind}: grim -T IDENTIFIER", f"{grim:.1f}" if grim else "no image within 10 s",
         "1.00× grim" if grim else "", grim_size],
    ], warm


def visible_share(screen):
    """The share of the 400x300 window's area that shows on the screen (the other window is of another colour,
    the background of neither)."""
    green = sum(colour_at(screen, x, y) == GREEN for x in range(0, 1280, 2) for y in range(0, 720, 2))
    return green * 4 / (400 * 300)


def versions():
    query = subprocess.run(["dpkg-query", "-W", "-f=${Package} ${Version}\n", "sway", "labwc", "grim"],
                           capture_output=True, text=True)
    return ", ".join(line for line in query.stdout.splitlines() if line.split(" ")[1:] != [""])


def main():
    drop_root()
    args = benchlib.arguments(__doc__)
    build = benchlib.Build(args.build, helpers=False)
    build.toplevel_ids = os.path.join(args.build, "bench", "shotlux_bench_ext_toplevel_ids")
    kinds = ["sway"] + (["labwc"] if shutil.which("labwc") and os.access(build.toplevel_ids, os.X_OK) else [])
    benchlib.print_header("a window's own pixels (ext-image-copy-capture): shotlux beside grim -T", args)
    window_program = os.path.join(args.build, "Companion", "Wayland", "testing", "wayland_test_window")
    results = {kind: measure(kind, build, window_program, args) for kind in kinds}
    print(f"- compositors: {versions()}")
    for kind, (_, shown, _, _) in results.items():
        print(f"- {kind}: {shown:.0%} of the window shows on the screen")
    print(f"\n### a 400x300 window, partly covered, {args.runs} runs each\n")
    benchlib.print_table(["what", "median ms", "ratio", "PNG bytes"],
                         [row for _, _, rows, _ in results.values() for row in rows])
    for kind, (tool, _, _, warm) in results.items():
        benchlib.goal(f"{kind}: capture of a window's own pixels within one poll cycle, ≤ {ONE_CYCLE_MS:g} ms end to "
                      f"end (now {tool:.1f} ms; the companion took {warm:.1f} ms)", tool <= ONE_CYCLE_MS)
    print()


if __name__ == "__main__":
    main()

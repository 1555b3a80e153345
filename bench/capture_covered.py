#!/usr/bin/python3
"""Covered-window capture, end to end: shotlux capture --window-id of an
800x500 photo-like window with another window over part of it, on screen
without a compositing manager (what the screen shows, as every peer does) and
through Composite with xcompmgr running (the window's own pixels), against
maim -i and import -window; under openbox, on a private Xvfb."""

import time

import benchlib

SCENE = ["--desktop", "busy", "--windows", "4", "--busy-window", "800x500"]
GOAL_RATIO = 1.5


def timed(session, commands, args):
    medians = benchlib.hyperfine(session, commands, args)
    for argv in commands.values():
        session.run(argv)
    return medians


def request(session, window, name):
    return {"command": "capture", "screen": False, "windowID": int(window), "out": session.path(name)}


def main():
    args, build = benchlib.begin(__doc__, "Covered-window capture, end to end")
    before = benchlib.before_build(args)
    if not (build.tool and build.companion):
        print("- shotlux: not measured (the companion is not part of this build)\n")
        return
    with benchlib.Session() as session:
        session.start_xvfb()
        session.start_window_manager()
        window = str(session.start_scene(build.scene, "--wait-wm", *SCENE))
        session.start_companion(build)
        uncovered = session.path("uncovered.png")
        session.run([build.tool, "capture", "--window-id", window, "--out", uncovered])
        reference = benchlib.decoded_rgb(uncovered)

        session.start("xmessage", ["xmessage", "-geometry", "300x200+300+200", "covering the window"])
        time.sleep(0.5)  # let the manager map and frame it
        capture = lambda name: [build.tool, "capture", "--window-id", window, "--out", session.path(name)]
        peers = {"maim -u -i": ["maim", "-u", "-i", window, session.path("maim.png")],
                 "import -window": ["import", "-window", window, session.path("import.png")]}
        on_screen = timed(session, {"shotlux, on screen": capture("on-screen.png"), **peers}, args)
        alone = {"on screen": benchlib.companion_answer_ms(session, request(session, window, "alone.png"))}
        comparison = benchlib.BeforeAfter(session, build, before, args, "covered window") if before else None
        compare(comparison, session, window, "on screen")

        session.start("xcompmgr", ["xcompmgr"])
        time.sleep(1.0)  # it takes the selection and redirects every window
        composited = timed(session, {"shotlux, Composite": capture("composite.png"),
                                     **{f"{name}, composited": argv for name, argv in peers.items()}}, args)
        alone["Composite"] = benchlib.companion_answer_ms(session, request(session, window, "alone.png"))
        compare(comparison, session, window, "Composite")
        agreement = {name: benchlib.pixel_agreement(reference, session.path(name))
                     for name in ("on-screen.png", "composite.png")}

    base = on_screen["shotlux, on screen"]
    rows = [[name, f"{median:.1f}", benchlib.ratio(median, base)] for name, median in {**on_screen, **composited}.items()]
    print(f"### one 800x500 window, partly covered, {args.runs} runs each\n")
    benchlib.print_table(["command", "median ms", "× shotlux on screen"], rows)
    ratio = composited["shotlux, Composite"] / base
    alone_ratio = alone["Composite"] / alone["on screen"]
    print(f"- the companion alone answers the capture in {alone['on screen']:.1f} ms on screen and "
          f"{alone['Composite']:.1f} ms through Composite ({alone_ratio:.2f}×; median, from the request file "
          "appearing); end to end both wait for the tool's read 50 ms after its first")
    print(f"- shotlux's pixels against the window uncovered: on screen {agreement['on-screen.png']}, "
          f"through Composite {agreement['composite.png']}")
    benchlib.goal(f"covered-window capture through Composite within {GOAL_RATIO}× of the on-screen capture, "
                  f"end to end and in the companion alone (now {ratio:.2f}× and {alone_ratio:.2f}×)",
                  ratio <= GOAL_RATIO and alone_ratio <= GOAL_RATIO)
    print()
    if comparison:
        comparison.print()


def compare(comparison, session, window, how):
    if not comparison:
        return
    comparison.end_to_end(f"capture --window-id, {how}", lambda tool, name: [tool, "capture", "--window-id", window,
                                                                             "--out", session.path(name)])
    comparison.answers(f"capture --window-id, {how}", lambda name: request(session, window, name))


if __name__ == "__main__":
    main()

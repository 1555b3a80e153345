#!/usr/bin/python3
"""Window capture, end to end: shotlux capture --window-id against maim -i and
import -window, for an 800x500 photo-like window on top of a busy desktop,
under openbox, on a private Xvfb."""

import os

import benchlib

SCENE = ["--desktop", "busy", "--windows", "4", "--busy-window", "800x500"]


def main():
    args, build = benchlib.begin(__doc__, "Window capture, end to end")
    before = benchlib.before_build(args)
    with benchlib.Session() as session:
        session.start_xvfb()
        session.start_window_manager()
        window = str(session.start_scene(build.scene, "--wait-wm", *SCENE))
        listed = {}
        if build.tool and build.companion:
            session.start_companion(build)
            listed["shotlux"] = [build.tool, "capture", "--window-id", window, "--out", session.path("shotlux.png")]
        listed["maim -u -i"] = ["maim", "-u", "-i", window, session.path("maim.png")]
        listed["import -window"] = ["import", "-window", window, session.path("import.png")]
        medians = benchlib.hyperfine(session, listed, args)
        for argv in listed.values():
            session.run(argv)
        files = {name: argv[-1] for name, argv in listed.items()}
        reference_name = next(iter(files))
        reference = benchlib.decoded_rgb(files[reference_name])
        base = medians.get("shotlux")
        rows = []
        for name, path in files.items():
            width, height, _ = benchlib.decoded_rgb(path)
            agreement = "reference" if name == reference_name else benchlib.pixel_agreement(reference, path)
            rows.append([name, f"{medians[name]:.1f}", benchlib.ratio(medians[name], base) if base else "–",
                         f"{width}x{height}", os.path.getsize(path), agreement])
        print(f"### one 800x500 window, {args.runs} runs each\n")
        benchlib.print_table(["command", "median ms", "× shotlux", "image", "bytes", f"pixels vs {reference_name}"],
                             rows)
        if not base:
            print("- shotlux: not measured (the companion is not part of this build)\n")
        elif before:
            comparison = benchlib.BeforeAfter(session, build, before, args, "window capture")
            comparison.end_to_end("capture --window-id", lambda tool, name: [tool, "capture", "--window-id", window,
                                                                             "--out", session.path(name)])
            comparison.answers("capture --window-id", lambda name: {"command": "capture", "screen": False,
                                                                    "windowID": int(window),
                                                                    "out": session.path(name)})
            comparison.print()


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Screen capture end to end, whole process: shotlux against scrot, maim,
import and xwd (raw, the floor without PNG), on a busy photo-like desktop and
on a mostly empty one, under openbox, on a private Xvfb."""

import os

import benchlib

SCENES = {
    "busy": ["--desktop", "busy", "--windows", "4", "--busy-window", "800x500"],
    "empty": ["--desktop", "empty", "--windows", "2"],
}


def commands(build, session):
    listed = {}
    if build.tool and build.companion:
        listed["shotlux"] = ([build.tool, "capture", "--screen", "--out", session.path("shotlux.png")], "shotlux.png")
    listed["scrot"] = (["scrot", "-o", session.path("scrot.png")], "scrot.png")
    listed["maim -u"] = (["maim", "-u", session.path("maim.png")], "maim.png")  # -u: no pointer, like the others
    listed["import"] = (["import", "-window", "root", session.path("import.png")], "import.png")
    listed["xwd (raw)"] = (["xwd", "-root", "-silent", "-out", session.path("root.xwd")], "root.xwd")
    return listed


def measure(build, args, scene):
    with benchlib.Session() as session:
        session.start_xvfb()
        session.start_window_manager()
        session.start_scene(build.scene, "--wait-wm", *SCENES[scene])
        if build.tool and build.companion:
            session.start_companion(build)
        listed = commands(build, session)
        medians = benchlib.hyperfine(session, {name: argv for name, (argv, _) in listed.items()}, args)
        # Back-to-back grabs of the still frame: every file must hold the same pixels.
        for argv, _ in listed.values():
            session.run(argv)
        files = {name: session.path(file) for name, (_, file) in listed.items()}
        reference_name = "shotlux" if "shotlux" in files else "scrot"
        reference = benchlib.decoded_rgb(files[reference_name])
        scrot_size = os.path.getsize(files["scrot"])
        base = medians.get("shotlux")
        rows = []
        for name, path in files.items():
            size = os.path.getsize(path)
            agreement = "reference" if name == reference_name else benchlib.pixel_agreement(reference, path)
            rows.append([name, f"{medians[name]:.1f}", benchlib.ratio(medians[name], base) if base else "–",
                         size, "raw" if path.endswith(".xwd") else benchlib.ratio(size, scrot_size), agreement])
        print(f"### {scene} desktop, {benchlib.SCREEN[0]}x{benchlib.SCREEN[1]}, {args.runs} runs each\n")
        benchlib.print_table(["command", "median ms", "× shotlux", "bytes", "× scrot's size", f"pixels vs {reference_name}"], rows)
        if base and scene == "busy":
            benchlib.goal(f"busy frame: shotlux ≤ 0.45× scrot (now {medians['shotlux'] / medians['scrot']:.2f}×)",
                          medians["shotlux"] <= 0.45 * medians["scrot"])
        elif base:  # scrot is quick here; the tool cannot answer in less than its 50 ms poll cycle
            print(f"- informative: shotlux {medians['shotlux'] / medians['scrot']:.2f}× scrot on the empty desktop")
        if base:
            shotlux_size = os.path.getsize(files["shotlux"])
            benchlib.goal(f"{scene}: PNG ≤ 1.10× scrot's size (now {shotlux_size / scrot_size:.2f}×)",
                          shotlux_size <= 1.10 * scrot_size)
            print()
        else:
            print("- shotlux: not measured (the companion is not part of this build)\n")


def main():
    args, build = benchlib.begin(__doc__, "Screen capture, end to end")
    for scene in SCENES:
        measure(build, args, scene)


if __name__ == "__main__":
    main()

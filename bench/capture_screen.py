#!/usr/bin/python3
"""Screen capture end to end, whole process: shotlux against scrot, maim,
import and xwd (raw, the floor without PNG), on a busy photo-like desktop, on
a typical one (terminals of text, a logo, a clock) and on a mostly empty one
at 1920x1080, and on the busy desktop at 3840x2160 and 7680x4320, under
openbox, on a private Xvfb."""

import copy
import os

import benchlib

FULL_HD, UHD, UHD8K = (1920, 1080), (3840, 2160), (7680, 4320)
# name: (screen size, scene options, whether the typical windows are shown, peers beyond scrot and xwd)
SCENES = {
    "busy": (FULL_HD, ["--desktop", "busy", "--windows", "4", "--busy-window", "800x500"], False, True),
    "typical": (FULL_HD, ["--desktop", "empty"], True, True),
    "empty": (FULL_HD, ["--desktop", "empty", "--windows", "2"], False, True),
    "busy 4K": (UHD, ["--desktop", "busy", "--windows", "4", "--busy-window", "800x500"], False, True),
    # maim and import need seconds a frame at this size: scrot and xwd stand for the peers
    "busy 8K": (UHD8K, ["--desktop", "busy", "--windows", "4", "--busy-window", "800x500"], False, False),
}


def commands(build, session, all_peers):
    listed = {}
    if build.tool and build.companion:
        listed["shotlux"] = ([build.tool, "capture", "--screen", "--out", session.path("shotlux.png")], "shotlux.png")
    listed["scrot"] = (["scrot", "-o", session.path("scrot.png")], "scrot.png")
    if all_peers:
        listed["maim -u"] = (["maim", "-u", session.path("maim.png")], "maim.png")  # -u: no pointer, like the others
        listed["import"] = (["import", "-window", "root", session.path("import.png")], "import.png")
    listed["xwd (raw)"] = (["xwd", "-root", "-silent", "-out", session.path("root.xwd")], "root.xwd")
    return listed


def goals(scene, medians, sizes):
    shotlux, scrot = medians["shotlux"], medians["scrot"]
    size = sizes["shotlux"] / sizes["scrot"]
    if scene == "busy":
        benchlib.goal(f"busy frame: shotlux ≤ 0.45× scrot (now {shotlux / scrot:.2f}×)", shotlux <= 0.45 * scrot)
        benchlib.goal(f"busy: PNG ≤ 0.95× scrot's size (now {size:.2f}×)", size <= 0.95)
    elif scene == "typical":
        # No bigger than the smallest peer's file. (Half of scrot's, once named beside it, is not what any of
        # them writes: import's is about 0.6×, and only a near-optimal parse taking a second a frame gets to 0.5×.)
        to_import = sizes["shotlux"] / sizes["import"]
        smallest = min(sizes[name] for name in sizes if name not in ("shotlux", "xwd (raw)"))
        print(f"- informative: shotlux {size:.2f}× scrot's size on the typical desktop")
        benchlib.goal(f"typical: PNG no bigger than the smallest peer's (now {sizes['shotlux'] / smallest:.2f}× "
                      f"the smallest, {to_import:.2f}× import's)", sizes["shotlux"] <= smallest)
    elif scene == "empty":  # scrot is quick here; the tool cannot answer in less than its 50 ms poll cycle
        print(f"- informative: shotlux {shotlux / scrot:.2f}× scrot on the empty desktop")
        benchlib.goal(f"empty: PNG ≤ 1.10× scrot's size (now {size:.2f}×)", size <= 1.10)
    elif scene == "busy 4K":
        benchlib.goal(f"busy 4K: shotlux within one poll cycle, ≤ 65 ms (now {shotlux:.1f} ms) and ≤ 0.10× scrot "
                      f"(now {shotlux / scrot:.2f}×)", shotlux <= 65 and shotlux <= 0.10 * scrot)
    elif scene == "busy 8K":
        benchlib.goal(f"busy 8K: shotlux within two poll cycles, ≤ 115 ms (now {shotlux:.1f} ms)", shotlux <= 115)


def measure(build, before, args, scene):
    size, options, typical, all_peers = SCENES[scene]
    with benchlib.Session() as session:
        session.start_xvfb(size)
        session.start_window_manager()
        session.start_scene(build.scene, "--wait-wm", *options)
        if typical:
            session.start_typical_desktop()
        if build.tool and build.companion:
            session.start_companion(build)
        listed = commands(build, session, all_peers)
        runs = args.runs if all_peers or size == FULL_HD else max(10, args.runs // 3)
        medians = benchlib.hyperfine(session, {name: argv for name, (argv, _) in listed.items()}, with_runs(args, runs))
        # Back-to-back grabs of the still frame: every file must hold the same pixels.
        for argv, _ in listed.values():
            session.run(argv)
        files = {name: session.path(file) for name, (_, file) in listed.items()}
        reference_name = "shotlux" if "shotlux" in files else "scrot"
        reference = benchlib.decoded_rgb(files[reference_name])
        sizes = {name: os.path.getsize(path) for name, path in files.items()}
        base = medians.get("shotlux")
        rows = []
        for name, path in files.items():
            agreement = "reference" if name == reference_name else benchlib.pixel_agreement(reference, path)
            rows.append([name, f"{medians[name]:.1f}", benchlib.ratio(medians[name], base) if base else "–",
                         sizes[name], "raw" if path.endswith(".xwd") else benchlib.ratio(sizes[name], sizes["scrot"]),
                         agreement])
        print(f"### {scene} desktop, {size[0]}x{size[1]}, {runs} runs each\n")
        benchlib.print_table(["command", "median ms", "× shotlux", "bytes", "× scrot's size", f"pixels vs {reference_name}"], rows)
        if base:
            goals(scene, medians, sizes)
        else:
            print("- shotlux: not measured (the companion is not part of this build)")
        print()
        if before and base:
            compare(session, build, before, args, scene)


def compare(session, build, before, args, scene):
    comparison = benchlib.BeforeAfter(session, build, before, args, f"screen capture, {scene}")
    comparison.screen_capture()
    comparison.print()


def with_runs(args, runs):
    """The arguments with another number of runs."""
    changed = copy.copy(args)
    changed.runs = runs
    return changed


def main():
    args, build = benchlib.begin(__doc__, "Screen capture, end to end")
    before = benchlib.before_build(args)
    for scene in SCENES:
        measure(build, before, args, scene)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""The tool alone: process start and a whole list exchange against an instant
stand-in companion (30 windows), beside /bin/true and wmctrl's start (`wmctrl
-V`, which connects to the X display and prints its version), with peak
memory. The tool itself never touches the display."""

import subprocess

import benchlib

LIST_WINDOWS = 30


def main():
    args = benchlib.arguments(__doc__)
    build = benchlib.Build(args.build)
    if not build.tool:
        raise SystemExit("bench: no shotlux in this build")
    benchlib.print_header("The tool alone", args)
    before = benchlib.before_build(args)
    with benchlib.Session() as session:
        session.start_xvfb()
        session.start("instant companion", [build.instant_companion, "--windows", str(LIST_WINDOWS)],
                      ready_line=True)
        runs = [("/bin/true", ["/bin/true"], False), ("wmctrl -V", ["wmctrl", "-V"], False),
                ("shotlux --version", [build.tool, "--version"], False)]
        can_list = subprocess.run([build.tool, "list"], env=session.env, capture_output=True).returncode == 0
        if can_list:
            runs += [("shotlux list (no bus)", [build.tool, "list"], False),
                     ("shotlux list (session bus)", [build.tool, "list"], True)]
        comparison = benchlib.BeforeAfter(session, build, before, args, "the tool alone",
                                          own_companions=False) if before else None
        medians, peaks = {}, {}
        for with_bus in (False, True):
            if with_bus and can_list:
                session.start_bus()
            chosen = {name: argv for name, argv, bus in runs if bus == with_bus}
            if chosen:
                medians.update(benchlib.hyperfine(session, chosen, args))
                peaks.update({name: benchlib.peak_rss_kib(session, argv) for name, argv in chosen.items()})
            if comparison:
                if not with_bus:
                    comparison.end_to_end("--version", lambda tool, _: [tool, "--version"])
                if can_list:
                    comparison.end_to_end(f"list from the stand-in companion ({'session bus' if with_bus else 'no bus'})",
                                          lambda tool, _: [tool, "list"])
        base = medians["/bin/true"]
        rows = [[name, f"{medians[name]:.2f}", benchlib.ratio(medians[name], base), peaks[name]] for name, _, _ in runs]
        print(f"### {args.runs} runs each; the stand-in companion answers {LIST_WINDOWS} windows at once\n")
        benchlib.print_table(["command", "median ms", "× /bin/true", "peak RSS KiB"], rows)
        start, peer = medians["shotlux --version"], medians["wmctrl -V"]
        benchlib.goal(f"shotlux --version no slower than wmctrl -V (now {benchlib.ratio(start, peer)})", start <= peer)
        if not can_list:
            print("- shotlux list: not measured (this build's tool cannot exchange with a companion yet)\n")
        if comparison:
            print()
            comparison.print()


if __name__ == "__main__":
    main()

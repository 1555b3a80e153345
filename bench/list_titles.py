#!/usr/bin/python3
"""Window list with 100 windows titled in UTF-8 (Latin text) and, as xterm
titles them, in COMPOUND_TEXT (Japanese, Chinese and Korean text): shotlux
list end to end against wmctrl -l, and the companion's list in-process, right
after a change (every window looked at and every title decoded afresh) and
from memory; under openbox, on a private Xvfb with a private session bus."""

import os

import benchlib

COUNT = 100
GOAL_RATIO = 1.10
IN_PROCESS_ROUNDS = 5


def measure(build, before, args, titles):
    with benchlib.Session() as session:
        session.start_xvfb()
        session.start_bus()
        session.start_window_manager()
        session.start_scene(build.scene, "--wait-wm", "--desktop", "empty", "--windows", str(COUNT),
                            "--titles", titles)
        session.start_companion(build)
        medians = benchlib.hyperfine(session, {"shotlux list": [build.tool, "list"], "wmctrl -l": ["wmctrl", "-l"]},
                                     args)
        answer = benchlib.companion_answer_ms(session, {"command": "list"})
        in_process = os.path.join(args.build, "bench", "shotlux_bench_list_titles")
        listed, fresh, steady, title = session.run([in_process, "--runs", str(args.runs)]).stdout.decode().split(
            maxsplit=3)
        comparison = compare(session, build, before, args, titles, in_process) if before else None
        return {"comparison": comparison, "titles": titles, "shotlux list": medians["shotlux list"], "wmctrl -l": medians["wmctrl -l"],
                "answer": answer, "fresh": float(fresh), "steady": float(steady), "listed": int(listed),
                "title": title.strip()}


def compare(session, build, before, args, titles, in_process):
    comparison = benchlib.BeforeAfter(session, build, before, args, f"list, 100 windows, {titles} titles")
    comparison.window_list()
    # The in-process list prints its own medians: a few runs of each build's, turn about.
    programs = {"before": os.path.join(args.before, "bench", "shotlux_bench_list_titles"), "after": in_process}
    fresh = lambda program: float(session.run([program, "--runs", str(args.runs)]).stdout.split()[1])
    times = benchlib.turn_about({label: lambda p=program: fresh(p) for label, program in programs.items()},
                                runs=IN_PROCESS_ROUNDS, warmup=1)
    comparison.add("fresh list in-process", times["before"], times["after"])
    return comparison


def main():
    args, build = benchlib.begin(__doc__, f"Window list with {COUNT} windows, Latin and CJK titles")
    if not (build.tool and build.companion):
        print("- shotlux: not measured (the companion is not part of this build)\n")
        return
    before = benchlib.before_build(args)
    latin, cjk = measure(build, before, args, "latin"), measure(build, before, args, "cjk")
    rows = [[r["titles"], f"{r['shotlux list']:.1f}", f"{r['wmctrl -l']:.1f}", f"{r['answer']:.2f}",
             f"{r['fresh']:.2f}", f"{r['steady']:.3f}", r["listed"], r["title"]] for r in (latin, cjk)]
    print(f"### {COUNT} windows, {args.runs} runs each\n")
    benchlib.print_table(["titles", "shotlux list ms", "wmctrl -l ms", "companion answers ms",
                          "fresh list in-process ms", "list from memory ms", "windows listed", "first title"], rows)
    ratio = cjk["shotlux list"] / latin["shotlux list"]
    print(f"- CJK / Latin: shotlux list {ratio:.2f}×, companion's answer {cjk['answer'] / latin['answer']:.2f}×, "
          f"fresh list {cjk['fresh'] / latin['fresh']:.2f}×")
    benchlib.goal(f"shotlux list with CJK titles within {GOAL_RATIO:.2f}× of Latin titles (now {ratio:.2f}×)",
                  ratio <= GOAL_RATIO)
    print()
    for result in (latin, cjk):
        if result["comparison"]:
            result["comparison"].print()


if __name__ == "__main__":
    main()

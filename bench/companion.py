#!/usr/bin/python3
"""The companion alone: capture and encode of the busy 1920x1080 frame per
encoder setting (Google Benchmark, bench/companion_bench.cpp), and resident
memory over 1,000 captures, in the benchmark process and in the running
companion daemon serving 1,000 `shotlux capture --screen` requests."""

import json
import os

import benchlib

CAPTURE_GOAL_MS = 20.0
SIZE_GOAL = 1.10
FLAT_KIB = 512  # growth from the 10th to the 1,000th capture that still counts as flat
DAEMON_SAMPLES = (10, 100, 250, 500, 750, 1000)


def run_benchmarks(build, session, args):
    report = os.path.join(session.home, "companion_bench.json")
    session.run([build.companion_bench, f"--benchmark_repetitions={max(3, min(args.runs, 10))}",
                 "--benchmark_report_aggregates_only=true", "--benchmark_min_time=0.2",
                 f"--benchmark_out={report}", "--benchmark_out_format=json"])
    with open(report) as results:
        benchmarks = json.load(results)["benchmarks"]
    medians = {}
    for entry in benchmarks:
        if entry.get("run_type") == "aggregate" and entry.get("aggregate_name") != "median":
            continue
        if "error_message" in entry:
            raise SystemExit(f"bench: {entry['run_name']}: {entry['error_message']}")
        medians[entry["run_name"].split("/iterations:")[0]] = entry
    return medians


def print_settings(medians, scrot_size):
    filters = {name.split("/")[1]: entry["real_time"] for name, entry in medians.items()
               if name.startswith("filter/")}
    rows = []
    for name, entry in medians.items():
        if name.startswith("deflate/"):
            _, row_filter, setting = name.split("/")
            rows.append([f"{row_filter} + {setting}", f"{filters[row_filter]:.1f}", f"{entry['real_time']:.1f}",
                         f"{filters[row_filter] + entry['real_time']:.1f}", int(entry["bytes"]),
                         benchlib.ratio(entry["bytes"], scrot_size)])
    rows.sort(key=lambda row: float(row[3]))
    print("### Encoder settings on the busy frame (filter: plain scalar code; deflate of its output)\n")
    benchlib.print_table(["filter + deflate:level", "filter ms", "deflate ms", "sum ms", "zlib stream bytes",
                          "× scrot's PNG"], rows)


def daemon_memory(build, session):
    """The daemon's resident memory while it serves 1,000 screen captures."""
    companion = session.start_companion(build)
    out = session.path("daemon.png")
    samples = {}
    for capture in range(1, DAEMON_SAMPLES[-1] + 1):
        session.run([build.tool, "capture", "--screen", "--out", out])
        if capture in DAEMON_SAMPLES:
            samples[capture] = benchlib.resident_kib(companion.pid)
    return samples


def main():
    args = benchlib.arguments(__doc__)
    build = benchlib.Build(args.build)
    benchlib.print_header("The companion alone", args)
    if not build.companion_bench:
        print("- not measured: shotlux_companion_bench is not in this build (it needs libbenchmark-dev and the "
              "companion's X11 side)\n")
        return
    with benchlib.Session() as session:
        session.start_xvfb()
        session.start_scene(build.scene, "--desktop", "busy")
        session.run(["scrot", "-o", session.path("scrot.png")])
        scrot_size = os.path.getsize(session.path("scrot.png"))
        medians = run_benchmarks(build, session, args)
        print_settings(medians, scrot_size)

        shipped, capture, memory = medians["encode/shipped"], medians["capture/screen"], medians["memory/1000-captures"]
        print("### As shipped\n")
        benchlib.print_table(["measure", "median ms", "PNG bytes", "× scrot's PNG"], [
            ["encode only", f"{shipped['real_time']:.1f}", int(shipped["bytes"]),
             benchlib.ratio(shipped["bytes"], scrot_size)],
            ["whole screen capture (grab, encode, write)", f"{capture['real_time']:.1f}", int(capture["bytes"]),
             benchlib.ratio(capture["bytes"], scrot_size)],
        ])
        benchlib.goal(f"warm capture of the busy frame ≤ {CAPTURE_GOAL_MS:g} ms on one core "
                      f"(now {capture['real_time']:.1f} ms)", capture["real_time"] <= CAPTURE_GOAL_MS)
        benchlib.goal(f"PNG ≤ {SIZE_GOAL:.2f}× scrot's (now {capture['bytes'] / scrot_size:.2f}×)",
                      capture["bytes"] <= SIZE_GOAL * scrot_size)
        print()

        rows = [["benchmark process, after 10 captures", int(memory["rss_kib_after_10"])],
                ["benchmark process, after 1,000 captures", int(memory["rss_kib_after_1000"])]]
        growth = memory["rss_kib_after_1000"] - memory["rss_kib_after_10"]
        if build.companion and build.tool:
            samples = daemon_memory(build, session)
            rows += [[f"companion daemon, after {n:,} captures", kib] for n, kib in samples.items()]
            growth = max(growth, samples[DAEMON_SAMPLES[-1]] - samples[DAEMON_SAMPLES[0]])
        print("### Resident memory over 1,000 screen captures\n")
        benchlib.print_table(["process", "RSS KiB"], rows)
        benchlib.goal(f"memory flat over 1,000 captures (growth after the 10th ≤ {FLAT_KIB} KiB; now "
                      f"{growth:.0f} KiB)", growth <= FLAT_KIB)
        if not (build.companion and build.tool):
            print("- companion daemon: not measured (not part of this build)")
        print()


if __name__ == "__main__":
    main()

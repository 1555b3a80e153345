#!/usr/bin/python3
"""The companion alone: capture and encode of the busy 1920x1080 frame per
encoder setting (Google Benchmark, bench/companion_bench.cpp), capture and
encode of a user-interface frame of the same size and of the busy frame at
3840x2160 and 7680x4320 as shipped, and resident memory over 1,000 captures
in the benchmark process, and in the running companion daemon while it serves
5,000 `shotlux capture --screen` requests, and 30 s after the last one, also
after 4K and 8K captures."""

import concurrent.futures
import json
import os
import time

import benchlib
import sandbox

CAPTURE_GOAL_MS = 12.0
CAPTURE_4K_GOAL_MS = 40.0
IDLE_GOAL_KIB = 12 * 1024
IDLE_WAIT_S = 32  # the daemon gives its buffers back after 30 s without requests
SIZE_GOAL = 1.10
FLAT_KIB = 128  # growth that still counts as flat (a few pages of allocator noise)
# The daemon remembers the last 4,096 request ids it served (a repeated
# announcement must not capture twice), so it grows by design until then.
DAEMON_SAMPLES = (10, 1000, 4500, 5000)
DAEMON_PARALLEL = 8


def run_benchmarks(build, session, args, only=None, min_time=0.2):
    report = os.path.join(session.home, "companion_bench.json")
    session.run([build.companion_bench, f"--benchmark_repetitions={max(3, min(args.runs, 10))}",
                 "--benchmark_report_aggregates_only=true", f"--benchmark_min_time={min_time}",
                 f"--benchmark_out={report}", "--benchmark_out_format=json"]
                + ([f"--benchmark_filter={only}"] if only else []))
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


def capture_repetitions(companion_bench, session, args, min_time):
    """Each repetition's time (ms) of one build's whole screen capture in-process."""
    report = os.path.join(session.home, "capture_repetitions.json")
    session.run([companion_bench, f"--benchmark_repetitions={max(3, min(args.runs, 10))}",
                 f"--benchmark_min_time={min_time}", "--benchmark_filter=capture/screen",
                 f"--benchmark_out={report}", "--benchmark_out_format=json"])
    with open(report) as results:
        return [entry["real_time"] for entry in json.load(results)["benchmarks"]
                if entry.get("run_type") == "iteration"]


def compare_capture(comparison, build, before, session, args, frame, min_time=0.2):
    """This build's and the before build's in-process capture, two rounds each, turn about."""
    if not comparison or not before.companion_bench:
        return
    times = {"before": [], "after": []}
    for label, program in (("before", before.companion_bench), ("after", build.companion_bench),
                           ("after", build.companion_bench), ("before", before.companion_bench)):
        times[label] += capture_repetitions(program, session, args, min_time)
    comparison.add(f"{frame}: whole screen capture in-process", times["before"], times["after"])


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
    """The daemon's resident memory while it serves screen captures from eight
    tools at a time; {captures served: KiB}, and "idle": IDLE_WAIT_S after the last."""
    companion = session.start_companion(build)
    samples, served = {}, 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=DAEMON_PARALLEL) as pool:
        for checkpoint in DAEMON_SAMPLES:
            runs = [pool.submit(session.run, [build.tool, "capture", "--screen", "--out",
                                              session.path(f"daemon-{n % DAEMON_PARALLEL}.png")])
                    for n in range(served, checkpoint)]
            for run in runs:
                run.result()
            served = checkpoint
            samples[checkpoint] = sandbox.resident_kib(companion.pid)
    time.sleep(IDLE_WAIT_S)
    samples["idle"] = sandbox.resident_kib(companion.pid)
    return samples


def idle_memory(build, session, captures):
    """The running daemon's RSS (KiB) after `captures` screen captures, and
    after IDLE_WAIT_S seconds without requests."""
    companion = session.start_companion(build)
    for n in range(captures):
        session.run([build.tool, "capture", "--screen", "--out", session.path("idle.png")])
    busy = sandbox.resident_kib(companion.pid)
    time.sleep(IDLE_WAIT_S)
    idle = sandbox.resident_kib(companion.pid)
    session.stop(companion)
    return busy, idle


def large(build, args, size, comparison, before):
    """The busy frame at a large size: the whole capture in the benchmark
    process, and the daemon's memory before and after an idle spell."""
    with benchlib.Session() as session:
        session.start_xvfb(size)
        session.start_scene(build.scene, "--desktop", "busy")
        # Each repetition opens the display afresh and its first capture makes
        # the shared segment: at 8K enough captures that it does not count.
        min_time = 0.2 if size[0] * size[1] <= 3840 * 2160 else 1.5
        capture = run_benchmarks(build, session, args, only="capture/screen", min_time=min_time)["capture/screen"]
        compare_capture(comparison, build, before, session, args, f"busy {size[0]}x{size[1]}", min_time)
        memory = idle_memory(build, session, 50) if build.companion and build.tool else None
    return capture, memory


def main():
    args, build = benchlib.begin(__doc__, "The companion alone")
    before = benchlib.before_build(args)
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
        comparison = benchlib.BeforeAfter(session, build, before, args, "the companion alone",
                                          own_companions=False) if before else None
        compare_capture(comparison, build, before, session, args, "busy 1920x1080")

        shipped, capture, memory = medians["encode/shipped"], medians["capture/screen"], medians["memory/1000-captures"]
        measure_daemon = bool(build.companion and build.tool)
        samples = daemon_memory(build, session) if measure_daemon else {}  # on the busy frame

        # The same desktop showing user-interface content instead (a second
        # scene paints over the root window).
        session.start_scene(build.scene, "--desktop", "mixed")
        session.run(["scrot", "-o", session.path("scrot-mixed.png")])
        mixed_scrot_size = os.path.getsize(session.path("scrot-mixed.png"))
        mixed_encode = medians["encode/mixed"]
        mixed_capture = run_benchmarks(build, session, args, only="capture/screen")["capture/screen"]
        compare_capture(comparison, build, before, session, args, "user-interface 1920x1080")

        capture_4k, memory_4k = large(build, args, (3840, 2160), comparison, before)
        capture_8k, memory_8k = large(build, args, (7680, 4320), comparison, before)
        print("### As shipped\n")
        rows = []
        for frame, encode, whole, scrot_bytes in (("busy", shipped, capture, scrot_size),
                                                  ("user-interface", mixed_encode, mixed_capture, mixed_scrot_size)):
            rows += [[f"{frame}: encode only", f"{encode['real_time']:.1f}", int(encode["bytes"]),
                      benchlib.ratio(encode["bytes"], scrot_bytes)],
                     [f"{frame}: whole screen capture (grab, encode, write)", f"{whole['real_time']:.1f}",
                      int(whole["bytes"]), benchlib.ratio(whole["bytes"], scrot_bytes)]]
        rows.append(["busy 3840x2160: whole screen capture (grab, encode, write)", f"{capture_4k['real_time']:.1f}",
                     int(capture_4k["bytes"]), "–"])
        rows.append(["busy 7680x4320: whole screen capture (grab, encode, write)", f"{capture_8k['real_time']:.1f}",
                     int(capture_8k["bytes"]), "–"])
        benchlib.print_table(["measure", "median ms", "PNG bytes", "× scrot's PNG"], rows)
        benchlib.goal(f"warm capture of the busy frame ≤ {CAPTURE_GOAL_MS:g} ms "
                      f"(now {capture['real_time']:.1f} ms)", capture["real_time"] <= CAPTURE_GOAL_MS)
        benchlib.goal(f"warm capture of the busy 4K frame ≤ {CAPTURE_4K_GOAL_MS:g} ms "
                      f"(now {capture_4k['real_time']:.1f} ms)", capture_4k["real_time"] <= CAPTURE_4K_GOAL_MS)
        benchlib.goal(f"busy: PNG ≤ {SIZE_GOAL:.2f}× scrot's (now {capture['bytes'] / scrot_size:.2f}×)",
                      capture["bytes"] <= SIZE_GOAL * scrot_size)
        benchlib.goal(f"user-interface: PNG ≤ {SIZE_GOAL:.2f}× scrot's "
                      f"(now {mixed_capture['bytes'] / mixed_scrot_size:.2f}×)",
                      mixed_capture["bytes"] <= SIZE_GOAL * mixed_scrot_size)
        print()

        rows = [["benchmark process (capture path only)", 10, int(memory["rss_kib_after_10"])],
                ["benchmark process (capture path only)", 1000, int(memory["rss_kib_after_1000"])]]
        path_growth = memory["rss_kib_after_1000"] - memory["rss_kib_after_10"]
        if measure_daemon:
            rows += [[f"companion daemon, {DAEMON_PARALLEL} tools at a time", n, kib] for n, kib in samples.items()
                     if n != "idle"]
            rows.append([f"companion daemon, {IDLE_WAIT_S} s after its last 1080p capture", DAEMON_SAMPLES[-1],
                         samples["idle"]])
            for label, measured in (("4K", memory_4k), ("8K", memory_8k)):
                if measured:
                    rows += [[f"companion daemon, busy {label} frame", 50, measured[0]],
                             [f"companion daemon, {IDLE_WAIT_S} s after its last {label} capture", 50, measured[1]]]
        print("### Resident memory over screen captures\n")
        benchlib.print_table(["process", "captures", "RSS KiB"], rows)
        benchlib.goal(f"capture path flat over 1,000 captures (growth after the 10th ≤ {FLAT_KIB} KiB; now "
                      f"{path_growth:.0f} KiB)", path_growth <= FLAT_KIB)
        if measure_daemon:
            early = samples[1000] - samples[10]
            late = samples[DAEMON_SAMPLES[-1]] - samples[DAEMON_SAMPLES[-2]]
            print(f"- daemon: +{early} KiB from the 10th to the 1,000th capture ({early * 1024 / 990:.0f} bytes "
                  f"each: the remembered request ids)")
            benchlib.goal(f"daemon flat once its id memory is full (growth from the {DAEMON_SAMPLES[-2]:,}th to "
                          f"the {DAEMON_SAMPLES[-1]:,}th ≤ {FLAT_KIB} KiB; now {late} KiB)", late <= FLAT_KIB)
            idle = max(samples["idle"], *(measured[1] for measured in (memory_4k, memory_8k) if measured))
            benchlib.goal(f"idle daemon ≤ {IDLE_GOAL_KIB // 1024} MiB whatever it captured before (now "
                          f"{idle / 1024:.1f} MiB)", idle <= IDLE_GOAL_KIB)
        else:
            print("- companion daemon: not measured (not part of this build)")
        print()
        if comparison:
            comparison.print()


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""The tool's response reader: one poll cycle's read and parse of response
files of the companion's list shape and of hostile shapes, up to 64 MiB,
beside Python's json module (its C parser) reading the same file. The tool
takes a response of at most 16 MiB and a million values and refuses anything
more without building it."""

import json
import os
import statistics
import subprocess
import tempfile
import time

import benchlib

MIB = 1 << 20
GOAL_MS = 500.0  # "well under a second", whatever the file holds


def window(i, title_bytes=24):
    return {"id": 4194304 + i, "app": "Terminal", "title": ("shell %d " % i).ljust(title_bytes, "x"),
            "width": 640, "height": 480}


def list_text(elements):
    return b'{"ok":true,"windows":[' + b",".join(elements) + b"]}"


def window_list(size, title_bytes=24):
    one = json.dumps(window(0, title_bytes), separators=(",", ":")).encode()
    count = max(1, size // (len(one) + 1))
    return list_text([json.dumps(window(i, title_bytes), separators=(",", ":")).encode() for i in range(count)])


SHAPES = [  # (what, text)
    ("the companion's list, 1 MiB", lambda: window_list(MIB)),
    ("the companion's list, 7.5 MiB (85,000 windows)", lambda: window_list(8 * MIB - MIB // 2)),
    ("long titles (4 KiB each), 16 MiB", lambda: window_list(16 * MIB - 4096, title_bytes=4096)),
    ("a million numbers, 2 MiB", lambda: list_text([b"0"] * 999990)),
    ("empty objects, 16 MiB (refused: values)", lambda: list_text([b"{}"] * (16 * MIB // 3 - 10))),
    ("empty objects, 64 MiB (refused: size)", lambda: list_text([b"{}"] * (64 * MIB // 3 - 10))),
]


def python_ms(path, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        with open(path, "rb") as response:
            try:
                json.loads(response.read())
            except ValueError:
                pass
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)


def main():
    args, build = benchlib.begin(__doc__, "The tool's response reader")
    reader = os.path.join(args.build, "bench", "shotlux_bench_response_reader")
    if not os.access(reader, os.X_OK):
        raise SystemExit(f"bench: build the tree first (cmake --build {args.build})")
    runs = max(3, min(args.runs, 10))
    rows, slowest = [], 0.0
    with tempfile.TemporaryDirectory(prefix="shotlux-bench-reader-") as directory:
        path = os.path.join(directory, "response.json")
        for what, make in SHAPES:
            with open(path, "wb") as response:
                response.write(make())
            size = os.path.getsize(path) / MIB
            measured = subprocess.run([reader, path, str(runs)], capture_output=True, text=True, check=True)
            tool_ms, outcome = measured.stdout.split()
            tool_ms = float(tool_ms)
            peer_ms = python_ms(path, runs)
            slowest = max(slowest, tool_ms)
            rows.append([what, f"{size:.1f}", outcome, f"{tool_ms:.1f}", f"{peer_ms:.1f}",
                         benchlib.ratio(tool_ms, peer_ms)])
    print(f"### median of {runs} reads each (read, parse, free); Python: json.loads of the file's bytes\n")
    benchlib.print_table(["response", "MiB", "tool", "tool ms", "Python json ms", "× Python"], rows)
    benchlib.goal(f"every response read, parsed or refused in under {GOAL_MS:.0f} ms (slowest {slowest:.0f} ms)",
                  slowest < GOAL_MS)
    print()


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""The PNG encoder's quick way by ISA-L and by zlib (the build without ISA-L,
as on architectures that lack it), on the busy and the user-interface
1920x1080 frames without a deadline, so that every band but the grainy ones
takes the quick way: time and file size of each, from the same run.
Needs the companion bench in both trees:
   scripts/build.sh && scripts/build.sh zlib shotlux_companion_bench
   bench/encoder_fallback.py [--build build/] [--zlib-build build-zlib/]"""

import argparse
import os
import sys
import types

import benchlib
import companion

FRAMES = {"encode/shipped": "busy (photo-like)", "encode/mixed": "user interface"}


def quick_way(build_dir):
    """The encoder's quick way as that tree was configured."""
    with open(os.path.join(build_dir, "CMakeCache.txt")) as cache:
        return "ISA-L" if "SHOTLUX_ISAL:BOOL=ON\n" in cache.readlines() else "zlib"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(benchlib.ROOT, "build"))
    parser.add_argument("--zlib-build", default=os.path.join(benchlib.ROOT, "build-zlib"))
    parser.add_argument("--runs", type=int, default=10, help="repetitions of each benchmark")
    parser.add_argument("--warmup", type=int, default=0, help="unused (for run_all.sh)")
    parser.add_argument("--no-header", action="store_true", help="leave out the machine header")
    args = parser.parse_args()
    trees = {}
    for directory in (args.build, args.zlib_build):
        bench_binary = os.path.join(os.path.abspath(directory), "bench", "shotlux_companion_bench")
        if not os.access(bench_binary, os.X_OK):
            sys.exit(f"bench: no companion bench in {directory} (see --help)")
        trees[quick_way(directory)] = types.SimpleNamespace(companion_bench=bench_binary)
    if set(trees) != {"ISA-L", "zlib"}:
        sys.exit("bench: --build must use ISA-L and --zlib-build must not (scripts/build.sh zlib)")
    benchlib.print_header("The encoder without ISA-L", args)
    with benchlib.Session() as session:
        medians = {way: companion.run_benchmarks(tree, session, args, only="^encode/")
                   for way, tree in trees.items()}
    rows = []
    for name, frame in FRAMES.items():
        isal, zlib = medians["ISA-L"][name], medians["zlib"][name]
        rows.append([frame, f"{isal['real_time']:.1f}", f"{zlib['real_time']:.1f}",
                     benchlib.ratio(zlib["real_time"], isal["real_time"]), int(isal["bytes"]), int(zlib["bytes"]),
                     benchlib.ratio(zlib["bytes"], isal["bytes"])])
    print(f"### 1920x1080, the quick way only (no deadline); median of {max(3, min(args.runs, 10))} repetitions\n")
    benchlib.print_table(["frame", "ISA-L ms", "zlib ms", "time × ISA-L", "ISA-L bytes", "zlib bytes",
                          "size × ISA-L"], rows)


if __name__ == "__main__":
    main()

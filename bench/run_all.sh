#!/usr/bin/env bash
# Runs every benchmark against one build tree and prints the tables (Markdown),
# machine and package versions first. Needs `scripts/setup.sh --bench` and a
# build:
#   scripts/setup.sh --bench && scripts/build.sh && bench/run_all.sh [--runs N]
# Options are passed to every script (--build DIR, --runs N, --warmup N).
# With --before DIR (another build tree, e.g. of an earlier commit) every
# capture and list case is also timed turn about with that build's tool and
# companion in the same session, and a last table gives all after/before ratios.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
summary=$(mktemp "${TMPDIR:-/tmp}/shotlux-bench-summary.XXXXXX")
trap 'rm -f "$summary"' EXIT
chmod 0666 "$summary"  # the Wayland scripts continue as user 65534 when started as root
export SHOTLUX_BENCH_SUMMARY=$summary
first=()
for script in tool_alone response_reader capture_screen capture_window capture_covered list_windows list_titles caller_sessions companion wayland mcp_server; do
  "$here/$script.py" "${first[@]}" "$@"
  first=(--no-header)  # the machine header once, at the top
done
python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import benchlib; benchlib.print_summary(sys.argv[2])' \
  "$here" "$summary"

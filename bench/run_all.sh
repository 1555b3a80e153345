#!/usr/bin/env bash
# Runs every benchmark against one build tree and prints the tables (Markdown),
# machine and package versions first. Needs `scripts/setup.sh --bench` and a
# build:
#   scripts/setup.sh --bench && scripts/build.sh && bench/run_all.sh [--runs N]
# Options are passed to every script (--build DIR, --runs N, --warmup N).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
first=()
for script in tool_alone response_reader capture_screen capture_window capture_covered list_windows list_titles caller_sessions companion wayland mcp_server; do
  "$here/$script.py" "${first[@]}" "$@"
  first=(--no-header)  # the machine header once, at the top
done

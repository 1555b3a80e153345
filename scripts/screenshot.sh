#!/usr/bin/env bash
# The main job: set up, build, and take a screenshot with the tool.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" release >/dev/null
tool="$root/build/Shotlux.app/Contents/MacOS/shotlux"
"$tool" --help
echo
"$tool" capture --screen || echo "(capture ended with status $?)"

#!/usr/bin/env bash
# Configures and builds one tree.
#   scripts/build.sh [release|asan]   (default: release) -> build/ or build-asan/
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-release}
case "$flavour" in
  # CMake's Release flags, those of a user's or a distribution's own build, so
  # that -Werror here proves them warning-free (scripts/package_test.sh relies
  # on it); -O3 also compiles faster than the default -O2 -g.
  release) dir="$root/build"; flags=(-DCMAKE_BUILD_TYPE=Release) ;;
  asan) dir="$root/build-asan"; flags=(-DSHOTLUX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug) ;;
  *) echo "usage: $0 [release|asan]" >&2; exit 2 ;;
esac
cmake -S "$root" -B "$dir" -G Ninja -DSHOTLUX_WERROR=ON -DSHOTLUX_TESTS=ON "${flags[@]}" >/dev/null
cmake --build "$dir"

#!/usr/bin/env bash
# Configures and builds one tree, all of it or the targets named.
#   scripts/build.sh [release|asan|zlib] [TARGET...]   (default: release)
#   -> build/, build-asan/ or build-zlib/ (release flags, the PNG encoder's
#      quick way by zlib instead of ISA-L, as where ISA-L does not exist)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-release}
case "$flavour" in
  # CMake's Release flags, those of a user's or a distribution's own build, so
  # that -Werror here proves them warning-free (scripts/package_test.sh relies
  # on it); -O3 also compiles faster than the default -O2 -g.
  release) dir="$root/build"; flags=(-DCMAKE_BUILD_TYPE=Release) ;;
  asan) dir="$root/build-asan"; flags=(-DSHOTLUX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug) ;;
  zlib) dir="$root/build-zlib"; flags=(-DSHOTLUX_ISAL=OFF -DCMAKE_BUILD_TYPE=Release) ;;
  *) echo "usage: $0 [release|asan|zlib] [TARGET...]" >&2; exit 2 ;;
esac
shift $(( $# > 0 ? 1 : 0 ))
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake -S "$root" -B "$dir" -G Ninja -DSHOTLUX_WERROR=ON -DSHOTLUX_TESTS=ON "${flags[@]}" >/dev/null
cmake --build "$dir" "${targets[@]}"

#!/usr/bin/env bash
# Sets up, builds and runs every test: once in the release build and once under
# AddressSanitizer and UndefinedBehaviorSanitizer; the PNG encoder's once more
# built without ISA-L; then every fuzz target for
# a short fixed time; then builds as a user and a distribution would, and tests
# the Debian package (scripts/package_test.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
jobs=$(( $(nproc) > 4 ? $(nproc) : 4 ))  # many cases only wait on timeouts
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for flavour in release asan; do
  "$root/scripts/build.sh" "$flavour"
  dir="$root/build"; [[ $flavour == asan ]] && dir="$root/build-asan"
  echo "== tests ($flavour)"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300
done
# Where ISA-L does not exist (Debian builds it for 64-bit architectures only)
# zlib does its part of the PNG encoder: the encoder's tests, once more, in a
# tree that builds them alone.
echo "== encoder tests without ISA-L"
"$root/scripts/build.sh" zlib desktop_tests
"$root/build-zlib/Companion/Desktop/desktop_tests" --gtest_brief=1
echo "== fuzz targets"
"$root/scripts/fuzz.sh" 20
echo "== distribution"
"$root/scripts/package_test.sh"

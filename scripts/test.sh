#!/usr/bin/env bash
# Sets up, builds and runs every test: once in the release build and once under
# AddressSanitizer and UndefinedBehaviorSanitizer; the PNG encoder's once more
# built without ISA-L; then every fuzz target for
# a short fixed time; then builds as a user and a distribution would, and tests
# the Debian package (scripts/package_test.sh). Beside all that (or after it,
# on a machine with few cores), the same suite in Debian 13 and unstable roots
# (scripts/test_root.sh: their compilers, their desktops), made once per machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
cores=$(nproc)
jobs=$(( cores > 4 ? cores : 4 ))  # many cases only wait on timeouts
suites=(trixie sid)

# Each root's run writes to a log of its own, shown whole once it ends.
root_logs=$(mktemp -d)
root_pids=()
# A run that stops early stops the roots' runs too (each is a process group of its own).
stop_roots() {
  for pid in "${root_pids[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
  rm -rf "$root_logs"
}
trap stop_roots EXIT
run_root() {
  if SHOTLUX_ROOT_JOBS=$2 "$root/scripts/test_root.sh" "$1" >"$root_logs/$1" 2>&1; then
    echo ok >"$root_logs/$1.status"
  else
    echo failed >"$root_logs/$1.status"
  fi
}
report_roots() {
  local failed=0
  for suite in "${suites[@]}"; do
    echo "== root $suite"
    cat "$root_logs/$suite"
    [[ "$(cat "$root_logs/$suite.status" 2>/dev/null)" == ok ]] || { echo "== root $suite: FAILED"; failed=1; }
  done
  return "$failed"
}
# With cores to spare the roots run beside the host's stages, sharing the
# machine; with few, one after another once the host is done. Making a root
# mostly waits on the mirror and the disk, so on few cores the roots are made
# (where not made yet) beside the host's stages all the same.
beside=$(( cores >= 8 ))
set -m
for suite in "${suites[@]}"; do
  if (( beside )); then
    run_root "$suite" $(( cores / 3 > 4 ? cores / 3 : 4 )) &
  else
    "$root/scripts/test_root.sh" --prepare "$suite" >"$root_logs/$suite.prepare" 2>&1 &
  fi
  root_pids+=($!)
done
set +m
# Each stage's heading says when it began, for CI's time limits.
stage() { echo "== $* (at $((SECONDS / 60))m$((SECONDS % 60))s)"; }
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for flavour in release asan; do
  stage "build ($flavour)"
  "$root/scripts/build.sh" "$flavour"
  dir="$root/build"; [[ $flavour == asan ]] && dir="$root/build-asan"
  stage "tests ($flavour)"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300
done
# Where ISA-L does not exist (Debian builds it for 64-bit architectures only)
# zlib does its part of the PNG encoder: the encoder's tests, once more, in a
# tree that builds them alone.
stage "encoder tests without ISA-L"
"$root/scripts/build.sh" zlib desktop_tests
"$root/build-zlib/Companion/Desktop/desktop_tests" --gtest_brief=1
stage "fuzz targets"
"$root/scripts/fuzz.sh" 20
stage "distribution"
"$root/scripts/package_test.sh"
stage "the roots' suites"
# (A root whose making failed is tried again by its run, which then says why.)
for pid in "${root_pids[@]}"; do wait "$pid" || true; done
root_pids=()
if (( ! beside )); then
  for suite in "${suites[@]}"; do
    cat "$root_logs/$suite.prepare"
    stage "root $suite"
    run_root "$suite" "$jobs"
  done
fi
stage "end"
report_roots

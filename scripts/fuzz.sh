#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang into build-fuzz/ and runs
# each for a fixed time, all at once, from its seed corpus. Fails when any
# target crashes, leaks, times out on one input or breaks a property.
#   scripts/fuzz.sh [SECONDS] [TARGET...]   (default: 20 seconds, every target)
# New inputs found go to build-fuzz/corpus/TARGET, kept between runs; a
# failing input is written to build-fuzz/artifacts/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
shift || true
dir="$root/build-fuzz"
# Line tables are all a sanitizer's report needs to name file and line, and
# compile faster than full debug information.
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
  -DSHOTLUX_FUZZ=ON -DSHOTLUX_TESTS=OFF >/dev/null
cmake --build "$dir" --target fuzzers
targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  for seeds in "$root"/fuzz/corpus/*/; do targets+=("$(basename "$seeds")"); done
fi

mkdir -p "$dir/artifacts"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
pids=()
for target in "${targets[@]}"; do
  mkdir -p "$dir/corpus/$target"
  "$dir/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$dir/artifacts/$target-" "$dir/corpus/$target" "$root/fuzz/corpus/$target" \
    >"$dir/$target.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz ${targets[$i]}: $(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' "$dir/${targets[$i]}.log" || echo ok)"
  else
    echo "fuzz ${targets[$i]}: FAILED (log: $dir/${targets[$i]}.log)" >&2
    tail -n 40 "$dir/${targets[$i]}.log" >&2
    failed=1
  fi
done
exit $failed

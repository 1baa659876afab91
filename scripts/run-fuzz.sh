#!/usr/bin/env bash
# Builds the libFuzzer programs with clang and runs each for a bounded time
# on a copy of its seed corpus. A crash, a leak or a failed check fails the run.
#   scripts/run-fuzz.sh BUILD-DIR [SECONDS-PER-TARGET]
set -euo pipefail
build=${1:?build directory}
seconds=${2:-${TSL_FUZZ_SECONDS:-20}}
src=Tests/authlib/fuzz
CC=clang CXX=clang++ cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build"
for target in decode split_pairs split_lines status; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  cp -n "$src/corpus/$target/"* "$corpus/" 2>/dev/null || true
  echo "fuzzing $target for ${seconds}s"
  "$build/fuzz_$target" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/$target-" "$corpus" 2>"$build/$target.log" ||
    { tail -n 40 "$build/$target.log"; exit 1; }
  grep -E "^stat::number_of_executed_units" "$build/$target.log" || true
done

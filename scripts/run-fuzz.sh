#!/usr/bin/env bash
# Builds the libFuzzer programs (clang, ASan+UBSan) and runs each for a
# bounded time on a copy of its seed corpus (Tests/fuzz/corpus/NAME). A
# crash, a leak, a sanitizer finding or a failed check fails the run; the
# input that caused it is left in the build folder.
#   scripts/run-fuzz.sh BUILD-DIR [SECONDS-PER-TARGET]
set -euo pipefail
build=${1:?build directory}
seconds=${2:-${TSL_FUZZ_SECONDS:-10}}
corpora=Tests/fuzz/corpus
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTSL_FUZZ=ON \
  -DTSL_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --target tsl_fuzzers
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
for program in "$build"/Tests/fuzz/fuzz_*; do
  [ -x "$program" ] || continue
  name=$(basename "$program")
  name=${name#fuzz_}
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  if [ -d "$corpora/$name" ]; then cp -n "$corpora/$name/"* "$corpus/" 2>/dev/null || true; fi
  # Images need room for their volume descriptors.
  max_len=8192
  [ "$name" = disk_image ] && max_len=65536
  echo "fuzzing $name for ${seconds}s"
  "$program" -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb=2048 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$build/$name-" "$corpus" 2>"$build/$name.log" ||
    { tail -n 40 "$build/$name.log"; exit 1; }
  grep -E "^stat::number_of_executed_units" "$build/$name.log" || true
done

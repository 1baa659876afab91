#!/usr/bin/env bash
# Every benchmark of the project in one run, as the report in README.md
# lists them: a Release build, then each program with its anchor.
# Usage: Bench/run-all.sh [BUILD_DIR]   (run on an otherwise idle machine)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-rel}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTSL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" >/dev/null

aggregates=(--benchmark_report_aggregates_only=true --benchmark_enable_random_interleaving=true)
for b in CXpdReader_bench xp_string_bench xp_sync_bench xp_rwlock_bench; do
  "$build/Bench/$b" --benchmark_repetitions=3 "${aggregates[@]}"
done
"$build/Bench/xp_dir_bench" --benchmark_repetitions=7 "${aggregates[@]}"
# 1 GiB files: tmpfs, so that disk write-back does not swing the figures.
TMPDIR=/dev/shm "$build/Bench/xp_file_bench" --benchmark_repetitions=3 "${aggregates[@]}"
TMPDIR=/dev/shm "$build/Bench/xp_fileop_bench" --benchmark_repetitions=5 "${aggregates[@]}"
Bench/download-vs-curl.sh "$build" 256 3
Bench/resume-after-cut.sh "$build" 1024 90 3
Bench/verify-vs-openssl.sh "$build" 1024 5
TMPDIR=/dev/shm Bench/attach-vs-bsdtar.sh "$build" 5

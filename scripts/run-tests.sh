#!/usr/bin/env bash
# Runs every test of one build directory; sanitizer findings fail the run.
set -euo pipefail
build=${1:?build directory}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$(nproc)" --timeout 300

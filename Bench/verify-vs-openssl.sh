#!/usr/bin/env bash
# Checking a whole signed package against the bare digest of its bytes: a
# package whose payload is SIZE_MIB of random data (plus the demo's small
# plug-ins' worth of files), `codesign --verify PACKAGE` against
# `openssl dgst -sha256` over the same payload, interleaved, best of RUNS.
# Usage: Bench/verify-vs-openssl.sh [BUILD_DIR] [SIZE_MIB] [RUNS]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
size_mib=${2:-1024}
runs=${3:-5}
# tmpfs: the figures are the checking's, not the disk's.
work=$(mktemp -d "/dev/shm/tsl-bench.XXXXXX" 2>/dev/null || mktemp -d "${TMPDIR:-/tmp}/tsl-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

libexec="$build/libexec"
"$libexec/tsl-certs" --out "$work/certs" >/dev/null
pkg="$work/Bench.pkg"
mkdir -p "$pkg/Contents/Plugins"
head -c $((size_mib * 1024 * 1024)) /dev/urandom > "$pkg/Contents/Archive.pax.gz"
for i in $(seq 200); do
  mkdir -p "$pkg/Contents/Plugins/P$((i % 10)).bundle/Contents"
  head -c 4096 /dev/urandom > "$pkg/Contents/Plugins/P$((i % 10)).bundle/Contents/f$i"
done
"$libexec/codesign" --sign "$work/certs/orvo.key" --cert "$work/certs/orvo.pem" --chain "$work/certs/chain.pem" "$pkg"
export TSL_CODESIGN_ANCHORS="$work/certs/anchor.pem"
requirement='-R=anchor trusted and cert leaf [subject.O] = "Orvo Interactive Inc."'

now() { date +%s.%N; }
best() { sort -n | head -n 1; }
ours=()
theirs=()
for _ in $(seq "$runs"); do
  t0=$(now)
  openssl dgst -sha256 "$pkg/Contents/Archive.pax.gz" >/dev/null
  t1=$(now)
  "$libexec/codesign" --verify "$requirement" "$pkg"
  t2=$(now)
  theirs+=("$(echo "$t1 - $t0" | bc -l)")
  ours+=("$(echo "$t2 - $t1" | bc -l)")
done
theirs_best=$(printf '%s\n' "${theirs[@]}" | best)
ours_best=$(printf '%s\n' "${ours[@]}" | best)
echo "whole-package check of a ${size_mib} MiB payload, best of $runs:"
echo "  openssl dgst -sha256:      ${theirs_best}s"
echo "  codesign --verify PACKAGE: ${ours_best}s"
echo "  time ratio codesign/openssl: $(echo "scale=3; $ours_best / $theirs_best" | bc -l)"

#!/usr/bin/env bash
# The launcher's downloader against curl(1): the same file from the same
# local server into the same folder, best of RUNS each, in one run.
# Usage: Bench/download-vs-curl.sh [BUILD_DIR] [SIZE_MIB] [RUNS]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
size_mib=${2:-1024}
runs=${3:-3}
work=$(mktemp -d "${TMPDIR:-/tmp}/tsl-bench.XXXXXX")
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www" "$work/out"
head -c $((size_mib * 1024 * 1024)) /dev/urandom > "$work/www/image.dmg"
"$build/Tools/tsl-httpd" --root "$work/www" --port 0 --port-file "$work/port" 2>/dev/null &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
url="http://127.0.0.1:$(cat "$work/port")/image.dmg"
bytes=$((size_mib * 1024 * 1024))

best() { sort -n | head -n 1; }
now() { date +%s.%N; }

# Interleaved, so that page-cache write-back of one run burdens both alike.
curl_times=()
ours=()
for _ in $(seq "$runs"); do
  rm -f "$work/out/curl.dmg" "$work/out/ours.dmg"
  sync
  t0=$(now)
  curl -s -o "$work/out/curl.dmg" "$url"
  t1=$(now)
  curl_times+=("$(echo "$t1 - $t0" | bc -l)")
  rm -f "$work/out/curl.dmg"
  sync
  ours+=("$("$build/Bench/tsl-fetch" "$url" "$work/out/ours.dmg")")
done
cmp -s "$work/www/image.dmg" "$work/out/ours.dmg"

curl_best=$(printf '%s\n' "${curl_times[@]}" | best)
ours_line=$(printf '%s\n' "${ours[@]}" | sort -t= -k3 -n | head -n 1)
ours_best=$(sed 's/.*wall=\([0-9.]*\).*/\1/' <<<"$ours_line")
ours_cpu=$(awk '{split($3,u,"="); split($4,s,"="); printf "%.3f", u[2]+s[2]}' <<<"$ours_line")

mbps() { echo "scale=1; $bytes / 1048576 / $1" | bc -l; }
echo "download of ${size_mib} MiB from 127.0.0.1, best of $runs:"
echo "  curl:       ${curl_best}s  $(mbps "$curl_best") MiB/s"
echo "  launcher:   ${ours_best}s  $(mbps "$ours_best") MiB/s  (CPU ${ours_cpu}s; $ours_line)"
echo "  throughput ratio launcher/curl: $(echo "scale=3; $curl_best / $ours_best" | bc -l)"

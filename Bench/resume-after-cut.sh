#!/usr/bin/env bash
# A download cut by the server at CUT_PERCENT, then Retry as the launcher
# makes it: how much of the file the retry costs, counted by the server
# (tsl-httpd logs the body bytes of each answer). Then, in the same run,
# the whole download against curl(1) (download-vs-curl.sh).
# Usage: Bench/resume-after-cut.sh [BUILD_DIR] [SIZE_MIB] [CUT_PERCENT] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
size_mib=${2:-1024}
cut_percent=${3:-90}
runs=${4:-3}
work=$(mktemp -d "${TMPDIR:-/tmp}/tsl-bench.XXXXXX")
server_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  server_pid=""
}
cleanup() { stop_server; rm -rf "$work"; }
trap cleanup EXIT

mkdir -p "$work/www" "$work/out"
bytes=$((size_mib * 1024 * 1024))
cut=$((bytes / 100 * cut_percent))
head -c "$bytes" /dev/urandom > "$work/www/image.dmg"
"$build/Tools/tsl-httpd" --root "$work/www" --port 0 --port-file "$work/port" \
  --drop-once-after "$cut" 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
url="http://127.0.0.1:$(cat "$work/port")/image.dmg"

result=$("$build/Bench/tsl-fetch" --retry "$url" "$work/out/ours.dmg")
stop_server  # its log is complete once it has ended
cmp -s "$work/www/image.dmg" "$work/out/ours.dmg"

# One line per answer: "tsl-httpd: GET /image.dmg -> STATUS, N bytes".
first=$(grep -- '-> ' "$work/server.log" | sed -n '1s/.*, \([0-9]*\) bytes.*/\1/p')
retry=$(grep -- '-> ' "$work/server.log" | sed -n '2,$s/.*, \([0-9]*\) bytes.*/\1/p' | awk '{s+=$1} END {print s+0}')
statuses=$(grep -- '-> ' "$work/server.log" | sed 's/.*-> \([0-9]*\),.*/\1/' | paste -sd, -)
echo "download of ${size_mib} MiB from 127.0.0.1 cut at ${cut_percent}%, then Retry:"
echo "  answers (status): $statuses"
echo "  first attempt:    $first bytes sent"
echo "  retry:            $retry bytes sent ($(echo "scale=2; 100 * $retry / $bytes" | bc -l)% of the file)"
echo "  launcher:         $result"
[ "$((retry * 100))" -le "$((bytes * 12))" ] || { echo "  the retry sent more than 12% of the file" >&2; exit 1; }

"$here/download-vs-curl.sh" "$build" "$size_mib" "$runs"

#!/usr/bin/env bash
# The demo's last part: the application just installed runs with its
# watcher on a private session bus, is killed during an analysis and
# relaunched by the watcher with the file it was analysing, then obtains a
# ticket from a local HTTPS authentication server through the
# authentication library.
#   demo-watch-and-ticket.sh BUILD WORK-FOLDER APPLICATION-BUNDLE
# Uses the variables demo.sh exported (TSL_DEMO_APP_LOG, TMPDIR, ...).
set -euo pipefail
build=$(cd "${1:?build directory}" && pwd)
work=${2:?work folder}
app=${3:?application bundle}
say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }

mkdir -p "$work/control"
pids=()
cleanup() {
  # Whatever of the application and its watchers still runs goes with the demo.
  for pid in $(sed -n 's/^started pid=\([0-9]*\) .*/\1/p' "$TSL_DEMO_APP_LOG" 2>/dev/null); do
    kill -9 "$pid" 2>/dev/null || true
  done
  # Only the watchers on this demo's bus: others may belong to someone else.
  for pid in $(pgrep -f "$build/bundles/TSLWatcher.app/Contents/MacOS/TSLWatcher" || true); do
    tr '\0' '\n' < "/proc/$pid/environ" 2>/dev/null | grep -qx "DBUS_SESSION_BUS_ADDRESS=unix:path=$work/bus" &&
      kill -9 "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# await SECONDS COMMAND...: until COMMAND succeeds, at most SECONDS.
await() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}
logged() { grep -q -- "$1" "$TSL_DEMO_APP_LOG" 2>/dev/null; }
command_to() { echo "$2" > "$work/control/$1.fifo"; }
last_start() { sed -n 's/^started pid=\([0-9]*\) .*/\1/p' "$TSL_DEMO_APP_LOG" | tail -n 1; }

dbus-daemon --session --address="unix:path=$work/bus" --nofork --print-address=1 > "$work/bus.address" 2>/dev/null &
pids+=($!)
await 10 test -s "$work/bus.address" || { echo "the session bus did not start"; exit 1; }
"$build/Tools/qn-server" --ticket DEMO-TICKET-7 --info "$work/qn.info" 2> "$work/qn.log" &
pids+=($!)
await 20 test -s "$work/qn.info" || { echo "the authentication server did not start"; cat "$work/qn.log"; exit 1; }
info() { sed -n "s/^$1=//p" "$work/qn.info"; }

export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus"
export TSL_DEMO_APP_WATCHER="$build/bundles/TSLWatcher.app/Contents/MacOS/TSLWatcher"
export TSL_DEMO_APP_CONTROL_DIR="$work/control" TSL_DEMO_APP_LINGER=120
export TSL_DEMO_APP_QNLIB="$build/lib/libTSLQNLib.so.1"
export TSL_QN_URL_PREFIX="https://auth." TSL_QN_URL_SUFFIX=".example.test/qn/auth"
export TSL_QN_CONNECT_TO="$(info connect-to)" TSL_CA_FILE="$(info ca-file)"
printf 'Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\neth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\n' \
  > "$work/route"
export TSL_QN_ROUTE_TABLE="$work/route"
for name in http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY; do unset "$name"; done

say "6. The new application starts with its watcher (session bus $DBUS_SESSION_BUS_ADDRESS)"
before=$(wc -l < "$TSL_DEMO_APP_LOG")
"$app/Contents/MacOS/TesselDezerudav" &
first=$!
await 20 logged "pid=$first control " || { echo "the application did not come up"; tail "$TSL_DEMO_APP_LOG"; exit 1; }
echo "application: process $first; watcher: $(pgrep -f "$TSL_DEMO_APP_WATCHER" | tr '\n' ' ')"

say "7. Killed during an analysis, it is relaunched by the watcher, which hands it the file it was analysing"
command_to "$first" "start /data/movies/holiday.mp4"
await 10 logged "pid=$first started /data/movies/holiday.mp4"
echo "analysis of /data/movies/holiday.mp4 started; kill -9 $first"
kill -9 "$first"
wait "$first" 2>/dev/null || true
await 30 bash -c "[ \"\$(sed -n 's/^started pid=\([0-9]*\) .*/\1/p' '$TSL_DEMO_APP_LOG' | tail -n 1)\" != $first ]" ||
  { echo "the watcher did not relaunch the application"; exit 1; }
second=$(last_start)
await 20 logged "pid=$second control "
grep "^started pid=$second " "$TSL_DEMO_APP_LOG" | sed 's/^/  /'
command_to "$second" "ask"
await 10 logged "pid=$second broken-file"
grep "^pid=$second broken-file" "$TSL_DEMO_APP_LOG" | sed 's/^/  /'

say "8. It obtains a ticket from the authentication server ($(info host), over HTTPS) through TSLQNLib"
command_to "$second" "ticket demo@example.org secret"
await 40 logged "pid=$second ticket " || { echo "no answer from the library"; exit 1; }
grep "^pid=$second ticket " "$TSL_DEMO_APP_LOG" | sed 's/^/  /'
command_to "$second" "quit"
await 10 bash -c "! kill -0 $second 2>/dev/null" || true
await 5 grep -q POST "$work/qn.log" || true
echo "the authentication server saw:"
sed 's/^/  /' "$work/qn.log"
echo
echo "The application's log from step 6 on:"
tail -n +"$((before + 1))" "$TSL_DEMO_APP_LOG" | sed 's/^/  /'

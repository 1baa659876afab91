#!/usr/bin/env bash
# The launcher's update decision against a local update server, shown in
# the terminal. Everything lives in a temporary folder removed at the end.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
launcher="$build/bundles/TSLInstallerLauncher.app/Contents/MacOS/TSLInstallerLauncher"
httpd="$build/Tools/tsl-httpd"

root=$(mktemp -d "${TMPDIR:-/tmp}/tsl-demo.XXXXXX")
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT

say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }

# The update server's folder with its version description file.
mkdir -p "$root/www/tsl/module/mac" "$root/home/.local/share" "$root/tmp" "$root/Applications"
cat > "$root/www/tsl/module/mac/TSLVersion.xpd" <<'XPD'
# Tessel Dezerudav versions, newest releases first
[TSLINST2]
[TSLINST2/win]
C2_URI=http://127.0.0.1/not-for-this-system.exe
[TSLINST2/mac3.0]
C2_URI=http://127.0.0.1/tsl/module/mac/TSLInstaller.dmg
C2_ProtocolVersion=1
C2_ProductVersionMin=2.0
[TSLINST2/mac10.5]
C2_URI=http://127.0.0.1/tsl/module/mac/TSLInstaller-10.5.dmg
C2_ProtocolVersion=1
C2_ProductVersionMin=2.0
XPD

# An installed application, older than the published minimum.
app="$root/Applications/Tessel Dezerudav.app/Contents"
mkdir -p "$app/MacOS"
cat > "$app/Info.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>jp.co.orvo.TesselDezerudav</string>
<key>CFBundleExecutable</key><string>TesselDezerudav</string>
<key>CFBundleShortVersionString</key><string>1.2.0</string>
</dict></plist>
PLIST

"$httpd" --root "$root/www" --port 0 --port-file "$root/port" 2>"$root/httpd.log" &
server_pid=$!
for _ in $(seq 100); do [ -s "$root/port" ] && break; sleep 0.05; done
port=$(cat "$root/port")
base="http://127.0.0.1:$port/tsl/module/mac/"

settings="$root/home/.local/share/Orvo Corporation/Tessel Dezerudav"
mkdir -p "$settings"
printf 'Update=%s\r\n' "$base" > "$settings/{9C050A39-A96B-4f3f-B880-41DD07C43F6B}.tsls"

export HOME="$root/home" XDG_DATA_HOME="$root/home/.local/share" TMPDIR="$root/tmp"
export TSL_APPLICATIONS_PATH="$root/Applications" TSL_UI=terminal
unset TSL_SYSTEM_RELEASE

echo "Update server: $base (serving $root/www)"
echo "Installed application: 1.2.0; published minimum: 2.0; system release: $(uname -r | cut -d. -f1,2)"

say "1. The application asks for an update check (equal protocol versions): a newer version is offered"
echo "1" | "$launcher" /ProtocolVersionOfQUEN=1 /ProtocolVersionOfTSL=1 || true

say "2. The device needs a newer protocol: the update is required and asked first"
echo "1" | "$launcher" /ProtocolVersionOfQUEN=2 /ProtocolVersionOfTSL=1 || true

say "3. The application is newer than the device: the launcher ends at once"
"$launcher" /ProtocolVersionOfQUEN=1 /ProtocolVersionOfTSL=2 </dev/null && echo "(ended without asking anything)"

say "4. The update server is down: the error dialog offers Retry; we cancel and confirm"
printf 'Update=http://127.0.0.1:9/\n' > "$settings/{9C050A39-A96B-4f3f-B880-41DD07C43F6B}.tsls"
printf '2\n1\n' | "$launcher" Execute || true

say "Requests the update server saw"
sed 's/^/  /' "$root/httpd.log"

#!/usr/bin/env bash
# The launcher's whole road against a local update server, shown in the
# terminal: the maker's release, version file, decision, download with
# progress, attach, copy, detach, signature check, package opened,
# preference written.
# Everything lives in a temporary folder removed at the end.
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

# An installed application, older than the published minimum: the demo
# application's bundle with version 1.2.0.0.
mkdir -p "$root/www/tsl/module/mac" "$root/home/.local/share" "$root/tmp" "$root/Applications"
installed="$root/Applications/Tessel Dezerudav.app"
cp -R "$build/bundles/Tessel Dezerudav.app" "$installed"
sed -i '/CFBundleShortVersionString/{n;s|<string>[^<]*</string>|<string>1.2.0.0</string>|}' "$installed/Contents/Info.plist"

"$httpd" --root "$root/www" --port 0 --port-file "$root/port" 2>"$root/httpd.log" &
server_pid=$!
for _ in $(seq 100); do [ -s "$root/port" ] && break; sleep 0.05; done
port=$(cat "$root/port")
base="http://127.0.0.1:$port/tsl/module/mac/"
published="$root/www/tsl/module/mac"

# The update server's folder: a version file the maker keeps by hand (a
# comment, another platform's entry), then the release of version 2.5.0.0
# made and checked with the maker's tool, signed with a fresh chain.
cat > "$published/TSLVersion.xpd" <<XPD
# Tessel Dezerudav versions
[TSLINST2]
[TSLINST2/win]
C2_URI=http://127.0.0.1:$port/not-for-this-system.exe
XPD
"$build/libexec/tsl-certs" --out "$root/certs" >/dev/null
sections=(--section Introduction)
[ -d "$build/bundles/PreparingSection.bundle" ] && sections+=(--section "$build/bundles/PreparingSection.bundle")
sections+=(--section Install)
[ -d "$build/bundles/PostInstallSection.bundle" ] && sections+=(--section "$build/bundles/PostInstallSection.bundle")
sections+=(--section Summary)
say "0. The maker publishes version 2.5.0.0 for system releases from 3.0 on, and checks the folder"
"$build/libexec/tsl-publish" release --app "$build/bundles/Tessel Dezerudav.app" "${sections[@]}" \
  --version 2.5.0.0 --system-release 3.0 --protocol-version 1 --minimum-version 2.0 \
  --key "$root/certs/orvo.key" --cert "$root/certs/orvo.pem" --chain "$root/certs/chain.pem" \
  --base-url "$base" --image TSLInstaller.dmg "$published"
sed 's/^/      /' "$published/TSLVersion.xpd"
"$build/libexec/tsl-publish" verify --anchors "$root/certs/anchor.pem" --base-url "$base" "$published"

settings="$root/home/.local/share/Orvo Corporation/Tessel Dezerudav"
mkdir -p "$settings"
printf 'Update=%s\r\n' "$base" > "$settings/{9C050A39-A96B-4f3f-B880-41DD07C43F6B}.tsls"

export HOME="$root/home" XDG_DATA_HOME="$root/home/.local/share" TMPDIR="$root/tmp"
export TSL_APPLICATIONS_PATH="$root/Applications" TSL_UI=terminal
export TSL_TOOLS_DIR="$build/libexec" TSL_MOUNT_ROOT="$root/Volumes"
export TSL_CODESIGN_ANCHORS="$root/certs/anchor.pem" TSL_PREFERENCES_DIR="$root/prefs"
export TSL_INSTALLER_RECORD="$root/installer.log" TSL_DEMO_APP_LOG="$root/app.log"
export TSL_AUTOSTART_DIR="$root/autostart" TSL_INSTALLER_MUTEX_DIR="$root/"
mkdir -p "$TSL_AUTOSTART_DIR"
# The launcher hands the package over without waiting; here the hand-off is
# recorded, and the installer then runs in this terminal (step 2).
export TSL_INSTALLER="$build/libexec/installer-recorder"
unset TSL_SYSTEM_RELEASE

echo "Update server: $base (serving $root/www)"
echo "Installed application: 1.2.0.0; published minimum: 2.0; system release: $(uname -r | cut -d. -f1,2)"

say "1. The application asks for an update check (equal protocol versions); the user agrees"
echo "1" | "$launcher" /ProtocolVersionOfQUEN=1 /ProtocolVersionOfTSL=1 || true
private=$(ls -d "$TMPDIR"/TSLLauncher.* | head -n 1)
echo
echo "Where each step left its result:"
echo "  downloaded image:   $private/TSLInstaller.dmg (removed once the package was out: $(ls "$private"))"
echo "  attached under:     $TSL_MOUNT_ROOT ($(find "$TSL_MOUNT_ROOT" -mindepth 1 | wc -l) entries left after detach)"
echo "  copied package:     $private/TSLInstaller.pkg"
echo "  signature checked:  $TSL_TOOLS_DIR/codesign against $TSL_CODESIGN_ANCHORS: exit $(
  "$TSL_TOOLS_DIR/codesign" --verify '-R=anchor trusted and cert leaf [subject.O] = "Orvo Interactive Inc."' \
  "$private/TSLInstaller.pkg/Contents/Archive.pax.gz" >/dev/null 2>&1; echo $?) (the archive), exit $(
  "$TSL_TOOLS_DIR/codesign" --verify '-R=anchor trusted and cert leaf [subject.O] = "Orvo Interactive Inc."' \
  "$private/TSLInstaller.pkg" >/dev/null 2>&1; echo $?) (the whole package)"
echo "  package opened:     $(cat "$TSL_INSTALLER_RECORD")"
echo "  preference written: $TSL_PREFERENCES_DIR/jp.co.orvo.TesselDezerudav.plist"
sed 's/^/      /' "$TSL_PREFERENCES_DIR/jp.co.orvo.TesselDezerudav.plist"

say "2. The installer program opens the package; the preparing pane refuses while the application runs"
TSL_DEMO_APP_LINGER=3 "$installed/Contents/MacOS/TesselDezerudav" &
linger_pid=$!
echo "(the installed application runs as process $linger_pid for 3 seconds)"
# Introduction: Continue; preparing pane: Continue -> refused, OK; then,
# once the application has quit, Continue again; the payload is installed;
# post-install pane: Continue starts the application; Summary: Close.
{ echo c; echo c; echo 1; wait_for() { for _ in $(seq 100); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done; }
  wait_for "$linger_pid"; echo "(the application has quit)" >&2; echo c; echo c; echo c; } |
  "$build/libexec/installer" "$private/TSLInstaller.pkg" || true
wait "$linger_pid" 2>/dev/null || true
echo
echo "Installed application now: $(sed -n '/CFBundleShortVersionString/{n;s/.*<string>\(.*\)<\/string>.*/\1/p}' "$installed/Contents/Info.plist")"
for _ in $(seq 50); do [ "$(wc -l < "$TSL_DEMO_APP_LOG")" -ge 2 ] && break; sleep 0.1; done
echo "Started by the post-install pane: $(tail -n 1 "$TSL_DEMO_APP_LOG")"
echo "Autostart entry for all users: $(ls "$TSL_AUTOSTART_DIR")"
sed 's/^/      /' "$TSL_AUTOSTART_DIR"/*.desktop

say "3. The device needs a newer protocol: the update is required and asked first; the user declines"
echo "2" | "$launcher" /ProtocolVersionOfQUEN=2 /ProtocolVersionOfTSL=1 || true

say "4. The application is newer than the device: the launcher ends at once"
"$launcher" /ProtocolVersionOfQUEN=1 /ProtocolVersionOfTSL=2 </dev/null && echo "(ended without asking anything)"

say "5. The update server is down: the error dialog offers Retry; the user cancels and confirms"
printf 'Update=http://127.0.0.1:9/\n' > "$settings/{9C050A39-A96B-4f3f-B880-41DD07C43F6B}.tsls"
printf '2\n1\n' | "$launcher" Execute || true

"$(dirname "$0")/demo-watch-and-ticket.sh" "$build" "$root/watch" "$installed"

say "Requests the update server saw"
sed 's/^/  /' "$root/httpd.log"

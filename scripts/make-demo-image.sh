#!/usr/bin/env bash
# Builds the demo installer images from the built demo application:
#   OUT/certs/...                    a fresh signing chain (anchor.pem is the trusted root)
#   OUT/TSLInstaller.dmg             signed by "Orvo Interactive Inc."
#   OUT/TSLInstaller-other.dmg       signed by another organisation
#   OUT/TSLInstaller-tampered.dmg    archive changed after signing
# Each image holds "TSLInstaller.pkg" (directory form) whose
# "Contents/Archive.pax.gz" carries the application bundle with VERSION.
# Usage: make-demo-image.sh BUILD_DIR OUT_DIR [VERSION]
set -euo pipefail
build=$(cd "${1:?build directory}" && pwd)
out=${2:?output directory}
version=${3:-2.5.0}
libexec="$build/libexec"
app="$build/bundles/Tessel Dezerudav.app"

mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d "$out/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$libexec/tsl-certs" --out "$out/certs" >/dev/null

# The payload: the application with the version asked for.
mkdir -p "$work/payload"
cp -R "$app" "$work/payload/"
plist="$work/payload/Tessel Dezerudav.app/Contents/Info.plist"
sed -i "/CFBundleShortVersionString/{n;s|<string>[^<]*</string>|<string>$version</string>|}" "$plist"
grep -q "<string>$version</string>" "$plist"

make_pkg() {  # make_pkg DIR KEY CERT
  local pkg="$1/TSLInstaller.pkg"
  mkdir -p "$pkg/Contents/Resources"
  tar --format=pax -C "$work/payload" -czf "$pkg/Contents/Archive.pax.gz" "Tessel Dezerudav.app"
  printf '%s\n' "$version" > "$pkg/Contents/Resources/version"
  "$libexec/codesign" --sign "$2" --cert "$3" --chain "$out/certs/chain.pem" "$pkg/Contents/Archive.pax.gz"
}

make_image() {  # make_image NAME KEY CERT [tamper]
  local src="$work/$1"
  mkdir -p "$src"
  make_pkg "$src" "$2" "$3"
  if [ "${4:-}" = tamper ]; then
    printf 'x' >> "$src/TSLInstaller.pkg/Contents/Archive.pax.gz"
  fi
  "$libexec/hdiutil" create -srcfolder "$src" -format ISO -ov "$out/$1.dmg" >/dev/null
}

make_image TSLInstaller "$out/certs/orvo.key" "$out/certs/orvo.pem"
make_image TSLInstaller-other "$out/certs/other.key" "$out/certs/other.pem"
make_image TSLInstaller-tampered "$out/certs/orvo.key" "$out/certs/orvo.pem" tamper
echo "$out"

#!/usr/bin/env bash
# Builds the demo installer images from the built demo application:
#   OUT/certs/...                    a fresh signing chain (anchor.pem is the trusted root)
#   OUT/TSLInstaller.dmg             signed by "Orvo Interactive Inc."
#   OUT/TSLInstaller-other.dmg       signed by another organisation
#   OUT/TSLInstaller-tampered.dmg    archive changed after signing
#   OUT/TSLInstaller-addedplugin.dmg the genuine archive, and a plug-in bundle
#                                    added to the signed package and listed first
#   OUT/pkg/TSLInstaller.pkg         the good package itself
# Each image holds "TSLInstaller.pkg" (directory form) whose
# "Contents/Archive.pax.gz" carries the application bundle with VERSION and
# whose "Contents/Plugins" holds the installer plug-ins that are built, in
# the order "InstallerSections.plist" gives.
# Usage: make-demo-image.sh BUILD_DIR OUT_DIR [VERSION]
set -euo pipefail
build=$(cd "${1:?build directory}" && pwd)
out=${2:?output directory}
version=${3:-2.5.0.0}
libexec="$build/libexec"
app="$build/bundles/Tessel Dezerudav.app"

mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d "$out/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$libexec/tsl-certs" --out "$out/certs" >/dev/null

set_version() {  # set_version INFO_PLIST
  sed -i "/CFBundleShortVersionString/{n;s|<string>[^<]*</string>|<string>$version</string>|}" "$1"
}

# The payload: the application with the version asked for.
mkdir -p "$work/payload"
cp -R "$app" "$work/payload/"
plist="$work/payload/Tessel Dezerudav.app/Contents/Info.plist"
set_version "$plist"
grep -q "<string>$version</string>" "$plist"

# The plug-ins that are built, in the order the installer shows them.
sections=(Introduction)
pre_plugins=(PreparingSection)
post_plugins=(PostInstallSection)
plugins=()
for p in "${pre_plugins[@]}"; do
  [ -d "$build/bundles/$p.bundle" ] && sections+=("$p.bundle") && plugins+=("$p")
done
sections+=(Install)
for p in "${post_plugins[@]}"; do
  [ -d "$build/bundles/$p.bundle" ] && sections+=("$p.bundle") && plugins+=("$p")
done
sections+=(Summary)

make_pkg() {  # make_pkg DIR KEY CERT
  local pkg="$1/TSLInstaller.pkg"
  mkdir -p "$pkg/Contents/Resources" "$pkg/Contents/Plugins"
  tar --format=pax -C "$work/payload" -czf "$pkg/Contents/Archive.pax.gz" "Tessel Dezerudav.app"
  printf '%s\n' "$version" > "$pkg/Contents/Resources/version"
  for p in "${plugins[@]}"; do
    cp -R "$build/bundles/$p.bundle" "$pkg/Contents/Plugins/"
    set_version "$pkg/Contents/Plugins/$p.bundle/Contents/Info.plist"
  done
  {
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n<dict>\n<key>SectionOrder</key>\n<array>\n'
    printf '<string>%s</string>\n' "${sections[@]}"
    printf '</array>\n</dict>\n</plist>\n'
  } > "$pkg/Contents/Plugins/InstallerSections.plist"
  "$libexec/codesign" --sign "$2" --cert "$3" --chain "$out/certs/chain.pem" "$pkg/Contents/Archive.pax.gz"
  # Then the whole package, the archive's signature included.
  "$libexec/codesign" --sign "$2" --cert "$3" --chain "$out/certs/chain.pem" "$pkg"
}

make_image() {  # make_image NAME KEY CERT [tamper]
  local src="$work/$1"
  mkdir -p "$src"
  make_pkg "$src" "$2" "$3"
  case "${4:-}" in
    tamper) printf 'x' >> "$src/TSLInstaller.pkg/Contents/Archive.pax.gz" ;;
    addplugin)
      local plugins="$src/TSLInstaller.pkg/Contents/Plugins"
      mkdir -p "$plugins/Added.bundle/Contents"
      cp "$plugins/InstallerSections.plist" "$plugins/Added.bundle/Contents/Info.plist"
      sed -i 's|<array>|<array>\n<string>Added.bundle</string>|' "$plugins/InstallerSections.plist" ;;
  esac
  "$libexec/hdiutil" create -srcfolder "$src" -format ISO -ov "$out/$1.dmg" >/dev/null
}

make_image TSLInstaller "$out/certs/orvo.key" "$out/certs/orvo.pem"
rm -rf "$out/pkg" && mkdir -p "$out/pkg" && cp -R "$work/TSLInstaller/TSLInstaller.pkg" "$out/pkg/"
make_image TSLInstaller-other "$out/certs/other.key" "$out/certs/other.pem"
make_image TSLInstaller-tampered "$out/certs/orvo.key" "$out/certs/orvo.pem" tamper
make_image TSLInstaller-addedplugin "$out/certs/orvo.key" "$out/certs/orvo.pem" addplugin
echo "$out"

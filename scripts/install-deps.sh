#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the demo need.
# Only what is missing is installed, so a prepared machine pays nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libcurl4-openssl-dev libssl-dev libplist-dev libicu-dev libarchive-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  ca-certificates curl bc tar gzip libarchive-tools time
  libx11-dev xvfb xdotool libgtkmm-3.0-dev libcairo2-dev libgdk-pixbuf-2.0-dev
  clang libclang-rt-14-dev valgrind binutils
  libsystemd-dev dbus-daemon
  dpkg-dev lintian file
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

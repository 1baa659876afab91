#!/usr/bin/env bash
# Checks the Debian packages as a user would meet them:
#   scripts/test-packages.sh PACKAGE-DIR TEST-BUILD-DIR
# lintian finds no errors; the packages unpack (dpkg-deb -x) into a fresh
# root that holds the files where Debian expects them; the programs run
# from there (in a chroot of that root, with the shared libraries they
# need): every tool answers --help, a C program builds against the library
# with pkg-config and with its CMake package, codesign checks a signed
# package against the anchors in the root's /etc; and the packaged
# programs ignore the environment's say over what they trust, which the
# test build (TEST-BUILD-DIR) honours.
set -euo pipefail
packages=$(cd "${1:?package folder}" && pwd)
build=$(cd "${2:?test build folder}" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "test-packages: needs root (chroot, file owners)"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tsl-packages.XXXXXX")
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
root="$work/root"
mkdir -m 0755 "$root"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libexec=/usr/libexec/tessel-dezerudav
libdir=/usr/lib/$multiarch

echo "== lintian"
debs=()
for name in tessel-dezerudav libtslqnlib1 libtslqnlib-dev tessel-dezerudav-publish; do
  deb=$(ls "$packages/${name}_"*.deb 2>/dev/null | head -n 1 || true)
  [ -n "$deb" ] || { fail "no package $name in $packages"; continue; }
  debs+=("$deb")
  if lintian --fail-on error --suppress-tags-from-file /dev/null "$deb" > "$work/lintian.out" 2>&1; then
    pass "lintian $name: $(grep -c '^[EW]:' "$work/lintian.out" || true) warnings"
  else
    cat "$work/lintian.out"
    fail "lintian reports errors in $name"
  fi
done
[ ${#debs[@]} -eq 4 ] || { echo "$failures failures"; exit 1; }

echo "== unpacked layout"
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$root"; done
for path in \
    $libexec/installer $libexec/hdiutil $libexec/codesign \
    $libexec/TSLInstallerLauncher.app/Contents/MacOS/TSLInstallerLauncher \
    $libexec/TSLInstallerLauncher.app/Contents/Info.plist \
    $libexec/TSLInstallerLauncher.app/Contents/Resources/en.lproj/Localizable.strings \
    $libexec/TSLWatcher.app/Contents/MacOS/TSLWatcher \
    $libexec/PreparingSection.bundle/Contents/MacOS/PreparingSection \
    $libexec/PostInstallSection.bundle/Contents/MacOS/PostInstallSection \
    /etc/tessel-dezerudav/tessel-dezerudav.conf \
    $libdir/libTSLQNLib.so.1.0.0 $libdir/libTSLQNLib.so.1 $libdir/libTSLQNLib.so \
    /usr/include/TSLQNLib.h $libdir/pkgconfig/tslqnlib.pc \
    $libdir/cmake/TSLQNLib/TSLQNLibConfig.cmake $libdir/cmake/TSLQNLib/TSLQNLibConfigVersion.cmake \
    /usr/bin/tsl-certs /usr/bin/tsl-publish; do
  [ -e "$root$path" ] || fail "missing $path"
done
soname=$(objdump -p "$root$libdir/libTSLQNLib.so.1.0.0" | awk '$1 == "SONAME" {print $2}')
[ "$soname" = libTSLQNLib.so.1 ] && pass "soname $soname" || fail "soname is '$soname'"

echo "== building against the unpacked library"
export PKG_CONFIG_SYSROOT_DIR="$root" PKG_CONFIG_LIBDIR="$root$libdir/pkgconfig"
# shellcheck disable=SC2046
if cc -Wall -Werror -o "$root/usr/bin/linked-client" "$here/Tests/packaging/linked-client.c" \
     $(pkg-config --cflags --libs tslqnlib); then
  pass "pkg-config --cflags --libs tslqnlib"
else
  fail "cannot build with pkg-config"
fi
unset PKG_CONFIG_SYSROOT_DIR PKG_CONFIG_LIBDIR
if cmake -S "$here/Tests/packaging/cmake-consumer" -B "$work/consumer" -G Ninja \
     -DCMAKE_PREFIX_PATH="$root/usr" -DCMAKE_FIND_ROOT_PATH="$root" >"$work/consumer.log" 2>&1 &&
   cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1; then
  pass "find_package(TSLQNLib)"
else
  cat "$work/consumer.log"
  fail "cannot build with the CMake package"
fi

# A root the programs run in: the unpacked files, the shared libraries they
# link, and nothing of this machine's configuration.
for dir in lib lib64; do [ -d "/usr/$dir" ] && mkdir -p "$root/usr/$dir" && ln -sfn "usr/$dir" "$root/$dir"; done
mkdir -p -m 1777 "$root/tmp"
mkdir -p "$root/dev"
while IFS= read -r -d '' elf; do
  ldd "$elf" 2>/dev/null | awk '/=> \// {print $3} /^\t\/.*ld-linux/ {print $1}'
done < <(find "$root/usr" -type f -perm -u+x -print0; find "$root$libexec" -name '*Section' -type f -print0) |
  sort -u | while read -r lib; do
    [ -e "$root$lib" ] && continue
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
  done
chroot=$(PATH="$PATH:/usr/sbin:/sbin" command -v chroot)
# run [NAME=VALUE...] PROGRAM [ARG...]: in the root, with only those variables.
run() {
  local vars=()
  while [ $# -gt 0 ] && [[ "$1" == [A-Za-z_]*=* ]]; do vars+=("$1"); shift; done
  env -i PATH=/usr/bin:/bin "${vars[@]}" "$chroot" "$root" "$@"
}

echo "== the installed programs"
for tool in $libexec/installer $libexec/hdiutil $libexec/codesign /usr/bin/tsl-certs /usr/bin/tsl-publish; do
  [ -e "$root$tool" ] || continue
  if run "$tool" --help | grep -q '^usage: '; then pass "$(basename "$tool") --help"; else fail "$tool --help"; fi
done
if out=$(run /usr/bin/linked-client) && [[ "$out" =~ ^console-id=[0-9a-f]{64}$ ]]; then
  pass "linked-client: $out"
else
  fail "linked-client printed '${out:-}'"
fi
cp "$work/consumer/linked-client" "$root/usr/bin/linked-client-cmake" 2>/dev/null || true
if out=$(run /usr/bin/linked-client-cmake) && [[ "$out" =~ ^console-id= ]]; then
  pass "the CMake package's program runs"
else
  fail "the program built with the CMake package printed '${out:-}'"
fi

echo "== codesign trusts the anchors of /etc, never those the environment names"
"$build/libexec/tsl-certs" --out "$work/certs" >/dev/null
mkdir -p "$root/pkg/Sample.pkg/Contents"
echo "payload" > "$root/pkg/Sample.pkg/Contents/Archive.pax.gz"
cp "$work/certs/orvo.key" "$work/certs/orvo.pem" "$work/certs/chain.pem" "$root/pkg/"
requirement='-R=anchor trusted and cert leaf [subject.O] = "Orvo Interactive Inc."'
run $libexec/codesign --sign /pkg/orvo.key --cert /pkg/orvo.pem --chain /pkg/chain.pem /pkg/Sample.pkg ||
  fail "the installed codesign cannot sign"
conf=/etc/tessel-dezerudav
cp "$work/certs/anchor.pem" "$root$conf/maker.pem"
cp "$work/certs/untrusted-anchor.pem" "$root$conf/anchors.pem"
cp "$work/certs/anchor.pem" "$root/pkg/anchor.pem"
verify() { run "$@" $libexec/codesign --verify "$requirement" /pkg/Sample.pkg 2>/dev/null; }
if verify TSL_CODESIGN_ANCHORS=/pkg/anchor.pem; then
  fail "the packaged codesign took TSL_CODESIGN_ANCHORS from the environment"
else
  pass "TSL_CODESIGN_ANCHORS ignored"
fi
TSL_CODESIGN_ANCHORS="$root/pkg/anchor.pem" "$build/libexec/codesign" --verify "$requirement" "$root/pkg/Sample.pkg" ||
  fail "the test build's codesign did not take TSL_CODESIGN_ANCHORS"
cp "$work/certs/anchor.pem" "$root$conf/anchors.pem"
verify && pass "signed package verified against /etc's anchors" || fail "verify against /etc's anchors"
cp "$work/certs/untrusted-anchor.pem" "$root$conf/anchors.pem"
echo "TSL_CODESIGN_ANCHORS=$conf/maker.pem" >> "$root$conf/tessel-dezerudav.conf"
verify && pass "root's configuration file names the anchors" || fail "root's configuration file not taken"
chown 65534:65534 "$root$conf/tessel-dezerudav.conf"
verify && fail "a configuration file of another user was taken" || pass "another user's configuration file ignored"
chown 0:0 "$root$conf/tessel-dezerudav.conf"

echo "== the library ignores the environment's server, CA and identity"
mkdir -p "$root/srv"
: > "$root/srv/index.html"
"$build/Tools/tsl-httpd" --root "$root/srv" --port 0 --port-file "$work/port" > "$work/httpd.log" 2>&1 &
server_pid=$!
for _ in $(seq 1 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port" 2>/dev/null || true)
[ -n "$port" ] || fail "tsl-httpd did not start"
printf '0123456789abcdef0123456789abcdef\n' > "$root/pkg/machine-id"
printf 'fedcba9876543210fedcba9876543210\n' > "$root/etc/machine-id"
printf '0 1 2 3 4 5 6 7 8 9 10\nlo\t00000000\t0100007F\t0003\t0\t0\t0\t00000000\t0\t0\t0\n' > "$root/pkg/route"
qn_env=(TSL_QN_URL_PREFIX="http://127.0.0.1:$port/" TSL_QN_URL_SUFFIX=/qn TSL_QN_CONNECT_TO= TSL_CA_FILE=/pkg/anchor.pem
        TSL_QN_ROUTE_TABLE=/pkg/route TSL_QN_MACHINE_ID_FILE=/pkg/machine-id)
packaged=$(run "${qn_env[@]}" /usr/bin/linked-client user secret) || true
requests_after_packaged=$(grep -c 'POST' "$work/httpd.log" || true)
[ "${requests_after_packaged:-0}" -eq 0 ] && pass "no request reached the environment's server" ||
  fail "the packaged library posted to the environment's server"
# The test build takes the same settings, so the checks above can fail.
host_env=()
for setting in "${qn_env[@]}"; do host_env+=("${setting//=\/pkg/=$root/pkg}"); done
env "${host_env[@]}" "$build/Tests/authlib/qn-client" "$build/lib/libTSLQNLib.so.1" user secret en >/dev/null 2>&1 || true
[ "$(grep -c 'POST' "$work/httpd.log" || true)" -gt 0 ] || fail "the test build's library did not post to TSL_QN_URL_PREFIX"
# The identity comes from the root's /etc/machine-id, as the test build
# derives it when pointed there.
expected_id=$(TSL_QN_MACHINE_ID_FILE="$root/etc/machine-id" "$build/Tests/authlib/qn-client" \
  "$build/lib/libTSLQNLib.so.1" user secret en 0 2>/dev/null | grep '^console-id=' || true)
other_id=$(TSL_QN_MACHINE_ID_FILE="$root/pkg/machine-id" "$build/Tests/authlib/qn-client" \
  "$build/lib/libTSLQNLib.so.1" user secret en 0 2>/dev/null | grep '^console-id=' || true)
[ -n "$expected_id" ] && [ "$expected_id" != "$other_id" ] || fail "the test build's identifiers: '$expected_id' '$other_id'"
[ "$(echo "$packaged" | head -n 1)" = "$expected_id" ] && pass "identity from /etc/machine-id, not the environment's file" ||
  fail "identity: packaged '$(echo "$packaged" | head -n 1)', expected '$expected_id'"
echo
if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "packages: all checks passed"

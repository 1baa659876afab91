#!/usr/bin/env bash
# "hdiutil attach" against bsdtar(1) extracting the same deep image of
# 20,000 files into an empty folder: wall time and peak memory (GNU time),
# best of RUNS each, interleaved, in one run. The work folder is in
# TMPDIR; a tmpfs there (TMPDIR=/dev/shm) keeps the disk's journal, busy
# with the trees of earlier runs, out of the figures.
# Usage: Bench/attach-vs-bsdtar.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-3}
hdiutil="$build/libexec/hdiutil"
files=20000
chains=20
real_depth=13 # the deepest folders "hdiutil create" writes
max_depth=64  # the deepest paths "hdiutil attach" takes
work=$(mktemp -d "${TMPDIR:-/tmp}/tsl-bench.XXXXXX")
cleanup() {
  chmod -R u+rwx "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The tree: $chains chains of real folders $real_depth deep, the files
# spread over all their levels, each file under a placeholder name of the
# length of a deeper path ("y/y/.../fNNNNN") that is put into the image's
# names afterwards, so the image reaches $max_depth levels.
mkdir -p "$work/src"
levels=()
for c in $(seq -w 0 $((chains - 1))); do
  path="$work/src/c$c"
  for l in $(seq 1 "$real_depth"); do
    [ "$l" -gt 1 ] && path="$path/c$c.$l" # folders 8 deep need distinct names
    levels+=("$path")
  done
  mkdir -p "$path"
done
for ((i = 0; i < files; i++)); do
  chain=$((i % chains))
  level=$(((i / chains) % real_depth + 1))
  extra=$(((i / (chains * real_depth)) % (max_depth - level)))
  printf -v pad '%*s' $((2 * extra + 1)) ''
  printf -v name '%s%05d' "${pad// /q}" "$i"
  : >"${levels[chain * real_depth + level - 1]}/$name"
done
"$hdiutil" create -srcfolder "$work/src" -format ISO -ov -quiet "$work/deep.iso"
perl -0777 -pi -e '
  s{(q+)(\d{5})}{$n++; ("y/" x ((length($1) - 1) / 2)) . "f$2"}ge;
  END { die "placed $n of '"$files"' deep names\n" unless $n == '"$files"' }' "$work/deep.iso"
listed=$(bsdtar -tf "$work/deep.iso" | grep -c '/f[0-9]*$')
deepest=$(bsdtar -tf "$work/deep.iso" | awk -F/ '{ if (NF > d) d = NF } END { print d }')
if [ "$listed" -ne "$files" ] || [ "$deepest" -ne "$max_depth" ]; then
  echo "the image lists $listed files, $deepest levels deep" >&2
  exit 1
fi
image_kib=$(($(stat -c %s "$work/deep.iso") / 1024))

# Type, size and path of everything below a folder.
shape() { (cd "$1" && find . -mindepth 1 -printf '%y %s %p\n' | LC_ALL=C sort); }
best() { sort -n | head -n 1; }
measure() { # OUTPUT FILE, COMMAND...
  local out=$1
  shift
  /usr/bin/time -f '%e %M' -o "$out" "$@"
}

# Interleaved, so that write-back of one run burdens both alike.
bsdtar_times=() bsdtar_kib=() ours_times=() ours_kib=()
for run in $(seq "$runs"); do
  rm -rf "$work/bsdtar" && mkdir "$work/bsdtar"
  sync
  measure "$work/t" bsdtar -xf "$work/deep.iso" -C "$work/bsdtar"
  read -r t kib <"$work/t"
  bsdtar_times+=("$t") bsdtar_kib+=("$kib")

  chmod -R u+rwx "$work/ours" 2>/dev/null || true
  rm -rf "$work/ours" && mkdir "$work/ours"
  sync
  measure "$work/t" "$hdiutil" attach "$work/deep.iso" -quiet -nobrowse -mountpoint "$work/ours"
  read -r t kib <"$work/t"
  ours_times+=("$t") ours_kib+=("$kib")
  if [ "$run" -eq 1 ] && [ "$(shape "$work/bsdtar")" != "$(shape "$work/ours")" ]; then
    echo "hdiutil and bsdtar extracted different trees" >&2
    exit 1
  fi
done

bt=$(printf '%s\n' "${bsdtar_times[@]}" | best)
bm=$(printf '%s\n' "${bsdtar_kib[@]}" | best)
ot=$(printf '%s\n' "${ours_times[@]}" | best)
om=$(printf '%s\n' "${ours_kib[@]}" | best)
ratio() { echo "scale=2; $1 / $2" | bc -l; }
echo "extraction of a $files-file image $max_depth levels deep ($image_kib KiB), best of $runs:"
echo "  bsdtar -xf:      ${bt}s  ${bm} KiB peak"
echo "  hdiutil attach:  ${ot}s  ${om} KiB peak"
echo "  hdiutil/bsdtar:  time $(ratio "$ot" "$bt")x  memory $(ratio "$om" "$bm")x  (goal: at most 2x each)"

#!/bin/sh
# What the target's file system costs a run: snapwell-recover over an image with a photo in
# every MiB (SIZE_MIB of them, the sample card's whole photos in turn), into a folder on an
# ext4 file system on a loop device and into one on tmpfs, median wall time of RUNS runs
# each; then `cp -r` of the same outputs into each, the file system's own cost of writing
# those files. Needs root (mount). Usage: [RUNS=9] [SIZE_MIB=512] bench/target_fs.sh [BUILD_DIR]
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-${SNW_BUILD_DIR:-$ROOT/build}}
BIN=$BUILD/cli/snapwell-recover
ORIG=$BUILD/sample/originals
RUNS=${RUNS:-9}
SIZE_MIB=${SIZE_MIB:-512}
[ -x "$BIN" ] && [ -x "$BUILD/tools/snw_make_test_image" ] && [ -f "$ORIG/card.list" ] ||
  { echo "target_fs.sh: build snapwell-recover, snw_make_test_image and sample_card in $BUILD first" >&2; exit 2; }
[ "$(id -u)" = 0 ] || { echo "target_fs.sh: mounting needs root" >&2; exit 2; }
WORK=$(mktemp -d)
cleanup() {
  umount "$WORK/ext4" "$WORK/tmpfs" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM
photos=$(awk -v d="$ORIG" '$3 == "whole" { print d "/" $1 }' "$ORIG/card.list")
# shellcheck disable=SC2086
"$BUILD/tools/snw_make_test_image" "$WORK/card.img" "$SIZE_MIB" 1 $photos >/dev/null
truncate -s 3G "$WORK/ext4.img"
mkfs.ext4 -q -F "$WORK/ext4.img"
mkdir -p "$WORK/ext4" "$WORK/tmpfs"
mount -o loop "$WORK/ext4.img" "$WORK/ext4"
mount -t tmpfs -o size=3G tmpfs "$WORK/tmpfs"

# median COMMAND...: the median wall time in seconds of RUNS runs ({} is a fresh folder).
median() {
  fs=$1
  shift
  i=0
  while [ $i -lt "$RUNS" ]; do
    out=$(mktemp -u -p "$WORK/$fs")
    start=$(date +%s.%N)
    # shellcheck disable=SC2046
    "$@" $(printf '%s' "$out") >/dev/null 2>&1
    end=$(date +%s.%N)
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
    rm -rf "$out"
    i=$((i + 1))
  done | sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'
}
"$BIN" -q "$WORK/card.img" "$WORK/tmpfs/files" >/dev/null
printf '%-22s %-8s %s\n' WHAT EXT4_S TMPFS_S
printf '%-22s %-8s %s\n' "snapwell-recover" "$(median ext4 "$BIN" -q "$WORK/card.img")" \
  "$(median tmpfs "$BIN" -q "$WORK/card.img")"
printf '%-22s %-8s %s\n' "cp -r of its files" "$(median ext4 cp -r "$WORK/tmpfs/files")" \
  "$(median tmpfs cp -r "$WORK/tmpfs/files")"

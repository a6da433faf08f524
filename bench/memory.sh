#!/bin/sh
# Peak memory of snapwell-recover over sparse sources of 1, 4 and 8 GiB, each holding the
# sample card three times (at the start, in the middle at an odd offset, near the end).
# Peak memory must not grow with the source. Usage: bench/memory.sh [BUILD_DIR]
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-${SNW_BUILD_DIR:-$ROOT/build}}
BIN=$BUILD/cli/snapwell-recover
CARD=$BUILD/sample/sample_card.img
[ -x "$BIN" ] && [ -f "$CARD" ] || { echo "memory.sh: build snapwell-recover and sample_card in $BUILD first" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "memory.sh: /usr/bin/time is needed (package time)" >&2; exit 2; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT INT TERM

printf '%-8s %-8s %-10s %s\n' SOURCE IMAGES WALL PEAK_RSS
for gib in 1 4 8; do
  img=$WORK/sparse-$gib.img
  rm -f "$img"
  truncate -s "${gib}G" "$img"
  dd if="$CARD" of="$img" conv=notrunc status=none
  dd if="$CARD" of="$img" bs=1M oflag=seek_bytes seek=$((gib * 512 * 1024 * 1024 + 333)) conv=notrunc status=none
  dd if="$CARD" of="$img" bs=1M seek=$((gib * 1024 - 20)) conv=notrunc status=none
  rm -rf "$WORK/out"
  /usr/bin/time -f '%e %M' -o "$WORK/time" "$BIN" -q "$img" "$WORK/out"
  read -r wall rss < "$WORK/time"
  printf '%-8s %-8s %-10s %s\n' "${gib} GiB" "$(ls "$WORK/out" | wc -l)" "${wall} s" "$((rss / 1024)) MiB ($rss KiB)"
  rm -f "$img"
done

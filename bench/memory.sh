#!/bin/sh
# Peak memory of snapwell-recover over sparse sources of 1, 4 and 8 GiB, each holding the
# sample card three times (at the start, in the middle at an odd offset, near the end), and
# over two cards of broken photos with nothing to join (64 MiB with 12 sample photos, 256 MiB
# with 40 of cjpeg's 3000 x 2000 ones) on one processor and on all. Peak memory must grow
# neither with the source nor with the processors. Usage: bench/memory.sh [BUILD_DIR]
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-${SNW_BUILD_DIR:-$ROOT/build}}
BIN=$BUILD/cli/snapwell-recover
CARD=$BUILD/sample/sample_card.img
COST=$BUILD/bench/check_cost
ORIG=$BUILD/sample/originals
[ -x "$BIN" ] && [ -f "$CARD" ] && [ -x "$COST" ] ||
  { echo "memory.sh: build snapwell-recover, check_cost and sample_card in $BUILD first" >&2; exit 2; }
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

printf '\n%-26s %-10s %-10s %s\n' CARD PROCESSORS WALL PEAK_RSS
"$COST" make-broken "$WORK/broken-sample.img" 64 12 "$ORIG"/IMG_0001.JPG "$ORIG"/IMG_0002.JPG "$ORIG"/IMG_0003.JPG \
  "$ORIG"/IMG_0005.JPG "$ORIG"/IMG_0006.JPG >/dev/null
"$COST" make-broken "$WORK/broken-cjpeg.img" 256 40 >/dev/null
for card in sample cjpeg; do
  for cpus in 0 "0-$(($(nproc) - 1))"; do
    rm -rf "$WORK/out"
    /usr/bin/time -f '%e %M' -o "$WORK/time" taskset -c "$cpus" "$BIN" -q "$WORK/broken-$card.img" "$WORK/out"
    read -r wall rss < "$WORK/time"
    printf '%-26s %-10s %-10s %s\n' "broken $card photos" "$cpus" "${wall} s" "$((rss / 1024)) MiB ($rss KiB)"
  done
done

#!/bin/sh
# What the strict JPEG check adds to a run's wall time on a card of whole photos only
# (SIZE_MIB, in the page cache): runs with the check and without it, alternating, RUNS of
# each; prints the medians, their ratio and the processor time of each.
# PHOTOS=cjpeg: cjpeg's 3000 x 2000 photos of several kinds (baseline, progressive,
# restart markers, subsamplings) back to back; PHOTOS=sample: the sample card's whole
# photos (small Exif photos) back to back.
#
#   bench/check_cost.sh                 # 256 MiB of cjpeg photos, 11 runs each
#   PHOTOS=sample RUNS=5 SIZE_MIB=128 bench/check_cost.sh
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${SNW_BUILD_DIR:-$ROOT/build}
WORK=${SNW_BENCH_DIR:-/tmp/snapwell-bench}
RUNS=${RUNS:-11}
SIZE_MIB=${SIZE_MIB:-256}
PHOTOS=${PHOTOS:-cjpeg}

"$ROOT/scripts/setup.sh" time bc
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j8 --target check_cost sample_card >/dev/null
COST=$BUILD/bench/check_cost
ORIG=$BUILD/sample/originals
mkdir -p "$WORK"
IMAGE=$WORK/photos-$PHOTOS-$SIZE_MIB.img
if [ ! -f "$IMAGE" ] || [ "$(stat -c %s "$IMAGE")" != "$((SIZE_MIB * 1048576))" ]; then
  photos=""
  if [ "$PHOTOS" = sample ]; then
    while read -r name fate kind; do
      case "$name" in *.JPG) [ "$kind" = whole ] && photos="$photos $ORIG/$name" ;; esac
    done <"$ORIG/card.list"
  fi
  # shellcheck disable=SC2086
  "$COST" make "$IMAGE" "$SIZE_MIB" $photos
fi
cat "$IMAGE" >/dev/null

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
: >"$WORK/cost-on" && : >"$WORK/cost-off"
i=0
while [ $i -lt "$RUNS" ]; do
  for m in off on; do
    rm -rf "$WORK/out-cost"
    /usr/bin/time -f '%U %S' -o "$WORK/time.txt" "$COST" $m "$IMAGE" "$WORK/out-cost" >"$WORK/cost.txt"
    read -r user sys <"$WORK/time.txt"
    echo "$(awk '{ print $2, $4, $6 }' "$WORK/cost.txt") $(echo "$user + $sys" | bc -l)" >>"$WORK/cost-$m"
  done
  i=$((i + 1))
done
off=$(awk '{ print $1 }' "$WORK/cost-off" | median)
on=$(awk '{ print $1 }' "$WORK/cost-on" | median)
printf 'check off: %s s (median of %s), on: %s s, files %s, shortened %s\n' "$off" "$RUNS" "$on" \
  "$(awk '{ print $2 }' "$WORK/cost-on" | tail -1)" "$(awk '{ print $3 }' "$WORK/cost-on" | tail -1)"
printf 'cost of the check: %+.1f %%; processor time (median) off %s s, on %s s\n' \
  "$(echo "($on / $off - 1) * 100" | bc -l)" "$(awk '{ print $4 }' "$WORK/cost-off" | median)" \
  "$(awk '{ print $4 }' "$WORK/cost-on" | median)"

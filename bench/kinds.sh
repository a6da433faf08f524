#!/bin/sh
# The scan rate with every kind's starts searched for against JPEG and the TIFF family only,
# over the same test image read from the page cache, alternating the two, median of RUNS;
# then the peak memory of each (GNU time). The image is the one compare.sh makes (pseudo-
# random filler with the sample card's photos every 10 MiB).
#
#   bench/kinds.sh                 # 2 GiB image, median of 5 runs
#   RUNS=3 SIZE_MIB=512 bench/kinds.sh
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${SNW_BUILD_DIR:-$ROOT/build}
WORK=${SNW_BENCH_DIR:-/tmp/snapwell-bench}
RUNS=${RUNS:-5}
SIZE_MIB=${SIZE_MIB:-2048}

"$ROOT/scripts/setup.sh" time bc
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j8 --target kinds_rate sample_card snw_make_test_image >/dev/null
RATE=$BUILD/bench/kinds_rate
ORIG=$BUILD/sample/originals
mkdir -p "$WORK"
IMAGE=$WORK/test-$SIZE_MIB.img
if [ ! -f "$IMAGE" ] || [ "$(stat -c %s "$IMAGE")" != "$((SIZE_MIB * 1048576))" ] || [ ! -f "$IMAGE.list" ]; then
  photos=""
  while read -r name fate kind; do
    [ "$kind" = whole ] && photos="$photos $ORIG/$name"
  done <"$ORIG/card.list"
  # shellcheck disable=SC2086
  "$BUILD/tools/snw_make_test_image" "$IMAGE" "$SIZE_MIB" 10 $photos >/dev/null
fi
bytes=$(stat -c %s "$IMAGE")
cat "$IMAGE" >/dev/null

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
: >"$WORK/kinds-all" && : >"$WORK/kinds-jt"
i=0
while [ $i -lt "$RUNS" ]; do
  for m in jpeg-tiff all; do
    rm -rf "$WORK/out-kinds"
    /usr/bin/time -f '%e %M' -o "$WORK/time.txt" "$RATE" $m "$IMAGE" "$WORK/out-kinds" >"$WORK/rate.txt"
    read -r wall rss <"$WORK/time.txt"
    files=$(awk '{ print $6 }' "$WORK/rate.txt")
    [ $m = all ] && echo "$wall $rss $files" >>"$WORK/kinds-all" || echo "$wall $rss $files" >>"$WORK/kinds-jt"
  done
  i=$((i + 1))
done
wall_all=$(awk '{ print $1 }' "$WORK/kinds-all" | median)
wall_jt=$(awk '{ print $1 }' "$WORK/kinds-jt" | median)
min_all=$(awk '{ print $1 }' "$WORK/kinds-all" | sort -n | head -1)
min_jt=$(awk '{ print $1 }' "$WORK/kinds-jt" | sort -n | head -1)
rss_all=$(awk '{ print $2 }' "$WORK/kinds-all" | sort -n | tail -1)
rss_jt=$(awk '{ print $2 }' "$WORK/kinds-jt" | sort -n | tail -1)
files_all=$(awk '{ print $3 }' "$WORK/kinds-all" | tail -1)
files_jt=$(awk '{ print $3 }' "$WORK/kinds-jt" | tail -1)
printf '%-10s %8s %8s %10s %6s\n' starts "wall s" "MB/s" "peak MiB" files
printf '%-10s %8s %8.0f %10.1f %6s\n' jpeg+tiff "$wall_jt" "$(echo "$bytes / $wall_jt / 1000000" | bc -l)" "$(echo "$rss_jt / 1024" | bc -l)" "$files_jt"
printf '%-10s %8s %8.0f %10.1f %6s\n' all "$wall_all" "$(echo "$bytes / $wall_all / 1000000" | bc -l)" "$(echo "$rss_all / 1024" | bc -l)" "$files_all"
printf 'rate ratio all / jpeg+tiff: %.3f (medians), %.3f (fastest runs: %s s, %s s)\n' \
  "$(echo "$wall_jt / $wall_all" | bc -l)" "$(echo "$min_jt / $min_all" | bc -l)" "$min_jt" "$min_all"

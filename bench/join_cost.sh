#!/bin/sh
# The join phase's cost: a card of random bytes (SIZE_MIB) with N broken sample photos (their
# first 40 %) and nothing to join; RUNS whole runs, the median wall time and the time per
# broken photo.
#
#   bench/join_cost.sh                  # 64 MiB, 12 broken photos, 3 runs
#   N=40 SIZE_MIB=256 bench/join_cost.sh
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${SNW_BUILD_DIR:-$ROOT/build}
WORK=${SNW_BENCH_DIR:-/tmp/snapwell-bench}
RUNS=${RUNS:-3}
SIZE_MIB=${SIZE_MIB:-64}
N=${N:-12}

"$ROOT/scripts/setup.sh" bc
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j8 --target check_cost sample_card >/dev/null
COST=$BUILD/bench/check_cost
ORIG=$BUILD/sample/originals
mkdir -p "$WORK"
IMAGE=$WORK/broken-$N-$SIZE_MIB.img
[ -f "$IMAGE" ] || "$COST" make-broken "$IMAGE" "$SIZE_MIB" "$N" "$ORIG"/IMG_0001.JPG "$ORIG"/IMG_0002.JPG \
  "$ORIG"/IMG_0003.JPG "$ORIG"/IMG_0005.JPG "$ORIG"/IMG_0006.JPG
cat "$IMAGE" >/dev/null
: >"$WORK/join-times"
i=0
while [ $i -lt "$RUNS" ]; do
  rm -rf "$WORK/out-join"
  "$COST" on "$IMAGE" "$WORK/out-join" >"$WORK/join.txt"
  awk '{ print $2 }' "$WORK/join.txt" >>"$WORK/join-times"
  i=$((i + 1))
done
wall=$(sort -n "$WORK/join-times" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
printf 'run with %s broken photos: %s s (median of %s), %s; %.3f s a photo\n' "$N" "$wall" "$RUNS" \
  "$(awk '{ print $4, "files,", $6, "short" }' "$WORK/join.txt")" "$(echo "$wall / $N" | bc -l)"

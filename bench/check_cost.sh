#!/bin/sh
# What the strict JPEG check adds to a run's wall time on a card of whole photos only
# (cjpeg photos of several kinds back to back, SIZE_MIB, in the page cache): runs with the
# check and without it, alternating, RUNS of each; prints the medians and their ratio.
#
#   bench/check_cost.sh                 # 256 MiB, 11 runs each
#   RUNS=5 SIZE_MIB=128 bench/check_cost.sh
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${SNW_BUILD_DIR:-$ROOT/build}
WORK=${SNW_BENCH_DIR:-/tmp/snapwell-bench}
RUNS=${RUNS:-11}
SIZE_MIB=${SIZE_MIB:-256}

"$ROOT/scripts/setup.sh" bc
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j8 --target check_cost >/dev/null
COST=$BUILD/bench/check_cost
mkdir -p "$WORK"
IMAGE=$WORK/photos-$SIZE_MIB.img
if [ ! -f "$IMAGE" ] || [ "$(stat -c %s "$IMAGE")" != "$((SIZE_MIB * 1048576))" ]; then
  "$COST" make "$IMAGE" "$SIZE_MIB"
fi
cat "$IMAGE" >/dev/null

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
: >"$WORK/cost-on" && : >"$WORK/cost-off"
i=0
while [ $i -lt "$RUNS" ]; do
  for m in off on; do
    rm -rf "$WORK/out-cost"
    "$COST" $m "$IMAGE" "$WORK/out-cost" >"$WORK/cost.txt"
    awk '{ print $2, $4, $6 }' "$WORK/cost.txt" >>"$WORK/cost-$m"
  done
  i=$((i + 1))
done
off=$(awk '{ print $1 }' "$WORK/cost-off" | median)
on=$(awk '{ print $1 }' "$WORK/cost-on" | median)
printf 'check off: %s s (median of %s), on: %s s, files %s, shortened %s\n' "$off" "$RUNS" "$on" \
  "$(awk '{ print $2 }' "$WORK/cost-on" | tail -1)" "$(awk '{ print $3 }' "$WORK/cost-on" | tail -1)"
printf 'cost of the check: %+.1f %%\n' "$(echo "($on / $off - 1) * 100" | bc -l)"

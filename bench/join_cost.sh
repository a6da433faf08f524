#!/bin/sh
# The join phase's cost: a card of random bytes (SIZE_MIB) with N broken photos (their first
# 40 %) and nothing to join. PHOTOS=sample: the sample card's photos; PHOTOS=cjpeg: cjpeg's
# 3000 x 2000 photos of several kinds (a third progressive). RUNS whole runs with the joins
# and without them (--no-join), on one processor and on all (CPUS_ONE, CPUS_ALL for taskset);
# prints the medians, the phase's share of the pass and the peak memory of each.
#
#   bench/join_cost.sh                            # 64 MiB, 12 sample photos, 3 runs
#   PHOTOS=cjpeg N=40 SIZE_MIB=256 bench/join_cost.sh
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${SNW_BUILD_DIR:-$ROOT/build}
WORK=${SNW_BENCH_DIR:-/tmp/snapwell-bench}
RUNS=${RUNS:-3}
SIZE_MIB=${SIZE_MIB:-64}
N=${N:-12}
PHOTOS=${PHOTOS:-sample}
CPUS_ONE=${CPUS_ONE:-0}
CPUS_ALL=${CPUS_ALL:-0-$(($(nproc) - 1))}

"$ROOT/scripts/setup.sh" bc time
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j6 --target check_cost sample_card snapwell-recover >/dev/null
COST=$BUILD/bench/check_cost
RECOVER=$BUILD/cli/snapwell-recover
ORIG=$BUILD/sample/originals
mkdir -p "$WORK"
IMAGE=$WORK/broken-$PHOTOS-$N-$SIZE_MIB.img
if [ ! -f "$IMAGE" ]; then
  if [ "$PHOTOS" = cjpeg ]; then
    "$COST" make-broken "$IMAGE" "$SIZE_MIB" "$N"
  else
    "$COST" make-broken "$IMAGE" "$SIZE_MIB" "$N" "$ORIG"/IMG_0001.JPG "$ORIG"/IMG_0002.JPG \
      "$ORIG"/IMG_0003.JPG "$ORIG"/IMG_0005.JPG "$ORIG"/IMG_0006.JPG
  fi
fi
cat "$IMAGE" >/dev/null

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# One setting: CPUS, then the options; prints the median wall time and peak KiB.
measure() {
  cpus=$1
  shift
  : >"$WORK/join-times"
  i=0
  while [ $i -lt "$RUNS" ]; do
    rm -rf "$WORK/out-join"
    /usr/bin/time -f '%e %M' -o "$WORK/time.txt" taskset -c "$cpus" "$RECOVER" -q "$@" "$IMAGE" "$WORK/out-join"
    cat "$WORK/time.txt" >>"$WORK/join-times"
    i=$((i + 1))
  done
  echo "$(awk '{ print $1 }' "$WORK/join-times" | median) $(awk '{ print $2 }' "$WORK/join-times" | median)"
}
printf '%s broken %s photos on %s MiB, median of %s runs\n' "$N" "$PHOTOS" "$SIZE_MIB" "$RUNS"
printf '%-14s %10s %10s %12s %10s\n' processors pass with-join join-phase peak
for cpus in "$CPUS_ONE" "$CPUS_ALL"; do
  set -- $(measure "$cpus" --no-join)
  pass=$1
  set -- $(measure "$cpus")
  printf '%-14s %9ss %9ss %+11.0f%% %7s MiB\n' "$cpus" "$pass" "$1" "$(echo "($1 / $pass - 1) * 100" | bc -l)" \
    "$(($2 / 1024))"
done

#!/bin/sh
# Times snapwell-recover on each hostile card (tests/common/hostile_cards.h: the hostile
# part, then three sample images) against random bytes of the same size, both read from
# the page cache, and prints wall time, the ratio to random, peak memory, files written.
#
#   bench/hostile.sh              # 1 GiB cards
#   SIZE_MIB=64 bench/hostile.sh  # quicker
#   KINDS="ffd8 chains" bench/hostile.sh
#
# Cards and output go to $SNW_BENCH_DIR (default /tmp/snapwell-bench); each card is
# removed after its run.
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${SNW_BUILD_DIR:-$ROOT/build}
WORK=${SNW_BENCH_DIR:-/tmp/snapwell-bench}
SIZE_MIB=${SIZE_MIB:-1024}

"$ROOT/scripts/setup.sh" time >/dev/null
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j6 --target snapwell-recover hostile_card >/dev/null
RECOVER=$BUILD/cli/snapwell-recover
MAKE=$BUILD/bench/hostile_card
KINDS=${KINDS:-$("$MAKE" --list | cut -f1)}
mkdir -p "$WORK"
CARD=$WORK/hostile.img

# run NAME: one run over $CARD into a fresh folder; sets wall (s), rss (MiB), files.
run() {
  out=$WORK/out-hostile
  rm -rf "$out"
  cat "$CARD" >/dev/null
  /usr/bin/time -v -o "$WORK/time.txt" "$RECOVER" -q "$CARD" "$out" >/dev/null 2>&1 || true
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s }' "$WORK/time.txt")
  rss=$(awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$WORK/time.txt")
  files=$(find "$out" -type f -name 'img*' | wc -l)  # the carved files, not the run's journal and reports
  rm -rf "$out"
}

# Random bytes of the size of a card with samples.
"$MAKE" ffd8 "$SIZE_MIB" "$CARD"
bytes=$(stat -c %s "$CARD")
head -c "$bytes" /dev/urandom >"$CARD"
# The base is the median of three runs: one run of a fraction of a second varies with the
# machine's load more than the hostile cards do.
walls=""
for i in 1 2 3; do
  run
  walls="$walls $wall"
done
wall=$(echo $walls | tr ' ' '\n' | sort -n | sed -n 2p)
base=$wall
printf '%-11s %9s %9s %9s %6s\n' card "wall s" "x random" "peak MiB" files
printf '%-11s %9s %9s %9s %6s\n' random "$wall" 1.0 "$rss" "$files"
for kind in $KINDS; do
  "$MAKE" "$kind" "$SIZE_MIB" "$CARD"
  run
  ratio=$(awk -v a="$wall" -v b="$base" 'BEGIN { printf "%.1f", (b > 0 ? a / b : 0) }')
  printf '%-11s %9s %9s %9s %6s\n' "$kind" "$wall" "$ratio" "$rss" "$files"
done
rm -f "$CARD"

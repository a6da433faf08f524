#!/bin/sh
# Times snapwell-recover against Debian's foremost, scalpel and photorec on the same test
# image, read from the page cache, and prints a table: wall time, MB/s, peak memory, images
# found and how many times our rate is theirs. Also measures `cat IMAGE > /dev/null` and our
# peak memory on a 64 MiB image of the same kind.
#
#   bench/compare.sh            # 2 GiB image, median of 3 runs per tool
#   RUNS=1 SIZE_MIB=512 bench/compare.sh
#
# The image (pseudo-random filler with the sample card's photos laid in every 10 MiB) and
# the tools' output go to $SNW_BENCH_DIR (default /tmp/snapwell-bench).
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${SNW_BUILD_DIR:-$ROOT/build}
WORK=${SNW_BENCH_DIR:-/tmp/snapwell-bench}
RUNS=${RUNS:-3}
SIZE_MIB=${SIZE_MIB:-2048}
SMALL_MIB=64

# The other carvers and GNU time.
"$ROOT/scripts/setup.sh" foremost scalpel testdisk time
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target snapwell-recover sample_card snw_make_test_image >/dev/null
RECOVER=$BUILD/cli/snapwell-recover
ORIG=$BUILD/sample/originals

mkdir -p "$WORK"
photos=""
while read -r name fate kind; do
  [ "$kind" = whole ] && photos="$photos $ORIG/$name"
done <"$ORIG/card.list"
make_image() {  # SIZE_MIB PATH [SHIFT]
  if [ ! -f "$2" ] || [ "$(stat -c %s "$2")" != "$(($1 * 1048576))" ] || [ ! -f "$2.list" ]; then
    # shellcheck disable=SC2086
    "$BUILD/tools/snw_make_test_image" --shift "${3:-0}" "$2" "$1" 10 $photos >/dev/null
  fi
}
IMAGE=$WORK/test-$SIZE_MIB.img
SMALL=$WORK/test-$SMALL_MIB.img
make_image "$SIZE_MIB" "$IMAGE"
make_image "$SMALL_MIB" "$SMALL"
# The same kind of image with every photo 65 bytes past a sector start.
SHIFTED=$WORK/test-shifted-256.img
make_image 256 "$SHIFTED" 65
placed=$(wc -l <"$IMAGE.list")
bytes=$(stat -c %s "$IMAGE")

printf 'tif\ty\t20000000\t\\x49\\x49\\x2a\\x00\ntif\ty\t20000000\t\\x4D\\x4D\\x00\\x2A\n' >"$WORK/foremost.conf"
printf 'jpg\ty\t5242880\t\\xff\\xd8\\xff???Exif\t\\xff\\xd9\tREVERSE\njpg\ty\t5242880\t\\xff\\xd8\\xff???JFIF\t\\xff\\xd9\tREVERSE\ntif\ty\t20000000\t\\x49\\x49\\x2a\\x00\ntif\ty\t20000000\t\\x4D\\x4D\\x00\\x2A\n' >"$WORK/scalpel.conf"

# run_tool NAME IMAGE: one run into a fresh folder; sets wall (s), rss (KiB), found.
run_tool() {
  out=$WORK/out-$1
  rm -rf "$out"
  cat "$2" >/dev/null
  case $1 in
    snapwell) /usr/bin/time -v -o "$WORK/time.txt" "$RECOVER" -q "$2" "$out" ;;
    cat) /usr/bin/time -v -o "$WORK/time.txt" sh -c 'cat "$1" >/dev/null' sh "$2"; mkdir -p "$out" ;;
    foremost) /usr/bin/time -v -o "$WORK/time.txt" foremost -Q -t jpg -c "$WORK/foremost.conf" -o "$out" -i "$2" >/dev/null 2>&1 ;;
    scalpel) /usr/bin/time -v -o "$WORK/time.txt" scalpel -c "$WORK/scalpel.conf" -o "$out" "$2" >/dev/null 2>&1 ;;
    photorec)
      mkdir "$out"
      (cd "$out" && /usr/bin/time -v -o "$WORK/time.txt" photorec /log /d "$out/recup_dir" /cmd "$2" \
        partition_none,options,paranoid,keep_corrupted_file_no,fileopt,everything,disable,jpg,enable,tif,enable,wholespace,search \
        >/dev/null 2>&1) ;;
  esac
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s }' "$WORK/time.txt")
  rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$WORK/time.txt")
  found=$(find "$out" -type f \( -iname '*.jpg' -o -iname '*.tif' \) | wc -l)
}

median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# measure NAME IMAGE: median wall time, peak memory and count of RUNS runs.
measure() {
  walls="" rsss="" counts=""
  i=0
  while [ $i -lt "$RUNS" ]; do
    run_tool "$1" "$2"
    walls="$walls $wall" rsss="$rsss $rss" counts="$counts $found"
    i=$((i + 1))
  done
  m_wall=$(echo "$walls" | median)
  m_rss=$(echo "$rsss" | median)
  m_found=$(echo "$counts" | median)
}

echo "Image: $IMAGE ($bytes bytes, $placed photos placed), median of $RUNS runs, from the page cache"
echo
measure snapwell "$IMAGE"
our_wall=$m_wall
large_rss=$m_rss
rows=""
for tool in snapwell cat foremost scalpel photorec; do
  if [ "$tool" = snapwell ]; then
    w=$our_wall r=$large_rss f=$m_found
  else
    measure "$tool" "$IMAGE"
    w=$m_wall r=$m_rss f=$m_found
  fi
  [ "$tool" = cat ] && f="-"
  rows="$rows$(awk -v t="$tool" -v w="$w" -v r="$r" -v f="$f" -v b="$bytes" -v o="$our_wall" 'BEGIN {
    rate = b / 1e6 / w; ours = b / 1e6 / o
    printf "| %s | %.2f | %.0f | %.1f | %s | %.2f |", t, w, rate, r / 1024, f, ours / rate }')
"
done
echo "| tool | wall s | MB/s | peak MiB | images found | our rate / its rate |"
echo "|---|---|---|---|---|---|"
printf '%s' "$rows"
echo
measure snapwell "$SMALL"
small_rss=$m_rss
printf '\nImages found on %s (%s photos, each 65 bytes past a sector start):' "$SHIFTED" "$(wc -l <"$SHIFTED.list")"
for tool in snapwell foremost scalpel photorec; do
  run_tool "$tool" "$SHIFTED"
  printf ' %s %s' "$tool" "$found"
done
echo
echo "snapwell-recover peak memory (median): $(awk -v r="$small_rss" 'BEGIN { printf "%.1f", r / 1024 }') MiB on $SMALL_MIB MiB," \
  "$(awk -v r="$large_rss" 'BEGIN { printf "%.1f", r / 1024 }') MiB on $SIZE_MIB MiB"

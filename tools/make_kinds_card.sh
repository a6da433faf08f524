#!/bin/sh
# Builds a test card with at least five files of every kind the run recovers, made by
# Debian's encoders (ffmpeg, heif-enc, avifenc, cwebp, tiffcp) and by our structure-level
# RAW writers (snw_make_raw, snw_make_old_raw), laid at sector starts between random filler,
# some back to back, with a video cut short and overwritten by the photos after it. Then,
# with CHECK, runs snapwell-recover over it and prints for each kind how many came back byte
# for byte, and any file written that was not placed.
#
# Usage: tools/make_kinds_card.sh WORKDIR [BUILD_DIR]
#   WORKDIR/card.img, WORKDIR/card.img.list; with CHECK=1 also WORKDIR/out and the table,
#   and exit status 1 when a file did not come back whole or an extra one was written.
#   SNW_TEST=1 (the test): installs and builds nothing, and exits 77 without the encoders.
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=$1
BUILD=${2:-${SNW_BUILD_DIR:-$ROOT/build}}
[ -n "$WORK" ] || { echo "usage: make_kinds_card.sh WORKDIR [BUILD_DIR]" >&2; exit 2; }
# The encoders.
if [ -n "$SNW_TEST" ]; then
  for t in ffmpeg heif-enc avifenc cwebp tiffcp; do command -v $t >/dev/null || exit 77; done
else
  "$ROOT/scripts/setup.sh" ffmpeg libheif-examples libavif-bin webp libtiff-tools
fi
SRC=$WORK/files
rm -rf "$SRC"
mkdir -p "$SRC"
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }
i=0
while [ $i -lt 5 ]; do
  w=$((96 + 40 * i)); h=$((64 + 24 * i))
  pat="testsrc2=size=${w}x${h}:rate=10"
  ff -f lavfi -i "$pat" -frames:v 1 -q:v $((2 + i)) "$SRC/jpeg$i.jpg"
  ff -f lavfi -i "$pat" -frames:v 1 "$SRC/png$i.png"
  ff -f lavfi -i "$pat" -frames:v 1 -pix_fmt rgb24 -compression_algo "$(echo raw lzw deflate packbits raw | cut -d' ' -f$((i + 1)))" "$SRC/tiff$i.tif"
  ff -f lavfi -i "$pat" -frames:v $((3 + i)) "$SRC/gif$i.gif"
  cwebp -quiet -q $((50 + 10 * i)) "$SRC/png$i.png" -o "$SRC/webp$i.webp"
  heif-enc -q 50 "$SRC/png$i.png" -o "$SRC/heic$i.heic" >/dev/null
  avifenc -s 8 --min 20 --max 40 "$SRC/png$i.png" "$SRC/avif$i.avif" >/dev/null
  # Video: moov last, moov first, fragmented, QuickTime, 3GP.
  ff -f lavfi -i "$pat" -t 1 -c:v libx264 -pix_fmt yuv420p "$SRC/mp4-$i.mp4"
  ff -f lavfi -i "$pat" -t 1 -c:v libx264 -pix_fmt yuv420p -movflags +faststart "$SRC/faststart$i.mp4"
  ff -f lavfi -i "$pat" -t 1 -c:v libx264 -pix_fmt yuv420p -movflags frag_keyframe+empty_moov "$SRC/frag$i.mp4"
  ff -f lavfi -i "$pat" -t 1 -c:v libx264 -pix_fmt yuv420p -f mov "$SRC/mov$i.mov"
  ff -f lavfi -i "testsrc2=size=176x144:rate=10" -t 1 -c:v h263 -f 3gp "$SRC/3gp$i.3gp"
  # AVI: Motion-JPEG (each frame a JPEG inside the file) and H.264.
  ff -f lavfi -i "$pat" -t 1 -c:v mjpeg -q:v $((3 + i)) "$SRC/mjpeg$i.avi"
  ff -f lavfi -i "$pat" -t 1 -c:v libx264 -pix_fmt yuv420p "$SRC/h264-$i.avi"
  # MPEG program streams (MPEG-1 and DVD-style MPEG-2 with sound) and 192-byte transport
  # streams (H.264 with AC-3, as AVCHD writes them).
  if [ $i -lt 3 ]; then
    ff -f lavfi -i "$pat" -t 1 -r 25 -c:v mpeg1video -f mpeg "$SRC/mpeg1-$i.mpg"
    ff -f lavfi -i "testsrc2=size=352x288:rate=25" -f lavfi -i sine -t 1 -target pal-dvd "$SRC/dvd$i.mpg"
  fi
  ff -f lavfi -i "$pat" -f lavfi -i sine -t 1 -c:v libx264 -pix_fmt yuv420p -c:a ac3 -f mpegts -mpegts_m2ts_mode 1 "$SRC/avchd$i.mts"
  i=$((i + 1))
done
# Multi-page and tiled TIFFs from libtiff: pages of the TIFFs above, tiled, and compressed.
tiffcp "$SRC/tiff0.tif" "$SRC/tiff1.tif" "$SRC/tiff2.tif" "$SRC/multi0.tif"
tiffcp -t -w 32 -l 32 "$SRC/tiff3.tif" "$SRC/tiled0.tif"
tiffcp -t -w 16 -l 16 -c lzw "$SRC/tiff4.tif" "$SRC/tiff0.tif" "$SRC/tiledmulti0.tif"
tiffcp -s -r 7 -c packbits "$SRC/tiff2.tif" "$SRC/tiff4.tif" "$SRC/strips0.tif"
tiffcp -t -w 64 -l 16 -B "$SRC/tiff1.tif" "$SRC/tiledbe0.tif"
# An animated PNG.
ff -f lavfi -i "testsrc2=size=64x48:rate=5" -frames:v 4 -plays 0 -f apng "$SRC/apng.png"
# The video that is cut short.
ff -f lavfi -i "testsrc2=size=320x240:rate=25" -t 3 -c:v libx264 -pix_fmt yuv420p -movflags +faststart "$SRC/cut.mp4"
[ -n "$SNW_TEST" ] || cmake --build "$BUILD" --target snw_make_raw snw_make_old_raw snw_make_kinds_card snapwell-recover >/dev/null
"$BUILD/tools/snw_make_raw" "$SRC" 5
"$BUILD/tools/snw_make_old_raw" "$SRC" 5
# Every kind in turn, so that kinds follow each other; the cut video before a JPEG.
files=$(cd "$SRC" && ls | grep -v '^cut' | awk -F. '{ print NR % 7, $0 }' | sort -s -n -k1,1 | cut -d' ' -f2- | sed "s|^|$SRC/|")
# shellcheck disable=SC2086
"$BUILD/tools/snw_make_kinds_card" "$WORK/card.img" 15 $files "cut:$SRC/cut.mp4" "$SRC/jpeg0.jpg" "$SRC/png1.png"
[ -n "$CHECK" ] || exit 0

OUT=$WORK/out
rm -rf "$OUT"
"$BUILD/cli/snapwell-recover" -q "$WORK/card.img" "$OUT"
# What each placed file should come back as, by its hash; then the hashes of what came back.
: >"$WORK/want"
while read -r off len ext path; do
  h=$(tail -c +$((off + 1)) "$WORK/card.img" | head -c "$len" | sha256sum | cut -c1-64)
  echo "$h $ext $(basename "$path")" >>"$WORK/want"
done <"$WORK/card.img.list"
(cd "$OUT" && sha256sum -- img*) | awk '{ print $1, $2 }' >"$WORK/got"
printf '%-6s %6s %6s\n' kind placed whole
awk '
  FNR == NR { want[$1] = $2; placed[$2]++; name[$1] = $3; next }
  { if ($1 in want) { whole[want[$1]]++; seen[$1] = 1 } else { extra++; print "extra file: " $2 > "/dev/stderr" } }
  END {
    for (k in placed) printf "%-6s %6d %6d\n", k, placed[k], whole[k]
    for (h in want) if (!(h in seen)) print "not back whole: " name[h] > "/dev/stderr"
    printf "extra files: %d\n", extra
  }' "$WORK/want" "$WORK/got" | sort
# Every placed file back whole, nothing else.
[ "$(cut -d' ' -f1 "$WORK/want" | sort)" = "$(cut -d' ' -f1 "$WORK/got" | sort)" ]

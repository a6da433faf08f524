#!/bin/sh
# Installs what is needed, builds the command-line tool and the sample card, recovers the
# card's photos into a folder (./recovered unless one is given) and lists what came back,
# each file with the original photo it matches byte for byte.
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${SNW_BUILD_DIR:-$ROOT/build}
OUT=${1:-./recovered}
"$ROOT/scripts/setup.sh"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target snapwell-recover sample_card
CARD=$BUILD/sample/sample_card.img
ORIG=$BUILD/sample/originals
if [ -d "$OUT" ] && [ -n "$(ls -A "$OUT" 2>/dev/null)" ]; then
  echo "note: $OUT is not empty; new files are numbered after the ones there"
fi
echo "Recovering $CARD into $OUT"
status=0
"$BUILD/cli/snapwell-recover" "$CARD" "$OUT" || status=$?
echo
echo "What came back:"
for f in "$OUT"/*; do
  [ -f "$f" ] || continue
  sum=$(sha256sum "$f" | cut -d' ' -f1)
  note=$(grep "^$sum " "$ORIG/SHA256SUMS" | awk '{print "= " $2 ", byte for byte"}')
  if [ -z "$note" ]; then
    # A photo whose end was overwritten comes back as its start.
    while read -r name fate kind; do
      if [ "$kind" = prefix ] && cmp -s -n "$(wc -c <"$ORIG/$name")" "$f" "$ORIG/$name"; then
        note="starts with all of $name (its end was overwritten on the card)"
      fi
    done <"$ORIG/card.list"
  fi
  printf '  %-10s %7s bytes  %s\n' "$(basename "$f")" "$(wc -c <"$f")" "$note"
done
exit $status

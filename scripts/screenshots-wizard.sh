#!/bin/sh
# Drives the recovery wizard under Xvfb over a made-up card and saves a screenshot of every
# page as docs/wizard-*.png, and the Working and Finish pages at scale 2. Installs what it
# needs (Xvfb, a font, an icon theme).
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${SNW_BUILD_DIR:-$ROOT/build}
OUT=${1:-$ROOT/docs}

"$ROOT/scripts/setup.sh" adwaita-icon-theme

[ -f "$BUILD/CMakeCache.txt" ] || cmake -S "$ROOT" -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" --target snw_wizard_screenshots

"$ROOT/scripts/with-display.sh" "$BUILD/tests/snw_wizard_screenshots" "$OUT"
# The Working and Finish pages once more at twice the scale (wizard-x2-*.png).
QT_SCALE_FACTOR=2 "$ROOT/scripts/with-display.sh" "$BUILD/tests/snw_wizard_screenshots" "$OUT" --scale2

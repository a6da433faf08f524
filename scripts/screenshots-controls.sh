#!/bin/sh
# Takes screenshots of the drive picker, the folder tree and the file list under Xvfb and
# saves them as docs/controls-*.png. Installs what it needs (Xvfb, a font, an icon theme).
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${SNW_BUILD_DIR:-$ROOT/build}
OUT=${1:-$ROOT/docs}

"$ROOT/scripts/setup.sh" adwaita-icon-theme

[ -f "$BUILD/CMakeCache.txt" ] || cmake -S "$ROOT" -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" --target snw_controls_demo

"$ROOT/scripts/with-display.sh" "$BUILD/tests/snw_controls_demo" "$OUT"

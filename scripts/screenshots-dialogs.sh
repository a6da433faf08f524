#!/bin/sh
# Takes screenshots of the message dialog under Xvfb and
# saves them as docs/dialog-*.png. Installs what it needs (Xvfb, a font).
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${SNW_BUILD_DIR:-$ROOT/build}
OUT=${1:-$ROOT/docs}

"$ROOT/scripts/setup.sh"

[ -f "$BUILD/CMakeCache.txt" ] || cmake -S "$ROOT" -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" --target snw_dialog_demo

"$ROOT/scripts/with-display.sh" "$BUILD/tests/snw_dialog_demo" "$OUT"

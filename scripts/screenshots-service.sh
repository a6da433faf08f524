#!/bin/sh
# Pictures of the Drive page's messages for each answer of the disk service (a double of it
# on a private bus) under Xvfb, as docs/wizard-2-drive-<answer>.png.
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${SNW_BUILD_DIR:-$ROOT/build}
OUT=${1:-$ROOT/docs}

"$ROOT/scripts/setup.sh" adwaita-icon-theme

[ -f "$BUILD/CMakeCache.txt" ] || cmake -S "$ROOT" -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" --target snw_wizard_service_screenshots

"$ROOT/scripts/with-display.sh" "$BUILD/tests/snw_wizard_service_screenshots" "$OUT"

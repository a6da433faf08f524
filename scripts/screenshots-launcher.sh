#!/bin/sh
# Starts snapwell under Xvfb and saves what its launcher shows as docs/launcher-*.png: the
# cover (pointer on the bar's "Recover Photos"), the cover while the pointer is over its
# business box, with the keyboard's focus frame on a command, and the programs page.
# Installs what it needs (Xvfb, a font, xdotool to move the pointer and click).
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)

if [ "$1" = "--inside" ]; then
  # Runs on the Xvfb display: $2 build folder, $3 output folder.
  BUILD=$2
  OUT=$3
  "$BUILD/wizard/snapwell" &
  PID=$!
  trap 'kill $PID 2>/dev/null || true' EXIT
  WID=$(timeout 20 xdotool search --sync --onlyvisible --name '^Kelvane Snapwell$' | head -n 1)
  [ -n "$WID" ] || { echo "screenshots: the launcher did not appear" >&2; exit 1; }
  eval "$(xdotool getwindowgeometry --shell "$WID")"
  grab() {
    sleep 0.7
    "$BUILD/tools/snw_screen_grab" "$OUT/$1" "$X" "$Y" "$WIDTH" "$HEIGHT"
  }
  # The cover, with the pointer on "Recover Photos" so the bar shows its highlighted look.
  xdotool mousemove $((X + 140)) $((Y + 12))
  grab launcher-cover.png
  xdotool mousemove $((X + 500)) $((Y + 24 + 335))
  grab launcher-cover-hover.png
  # The keyboard: Tab moves the focus frame onto the bar's next command.
  xdotool mousemove $((X + 300)) $((Y + HEIGHT + 40))
  xdotool windowfocus --sync "$WID" 2>/dev/null || true
  xdotool key Tab
  grab launcher-keyboard.png
  xdotool mousemove $((X + 320)) $((Y + 12)) click 1
  xdotool mousemove $((X + 300)) $((Y + HEIGHT + 40))
  grab launcher-programs.png
  exit 0
fi

BUILD=${SNW_BUILD_DIR:-$ROOT/build}
OUT=${1:-$ROOT/docs}
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)

"$ROOT/scripts/setup.sh" xdotool

[ -f "$BUILD/CMakeCache.txt" ] || cmake -S "$ROOT" -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" --target snapwell snw_screen_grab

"$ROOT/scripts/with-display.sh" sh "$0" --inside "$BUILD" "$OUT"

#!/bin/sh
# Takes screenshots of the message dialog under Xvfb and
# saves them as docs/dialog-*.png. Installs what it needs (Xvfb, a font).
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${SNW_BUILD_DIR:-$ROOT/build}
OUT=${1:-$ROOT/docs}

missing=""
for p in xvfb xauth fonts-dejavu-core; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi

[ -f "$BUILD/CMakeCache.txt" ] || cmake -S "$ROOT" -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" --target snw_dialog_demo

XDG_RUNTIME_DIR=$(mktemp -d)
chmod 700 "$XDG_RUNTIME_DIR"
export XDG_RUNTIME_DIR
unset QT_QPA_PLATFORM
xvfb-run -a -s "-screen 0 1024x768x24" "$BUILD/tests/snw_dialog_demo" "$OUT"
rm -rf "$XDG_RUNTIME_DIR"

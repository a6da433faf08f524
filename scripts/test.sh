#!/bin/sh
# Installs what is needed, builds and runs every test.
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${SNW_BUILD_DIR:-$ROOT/build}
"$ROOT/scripts/build.sh"
XDG_RUNTIME_DIR=$(mktemp -d)
chmod 700 "$XDG_RUNTIME_DIR"
export XDG_RUNTIME_DIR
ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)"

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
[ "${SNW_PACKAGE_TEST:-1}" = 0 ] || "$ROOT/scripts/package-test.sh"  # build, install, use and purge the .deb

# Hardening, each in a build folder of its own beside the first: the whole suite under
# AddressSanitizer and UndefinedBehaviorSanitizer with the GUI tests under valgrind, then a
# short fixed run of every fuzz target. SNW_HARDENING=0 stops after the plain suite.
[ "${SNW_HARDENING:-1}" = 0 ] && exit 0
SNW_BUILD_DIR="$BUILD" SNW_ASAN_BUILD_DIR="${SNW_ASAN_BUILD_DIR:-$BUILD-asan}" "$ROOT/scripts/sanitize.sh" --valgrind
SNW_FUZZ_BUILD_DIR="${SNW_FUZZ_BUILD_DIR:-$BUILD-fuzz}" "$ROOT/scripts/fuzz.sh"

#!/bin/sh
# The whole test suite once more, built with AddressSanitizer and UndefinedBehaviorSanitizer
# in a build folder of its own; then, with "--valgrind" (or SNW_VALGRIND=1), the GUI tests of
# the plain build under valgrind's memcheck.
#   SNW_ASAN_BUILD_DIR  sanitized build folder (default build-asan beside build/)
#   SNW_BUILD_DIR       the plain build whose GUI tests valgrind runs (default build/)
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
ASAN_BUILD=${SNW_ASAN_BUILD_DIR:-$ROOT/build-asan}
BUILD=${SNW_BUILD_DIR:-$ROOT/build}
VALGRIND=${SNW_VALGRIND:-0}
[ "$1" = "--valgrind" ] && VALGRIND=1

if [ -z "$XDG_RUNTIME_DIR" ] || [ ! -d "$XDG_RUNTIME_DIR" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d)
  chmod 700 "$XDG_RUNTIME_DIR"
  export XDG_RUNTIME_DIR
fi

# -O1 and line tables only: a third quicker to build than -O2 -g, and still every line in the
# sanitizers' reports.
cmake -S "$ROOT" -B "$ASAN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSNW_SANITIZE=ON \
  -DSNW_BUILD_BENCH=OFF -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" >/dev/null
# Only the tests and what they run (a test built by the project is the target of its name;
# script tests such as the man page checks and the card of every kind have none and run the
# two programs and the card makers), not the demos.
ctest --test-dir "$ASAN_BUILD" -N | sed -n 's/^ *Test *#[0-9]*: //p' | sort >"$ASAN_BUILD/test-names.txt"
ninja -C "$ASAN_BUILD" -t targets all | sed -n 's/: .*//p' | sort -u >"$ASAN_BUILD/target-names.txt"
# shellcheck disable=SC2046
cmake --build "$ASAN_BUILD" -j"$(nproc)" --target snapwell-recover snapwell \
  $(grep '^snw_make_' "$ASAN_BUILD/target-names.txt") \
  $(comm -12 "$ASAN_BUILD/test-names.txt" "$ASAN_BUILD/target-names.txt")
# Fault libraries that tests preload come before the sanitizer's runtime: its order check is off.
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:verify_asan_link_order=0} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$ROOT/scripts/lsan.supp} \
  ctest --test-dir "$ASAN_BUILD" --output-on-failure -j"$(nproc)"

[ "$VALGRIND" = 1 ] || exit 0
command -v valgrind >/dev/null || { echo "sanitize: valgrind is not installed" >&2; exit 1; }
# ctest's memory check reads its settings from DartConfiguration.tcl; the project does not
# include CTest, so the file is written here, with the suppressions for Qt's own caches.
cat >"$BUILD/DartConfiguration.tcl" <<EOF
MemoryCheckCommand: $(command -v valgrind)
MemoryCheckCommandOptions: --tool=memcheck --error-exitcode=99 --leak-check=no --track-origins=no --num-callers=30 --suppressions=$ROOT/scripts/valgrind.supp
EOF
# Code that the regular-expression engine compiles at run time is opaque to memcheck.
QT_ENABLE_REGEXP_JIT=0 ctest --test-dir "$BUILD" -T memcheck -R '^test_(supportgui|controls|skin|wizard)_' --output-on-failure \
  -j"$(nproc)" --timeout 900

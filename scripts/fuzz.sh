#!/bin/sh
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer),
# has each write its seeds, runs each for a fixed time, a few at a time, and fails on any
# finding. Corpora grow between runs in the build folder; findings land in its findings/.
#   SNW_FUZZ_BUILD_DIR  build folder (default build-fuzz beside build/)
#   SNW_FUZZ_SECONDS    seconds per target (default 50)
#   SNW_FUZZ_JOBS       targets run at once (default 4)
#   SNW_FUZZ_TARGETS    names to run (default: every fuzz/<name>_fuzz.cpp)
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${SNW_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}
SECS=${SNW_FUZZ_SECONDS:-50}
JOBS=${SNW_FUZZ_JOBS:-4}
TARGETS=${SNW_FUZZ_TARGETS:-$(for f in "$ROOT"/fuzz/*_fuzz.cpp; do basename "$f" _fuzz.cpp; done)}

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DSNW_BUILD_FUZZERS=ON -DSNW_BUILD_TESTS=OFF -DSNW_BUILD_BENCH=OFF >/dev/null
# shellcheck disable=SC2046
cmake --build "$BUILD" -j"$(nproc)" --target $(for t in $TARGETS; do printf 'fuzz_%s ' "$t"; done)

RUN=$BUILD/fuzz-run
rm -rf "$RUN"
mkdir -p "$RUN/logs" "$RUN/tmp" "$BUILD/corpus" "$BUILD/seeds" "$BUILD/findings"
XDG_RUNTIME_DIR=$RUN/xdg
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export XDG_RUNTIME_DIR QT_QPA_PLATFORM=offscreen TMPDIR="$RUN/tmp"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$ROOT/scripts/lsan.supp}

run_one() {
  t=$1
  rm -rf "$BUILD/seeds/$t"
  SNW_FUZZ_SEEDS=$BUILD/seeds/$t "$BUILD/fuzz/fuzz_$t" >"$RUN/logs/$t.seeds" 2>&1 || { echo 99 >"$RUN/logs/$t.rc"; return; }
  mkdir -p "$BUILD/corpus/$t"
  rc=0
  "$BUILD/fuzz/fuzz_$t" -max_total_time="$SECS" -timeout=30 -rss_limit_mb=3072 -max_len=16384 \
    -print_final_stats=1 -artifact_prefix="$BUILD/findings/$t-" \
    "$BUILD/corpus/$t" "$BUILD/seeds/$t" >"$RUN/logs/$t.log" 2>&1 || rc=$?
  echo "$rc" >"$RUN/logs/$t.rc"
}

start=$(date +%s)
running=0
for t in $TARGETS; do
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$JOBS" ]; then
    wait
    running=0
  fi
done
wait
rm -rf "$RUN/tmp"

failed=0
printf '%-14s %12s %10s  %s\n' TARGET EXECUTIONS PER_SEC RESULT | tee "$RUN/summary.txt"
for t in $TARGETS; do
  rc=$(cat "$RUN/logs/$t.rc" 2>/dev/null || echo 98)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$RUN/logs/$t.log" 2>/dev/null | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$RUN/logs/$t.log" 2>/dev/null | tail -n 1)
  if [ "$rc" = 0 ]; then result=ok; else result="FINDING (exit $rc)"; failed=1; fi
  printf '%-14s %12s %10s  %s\n' "$t" "${execs:-?}" "${rate:-?}" "$result" | tee -a "$RUN/summary.txt"
done
echo "fuzz: $(($(date +%s) - start)) s of fuzzing, $SECS s per target, $JOBS at once" | tee -a "$RUN/summary.txt"
if [ "$failed" != 0 ]; then
  for t in $TARGETS; do
    [ "$(cat "$RUN/logs/$t.rc")" = 0 ] && continue
    echo "---- fuzz_$t ----"
    tail -n 60 "$RUN/logs/$t.log" 2>/dev/null || cat "$RUN/logs/$t.seeds"
  done
  echo "fuzz: findings are in $BUILD/findings/; replay one with $BUILD/fuzz/fuzz_<name> <file>" >&2
  exit 1
fi

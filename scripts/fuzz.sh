#!/bin/sh
# The libFuzzer targets, built with clang (AddressSanitizer and UndefinedBehaviorSanitizer).
#
#   scripts/fuzz.sh                 the CI step. For each target: replay every input under
#                                   fuzz/regressions/<target>/ and the target's seeds, then
#                                   fuzz from those inputs alone (a fresh corpus each time) with
#                                   a fixed seed and a fixed number of executions. One commit
#                                   therefore always gives the same executions, coverage and
#                                   result; it fails on any finding.
#   scripts/fuzz.sh --twice         the CI step twice; fails unless both give the same
#                                   executions, coverage, corpus and result for every target.
#   scripts/fuzz.sh --explore SECS  exploration for a developer: SECS seconds per target, a
#                                   random seed, a corpus that grows from run to run in
#                                   <build>/corpus/<target>; findings land in <build>/findings/.
#                                   Each finding becomes a small input under fuzz/regressions/.
#
# A target joins by its files alone, with no change here:
#   fuzz/<name>_fuzz.cpp         the target fuzz_<name> ("gui" in the name: it links Qt);
#                                a line "// CI fuzz step: -runs=N" in it sets its executions
#                                in the CI step (default 100000; aim at 20 to 30 s here)
#   SNW_FUZZ_SEEDS=DIR fuzz_<name>  writes the target's own seeds into DIR (fuzz_util.h)
#   fuzz/seeds/<name>/*          committed seed files, if the target has any
#   fuzz/regressions/<name>/*    small inputs of past findings, replayed first on every run
#
#   SNW_FUZZ_BUILD_DIR  build folder (default build-fuzz beside build/)
#   SNW_FUZZ_TARGETS    names to run (default: every fuzz/<name>_fuzz.cpp)
#   SNW_FUZZ_JOBS       targets run at once (default: the number of processors)
#   SNW_FUZZ_SEED       libFuzzer seed of the CI step (default 1)
#   SNW_FUZZ_SCALE      percent of each target's executions in the CI step (default 100)
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${SNW_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}
JOBS=${SNW_FUZZ_JOBS:-$(nproc)}
SEED=${SNW_FUZZ_SEED:-1}
SCALE=${SNW_FUZZ_SCALE:-100}
ALL=$(for f in "$ROOT"/fuzz/*_fuzz.cpp; do basename "$f" _fuzz.cpp; done)
# Longest first, so that the last target to start is a short one.
TARGETS=${SNW_FUZZ_TARGETS:-$(for t in search recovery forms_gui richtext_gui extent images_gui; do
  echo "$ALL" | grep -qx "$t" && echo "$t"; done; echo "$ALL" | grep -vx 'search\|recovery\|forms_gui\|richtext_gui\|extent\|images_gui')}
RUN=$BUILD/fuzz-run
[ "$1" = --explore ] || [ "$FUZZ_MODE" = explore ] && RUN=$BUILD/explore-run
OPTS="-timeout=30 -rss_limit_mb=3072 -max_len=16384 -print_final_stats=1"

# Executions of a target in the CI step, from its "// CI fuzz step: -runs=N" line.
runs_of() {
  n=$(sed -n 's|^// CI fuzz step: -runs=\([0-9][0-9]*\).*|\1|p' "$ROOT/fuzz/$1_fuzz.cpp" | head -n 1)
  echo $((${n:-100000} * SCALE / 100))
}

# One target in the mode exported by the caller (run by xargs, a few at a time).
if [ "$1" = "--one" ]; then
  t=$2
  bin=$BUILD/fuzz/fuzz_$t
  log=$RUN/logs/$t
  rm -rf "$RUN/seeds/$t" "$RUN/corpus/$t"
  mkdir -p "$RUN/corpus/$t" "$RUN/seeds/$t"
  t0=$(date +%s)
  trap 'echo $(($(date +%s) - t0)) >"$log.secs"' EXIT
  # -runs=0: a target that writes no seeds of its own starts and stops at once.
  if ! SNW_FUZZ_SEEDS=$RUN/seeds/$t "$bin" -runs=0 >"$log.seeds" 2>&1; then
    echo "seeds not written" >"$log.result"
    exit 0
  fi
  if [ "$FUZZ_MODE" = explore ]; then
    mkdir -p "$BUILD/corpus/$t"
    set -- "$BUILD/corpus/$t" "$RUN/seeds/$t"
    for d in "$ROOT/fuzz/seeds/$t" "$ROOT/fuzz/regressions/$t"; do
      if [ -d "$d" ]; then set -- "$@" "$d"; fi
    done
    rc=0
    "$bin" $OPTS -max_total_time="$FUZZ_SECS" -artifact_prefix="$BUILD/findings/$t-" "$@" >"$log.log" 2>&1 || rc=$?
    if [ "$rc" = 0 ]; then echo ok >"$log.result"; else echo "FINDING (exit $rc)" >"$log.result"; fi
    exit 0
  fi
  # The committed inputs first, one run each, in a fixed order.
  find "$ROOT/fuzz/regressions/$t" "$ROOT/fuzz/seeds/$t" "$RUN/seeds/$t" -type f 2>/dev/null | LC_ALL=C sort >"$log.inputs"
  set --
  if [ -s "$log.inputs" ]; then
    paste -s -d, "$log.inputs" >"$log.list"
    set -- -seed_inputs=@"$log.list"
    rc=0
    # shellcheck disable=SC2046
    "$bin" $OPTS -artifact_prefix="$BUILD/findings/$t-replay-" $(cat "$log.inputs") >"$log.replay" 2>&1 || rc=$?
    if [ "$rc" != 0 ]; then
      echo "REPLAY FAILS: $(sed -n 's/^Running: //p' "$log.replay" | tail -n 1)" >"$log.result"
      exit 0
    fi
  fi
  # Then fuzzing from those inputs alone. The inputs are given as a list, not as folders, so
  # their order does not depend on how the file system lists a folder; the corpus folder
  # starts empty and is not reloaded, so nothing but the seed decides what is tried.
  rc=0
  $NORANDOM "$bin" $OPTS -seed="$SEED" -runs="$(runs_of "$t")" -reload=0 -artifact_prefix="$BUILD/findings/$t-" \
    "$@" "$RUN/corpus/$t" >"$log.log" 2>&1 || rc=$?
  if [ "$rc" = 0 ]; then echo ok >"$log.result"; else echo "FINDING (exit $rc)" >"$log.result"; fi
  exit 0
fi

MODE=ci
case $1 in
  --explore)
    MODE=explore
    SECS=$2
    case $SECS in '' | *[!0-9]*) echo "usage: $0 [--twice | --explore SECONDS]" >&2; exit 2 ;; esac ;;
  --twice) MODE=twice ;;
  '') ;;
  *) echo "usage: $0 [--twice | --explore SECONDS]" >&2; exit 2 ;;
esac

for d in "$ROOT"/fuzz/regressions/*/ "$ROOT"/fuzz/seeds/*/; do
  [ -d "$d" ] || continue
  n=$(basename "$d")
  echo "$ALL" | grep -qx "$n" || { echo "fuzz: $d has no target fuzz/${n}_fuzz.cpp" >&2; exit 2; }
done

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DSNW_BUILD_FUZZERS=ON -DSNW_BUILD_TESTS=OFF -DSNW_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" >/dev/null
# shellcheck disable=SC2046
cmake --build "$BUILD" -j"$(nproc)" --target $(for t in $TARGETS; do printf 'fuzz_%s ' "$t"; done)

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$ROOT/scripts/lsan.supp}
# Qt seeds its hashes at random unless told otherwise; the order they give must not vary.
export QT_QPA_PLATFORM=offscreen QT_HASH_SEED=0
# Addresses enter the comparisons that libFuzzer traces: with the addresses of the process
# at random, even a fixed seed tries different inputs from run to run.
NORANDOM="setarch -R"
if [ "$MODE" != explore ] && ! setarch -R true 2>/dev/null; then
  echo "fuzz: setarch -R is refused here; the runs are not repeatable" >&2
  NORANDOM=""
fi
export BUILD SEED SCALE NORANDOM

# One pass over every target; the summary goes to $RUN/summary.txt, and the figures that
# must not change between two passes of one commit to $RUN/stats.txt.
pass() {
  rm -rf "$RUN"
  mkdir -p "$RUN/logs" "$RUN/tmp" "$RUN/xdg" "$BUILD/findings"
  chmod 700 "$RUN/xdg"
  start=$(date +%s)
  FUZZ_MODE=$MODE FUZZ_SECS=$SECS XDG_RUNTIME_DIR=$RUN/xdg TMPDIR=$RUN/tmp \
    xargs -n 1 -P "$JOBS" sh "$0" --one <<EOF
$TARGETS
EOF
  rm -rf "$RUN/tmp"
  failed=0
  printf '%-13s %10s %6s %7s %12s %5s  %s\n' TARGET EXECUTIONS COV FEATURES CORPUS SECS RESULT | tee "$RUN/summary.txt"
  for t in $TARGETS; do
    log=$RUN/logs/$t
    result=$(cat "$log.result" 2>/dev/null || echo "did not run")
    [ "$result" = ok ] || failed=1
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log.log" 2>/dev/null | tail -n 1)
    done_line=$(grep -a -E '(DONE|INITED) +cov:' "$log.log" 2>/dev/null | tail -n 1)
    cov=$(echo "$done_line" | sed -n 's/.* cov: \([0-9]*\).*/\1/p')
    ft=$(echo "$done_line" | sed -n 's/.* ft: \([0-9]*\).*/\1/p')
    corp=$(echo "$done_line" | sed -n 's/.* corp: \([0-9]*\/[0-9]*[a-zA-Z]*\).*/\1/p')
    secs=$(cat "$log.secs" 2>/dev/null)
    printf '%-13s %10s %6s %7s %12s %5s  %s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" "${secs:-?}" "$result" |
      tee -a "$RUN/summary.txt"
    if [ "$MODE" != explore ]; then
      corpus=$(ls "$RUN/corpus/$t" 2>/dev/null | LC_ALL=C sort | cksum | cut -d' ' -f1)
      echo "$t execs=$execs cov=$cov ft=$ft corp=$corp corpus=$corpus result=$result" >>"$RUN/stats.txt"
    fi
  done
  if [ "$MODE" = explore ]; then
    echo "fuzz: $(($(date +%s) - start)) s, $SECS s per target, $JOBS at once" | tee -a "$RUN/summary.txt"
  else
    echo "fuzz: $(($(date +%s) - start)) s, seed $SEED, $JOBS at once" | tee -a "$RUN/summary.txt"
  fi
  [ "$failed" = 0 ] && return 0
  for t in $TARGETS; do
    [ "$(cat "$RUN/logs/$t.result" 2>/dev/null)" = ok ] && continue
    echo "---- fuzz_$t: $(cat "$RUN/logs/$t.result" 2>/dev/null) ----"
    for f in log replay seeds; do
      [ -s "$RUN/logs/$t.$f" ] && { tail -n 60 "$RUN/logs/$t.$f"; break; }
    done
  done
  echo "fuzz: findings are in $BUILD/findings/; replay one with $BUILD/fuzz/fuzz_<name> <file>" >&2
  return 1
}

case $MODE in
  ci | explore) pass ;;
  twice)
    MODE=ci
    rc1=0
    pass || rc1=$?
    mv "$RUN/stats.txt" "$BUILD/fuzz-stats-1.txt"
    rc2=0
    pass || rc2=$?
    mv "$RUN/stats.txt" "$BUILD/fuzz-stats-2.txt"
    if ! diff "$BUILD/fuzz-stats-1.txt" "$BUILD/fuzz-stats-2.txt"; then
      echo "fuzz: the two passes differ (above: first pass <, second pass >)" >&2
      exit 1
    fi
    echo "fuzz: both passes gave the same executions, coverage, corpus and result for every target"
    [ "$rc1" = 0 ] && [ "$rc2" = 0 ] ;;
esac

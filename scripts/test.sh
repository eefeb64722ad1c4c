#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite:
#  1. the optimised build: the runtime, tools, examples and plug-ins as shipped, and the
#     test executables labelled "plain" (checks only an unsanitized build can make:
#     memory ceilings under an address limit, failing allocations, per-machine code
#     clones), which run here;
#  2. an optimised ASan+UBSan build (-O1, clang) of everything: every test runs in it;
#  3. a TSan build (-O1) of the threaded tests (only those test executables are built);
#  4. short fuzz runs of every parser of outside input: the fuzz targets are built in the
#     ASan+UBSan tree.
# Set LV_QUICK=1 for a developer's quick pass: every test in the optimised build, and
# no other pass.
#
# The run keeps a time budget from its start (LV_CI_BUDGET seconds, default 4800: CI
# allows 90 minutes and the budget leaves ten for setup and slack). The passes run in
# order of what they catch; a pass whose estimate would end past the budget is not
# started, the fuzz runs are shortened when time runs short, and the last lines say
# what was skipped and why. The wall time of each build and test step is printed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
run_start=$(date +%s)
budget=${LV_CI_BUDGET:-4800}
bash scripts/setup.sh
jobs=$(nproc)
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy

timings=()
skipped=()
passed=0
failed=0
cases=0

elapsed() { echo $(( $(date +%s) - run_start )); }

report() {
  echo
  echo "== wall time of each step (machine: $jobs cores)"
  for line in "${timings[@]}"; do echo "  $line"; done
  echo "  total                  $(printf '%5d' "$(elapsed)") s"
  for line in "${skipped[@]}"; do echo "test.sh: $line"; done
}

# The processor time (user and system, seconds) of every child this shell has waited for:
# a step's share tells how much of its wall time was work, which is what a machine with
# fewer cores pays in full. (times runs in this shell: in a command substitution it would
# count only the subshell's children.)
cpu_file=$(mktemp)
cpu_mark() {
  times >"$cpu_file"
  cpu_seconds=$(tail -1 "$cpu_file" | awk '{ t = 0; for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] } printf "%d", t }')
}

# timed NAME COMMAND...: runs one step and records its wall and processor time.
timed() {
  local name=$1 t0 c0 rc=0
  shift
  t0=$(date +%s)
  cpu_mark
  c0=$cpu_seconds
  "$@" || rc=$?
  cpu_mark
  timings+=("$(printf '%-22s %5d s  (processor %6d s)' "$name" $(( $(date +%s) - t0 )) $(( cpu_seconds - c0 )))")
  if [ "$rc" -ne 0 ]; then
    report
    echo "test.sh: step '$name' failed (exit $rc)"
    exit "$rc"
  fi
}

# tests DIR CTEST-ARGS...: one ctest run; its counts join the run's totals. The trees of
# this script run each test executable in one process or a few shards (LV_TEST_PROCESSES,
# tests/CMakeLists.txt): ctest counts those processes, and the test cases that passed in
# them are summed from googletest's own lines in ctest's log (a shard run again after a
# failure counts its cases again).
tests() {
  local dir=$1 log rc=0 line n
  shift
  log=$(mktemp)
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" "$@" 2>&1 | tee "$log" || rc=$?
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1 || true)
  rm -f "$log"
  if [ -n "$line" ]; then
    local bad total
    bad=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
    passed=$(( passed + total - bad ))
    failed=$(( failed + bad ))
  fi
  n=$(grep -aE '^\[  PASSED  \] [0-9]+ test' "$dir/Testing/Temporary/LastTest.log" 2>/dev/null |
      awk '{ s += $4 } END { print s + 0 }')
  cases=$(( cases + n ))
  return "$rc"
}

# Under the race checker every process runs several times slower, and with a test per
# core the video tests that follow a clock (positions after a seek, a frame shown before
# a pause) were starved past their deadlines in one run of three. A test that fails is
# run once more: its first failure stays in the log.
tsan_tests() {
  TSAN_OPTIONS="halt_on_error=1 suppressions=$root/tests/tsan.supp" tests build-tsan -L threads --repeat until-pass:2
}

# fits NAME ESTIMATE: whether a pass expected to take ESTIMATE seconds ends within the budget;
# otherwise it is recorded as skipped.
fits() {
  local now
  now=$(elapsed)
  if [ $(( now + $2 )) -le "$budget" ]; then return 0; fi
  skipped+=("SKIPPED $1: started at ${now} s it would take about $2 s more, past the budget of ${budget} s")
  return 1
}

# The sanitizer trees: optimised at -O1 with GCC's minimal debug information (what the
# reports' stacks need; full debug information doubles what the compiler writes and the
# linker reads).
sanitized_flags="-O1 -g1"
# The ASan+UBSan tree is built with clang, which also builds the fuzz targets in it from
# the same objects: the fuzz pass then needs no tree of its own (a fourth compile of the
# whole product), and clang compiles these objects about a fifth faster than GCC.
# LV_ASAN_COMPILER=gcc keeps a GCC tree and a separate clang tree for the fuzz targets.
asan_built=0
asan_tree=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DLV_FUZZ_TARGETS=ON)
[ "${LV_ASAN_COMPILER:-clang}" = "gcc" ] && asan_tree=()
tsan_flags="-O1 -g1"

echo "== optimised build"
normal_start=$(date +%s)
if [ "${LV_QUICK:-0}" = "1" ]; then
  # A developer's quick pass: every test, in the optimised build alone.
  timed "normal build" bash scripts/build.sh build
  timed "normal tests" tests build
else
  # No debug information here: nothing in this pass is debugged, and it is a sixth of
  # what the compiler spends on an optimised object.
  timed "normal build" bash scripts/build.sh build -DLV_TESTS_LABEL=plain -DLV_TEST_PROCESSES=shard \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG"
  timed "normal tests" tests build -L plain
fi
normal=$(( $(date +%s) - normal_start ))

if [ "${LV_QUICK:-0}" != "1" ]; then
  # Estimates scale with the optimised pass, measured on this machine in this run: it
  # compiles the product once; the sanitizer tree compiles it with every test and runs
  # them all, the TSan tree compiles it with the threaded tests.
  if fits "ASan+UBSan pass" $(( normal * 5 )); then
    echo "== ASan+UBSan build"
    timed "ASan+UBSan build" bash scripts/build.sh build-asan -DLV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DLV_TEST_PROCESSES=shard \
      "-DCMAKE_C_FLAGS_DEBUG=$sanitized_flags" "-DCMAKE_CXX_FLAGS_DEBUG=$sanitized_flags" "${asan_tree[@]}"
    export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
    [ -f tests/lsan.supp ] && export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
    timed "ASan+UBSan tests" tests build-asan -LE fuzz
    unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS
    asan_built=1
  fi

  if fits "TSan pass" $(( normal * 2 )); then
    echo "== TSan build"
    timed "TSan build" bash scripts/build.sh build-tsan -DLV_TSAN=ON -DCMAKE_BUILD_TYPE=Debug -DLV_TESTS_LABEL=threads -DLV_TEST_PROCESSES=shard \
      "-DCMAKE_C_FLAGS_DEBUG=$tsan_flags" "-DCMAKE_CXX_FLAGS_DEBUG=$tsan_flags"
    timed "TSan tests" tsan_tests
  fi

  fuzz_tree=build-fuzz
  fuzz_estimate=$(( normal / 2 + 120 ))
  if [ "$asan_built" = 1 ] && [ ${#asan_tree[@]} -gt 0 ]; then
    fuzz_tree=build-asan
    fuzz_estimate=120
  fi
  if ls tests/fuzz/*.cmake >/dev/null 2>&1 && fits "fuzz pass" "$fuzz_estimate"; then
    echo "== fuzz"
    if [ "$fuzz_tree" = build-fuzz ]; then
      timed "fuzz build" env LV_TARGET=lv_fuzzers bash scripts/build.sh build-fuzz -DLV_FUZZ=ON \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DLV_TESTS=ON
    fi
    targets=$(ctest --test-dir "$fuzz_tree" -N -L fuzz | grep -c 'Test *#' || true)
    # What is left of the budget, less a minute's margin, shared by the targets that run
    # $jobs at a time; each run also costs a few seconds to start and load its corpus.
    left=$(( budget - $(elapsed) - 60 ))
    # A short run: each target replays its corpus and mutates for a few seconds, which is
    # what catches a parser change that breaks on a known shape; long runs are a
    # developer's tool (LV_FUZZ_SECONDS with ctest -L fuzz).
    secs=8
    if [ "$targets" -gt 0 ]; then
      fit=$(( left * jobs / targets - 5 ))
      [ "$fit" -lt "$secs" ] && secs=$fit
    fi
    if [ "$secs" -ge 2 ]; then
      [ "$secs" -lt 8 ] && skipped+=("SHORTENED fuzz runs to ${secs} s each (of 8): ${left} s of budget left for ${targets} targets")
      LV_FUZZ_SECONDS=$secs timed "fuzz runs (${secs} s)" tests "$fuzz_tree" -L fuzz
    else
      skipped+=("SKIPPED fuzz runs: ${left} s of budget left for ${targets} targets, under 2 s each")
    fi
  fi
fi
report
echo "test.sh: all steps passed"
echo "ci: $passed passed, $failed failed ($cases test cases passed in those test processes)"

#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite:
#  1. the optimised build: the runtime, tools, examples and plug-ins as shipped, and the
#     test executables labelled "plain" (checks only an unsanitized build can make:
#     memory ceilings under an address limit, failing allocations, per-machine code
#     clones), which run here;
#  2. an optimised ASan+UBSan build (-O1, clang) of everything: every test runs in it;
#  3. a TSan build (-O1, clang) of the threaded tests (only those test executables are built);
#  4. short fuzz runs of every parser of outside input: the fuzz targets are built in the
#     ASan+UBSan tree.
# The plain tests run beside the ASan+UBSan build (a few processes, at its priority). The
# TSan tree compiles beside the ASan+UBSan tests, and the fuzz runs run beside the TSan
# tests, at the lowest priority: the tests wait on windows, pipes and clocks much of the
# time, and what they leave idle is enough for the other.
# Set LV_QUICK=1 for a developer's quick pass: every test in the optimised build, and
# no other pass.
#
# The run keeps a time budget from its start (LV_CI_BUDGET seconds, default 3300: a run
# is to end within an hour on two cores, and the budget leaves five minutes for the batch
# that was running when it ran out and for the summary; CI's hard limit is 90 minutes,
# which leaves room for a fresh machine's setup). The passes run in
# order of what they catch. The ASan+UBSan pass always runs, its first tests (the sweep,
# the hostile files, the objects in use, the executable's tests) before any other; when
# time runs short the TSan pass and the fuzz runs give way first, then the rest of the
# ASan+UBSan tests, run in batches while their estimate (from the rate this machine showed
# in the same pass) fits. The wall time of each step, what was skipped and why are printed
# at the end, and the last line names what the budget left out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
run_start=$(date +%s)
budget=${LV_CI_BUDGET:-3300}
bash scripts/setup.sh
jobs=$(nproc)
# No video driver is named for the whole run: a test that runs the executable names the
# one its runs need (SDL's window in memory, or its own Xvfb), as it must for a plain
# ctest from a shell with no display server; named here, it hid the tests that forgot.
# SDL's dummy sound device stays named for the run: the machines have no sound device,
# and not every test that plays sound in its own process has been run without it.
unset SDL_VIDEODRIVER
export SDL_AUDIODRIVER=dummy

timings=()
skipped=()
# What the budget left out, for the last line.
left_out=()
passed=0
failed=0
cases=0

elapsed() { echo $(( $(date +%s) - run_start )); }

# Test processes that failed once and passed when run again (steps beside others append
# here too): each is named at the end, its first failure stays in the log above.
retried_file=$(mktemp)

report() {
  echo
  echo "== wall time of each step (machine: $jobs cores)"
  for line in "${timings[@]}"; do echo "  $line"; done
  echo "  total                  $(printf '%5d' "$(elapsed)") s"
  for line in "${skipped[@]}"; do echo "test.sh: $line"; done
  sort -u "$retried_file" | while read -r line; do
    echo "test.sh: PASSED ON A SECOND RUN: $line (its first failure is in the log above)"
  done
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
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "${test_jobs:-$jobs}" "$@" 2>&1 | tee "$log" || rc=$?
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1 || true)
  # A test that failed on a run and is not among the failures at the end passed again.
  sed -nE 's/.*Test +#[0-9]+: ([^ ]+) \.+\*\*\*.*/\1/p' "$log" | sort -u | while read -r n; do
    sed -n '/The following tests FAILED/,$p' "$log" | grep -qE " - $n( |$)" || echo "$n in $dir" >>"$retried_file"
  done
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
# a pause) were starved past their deadlines in one run of three. A test process that
# fails is run once more, in every pass: its first failure stays in the log and the last
# lines name it, so a fault that shows now and then is seen without failing the run on
# a machine whose load starved one test.
#
# On a machine of six cores or more they run half as many again at a time as there are
# cores: at one a core they kept only some four of eight busy (most of their time is
# spent waiting), while on fewer cores every process counts.
# The race checker sleeps a second in every process's exit by default, so that threads
# still running can race with what the exit tears down; the exe tests start the
# runtime a hundred times and more each, and these sleeps were a third of their wall
# time. Every wait of the runtime and the tests sees a stop within a tenth of a second,
# so a thread left running at the exit acts within that tenth: the sleep is cut to it.
tsan_jobs=$jobs
[ "$jobs" -ge 6 ] && tsan_jobs=$(( jobs * 3 / 2 ))
tsan_tests() {
  TSAN_OPTIONS="halt_on_error=1 atexit_sleep_ms=100 suppressions=$root/tests/tsan.supp" test_jobs=$tsan_jobs \
    tests build-tsan -L threads --repeat until-pass:2
}

# fits NAME ESTIMATE [quiet]: whether a pass expected to take ESTIMATE seconds ends within
# the budget; otherwise it is recorded as skipped (unless quiet: the caller tries again).
fits() {
  local now
  now=$(elapsed)
  if [ $(( now + $2 )) -le "$budget" ]; then return 0; fi
  if [ "${3:-}" != quiet ]; then
    skipped+=("SKIPPED $1: started at ${now} s it would take about $2 s more, past the budget of ${budget} s")
    left_out+=("$1")
  fi
  return 1
}

# Steps beside others: side_start NAME COMMAND... runs one at the lowest priority (or at
# side_priority) while the next steps run in front, so it takes only the processor time
# they leave idle and they keep their pace; its output is kept apart and shown when
# side_join NAME waits for it, which records its times and its test counts and fails the
# run as a failing step would. Several may run at once, each joined by its name.
declare -A side_pids=() side_dirs=() side_t0s=()
side_start() {
  local name=$1 dir
  shift
  dir=$(mktemp -d)
  side_dirs[$name]=$dir
  side_t0s[$name]=$(date +%s)
  (
    renice -n "${side_priority:-19}" -p "$BASHPID" >/dev/null 2>&1 || true
    p0=$passed f0=$failed c0=$cases rc=0
    "$@" >"$dir/log" 2>&1 || rc=$?
    times >"$dir/times"
    echo "$rc $(( passed - p0 )) $(( failed - f0 )) $(( cases - c0 ))" >"$dir/result"
  ) &
  side_pids[$name]=$!
}
side_join() {
  local name=$1 rc=1 dp=0 df=0 dc=0 cpu dir t0
  [ -n "${side_pids[$name]:-}" ] || return 0
  dir=${side_dirs[$name]}
  wait "${side_pids[$name]}" || true
  unset "side_pids[$name]"
  echo "== $name (ran beside the steps in front)"
  cat "$dir/log"
  [ -f "$dir/result" ] && read -r rc dp df dc <"$dir/result"
  passed=$(( passed + dp ))
  failed=$(( failed + df ))
  cases=$(( cases + dc ))
  cpu=$(tail -1 "$dir/times" 2>/dev/null | awk '{ t = 0; for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] } printf "%d", t }')
  t0=${side_t0s[$name]}
  timings+=("$(printf '%-22s %5d s  (processor %6d s)  beside the steps in front' "$name" $(( $(date +%s) - t0 )) "${cpu:-0}")")
  rm -rf "$dir"
  if [ "$rc" -ne 0 ]; then
    report
    echo "test.sh: step '$name' failed (exit $rc)"
    exit "$rc"
  fi
}
# A run that stops early takes its side steps with it.
kill_tree() {
  local child
  for child in $(pgrep -P "$1" 2>/dev/null); do kill_tree "$child"; done
  kill "$1" 2>/dev/null || true
}
kill_sides() {
  local pid
  for pid in "${side_pids[@]}"; do kill_tree "$pid"; done
}
trap kill_sides EXIT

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
# The TSan tree is built with clang too: GCC took about half as long again for its
# objects and ten times as long for its precompiled headers.
# LV_TSAN_COMPILER=gcc builds it with GCC.
tsan_tree=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
[ "${LV_TSAN_COMPILER:-clang}" = "gcc" ] && tsan_tree=()
# The checked trees make their applets with the optimised tree's lvasm and lvlink (see
# LV_HOST_TOOLS in CMakeLists.txt): their own checked tools cost ten times as much a run,
# and every applet would wait for the whole checked runtime to be linked.
host_tools=(-DLV_HOST_TOOLS="$root/build/bin")

# Each checked tree's options, for its configure and its build alike (build.sh configures
# a tree afresh when its options change).
asan_options=(-DLV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DLV_TEST_PROCESSES=shard
  "-DCMAKE_C_FLAGS_DEBUG=$sanitized_flags" "-DCMAKE_CXX_FLAGS_DEBUG=$sanitized_flags" "${asan_tree[@]}" "${host_tools[@]}")
tsan_options=(-DLV_TSAN=ON -DCMAKE_BUILD_TYPE=Debug -DLV_TESTS_LABEL=threads -DLV_TEST_PROCESSES=shard
  "-DCMAKE_C_FLAGS_DEBUG=$tsan_flags" "-DCMAKE_CXX_FLAGS_DEBUG=$tsan_flags" "${tsan_tree[@]}" "${host_tools[@]}")

# A configure is some fifteen seconds of one processor (compiler checks, pkg-config and
# thousands of test definitions): the checked trees are configured beside the optimised
# build, so that theirs is off the run's path (their builds wait for its tools anyway).
configure_checked() {
  LV_CONFIGURE_ONLY=1 bash scripts/build.sh build-asan "${asan_options[@]}" &
  local asan=$!
  LV_CONFIGURE_ONLY=1 bash scripts/build.sh build-tsan "${tsan_options[@]}" || return
  wait "$asan"
}
[ "${LV_QUICK:-0}" != "1" ] && side_priority=0 side_start "checked trees' configure" configure_checked

echo "== optimised build"
normal_start=$(date +%s)
if [ "${LV_QUICK:-0}" = "1" ]; then
  # A developer's quick pass: every test, in the optimised build alone.
  timed "normal build" bash scripts/build.sh build
  timed "normal tests" tests build --repeat until-pass:2
else
  # No debug information here: nothing in this pass is debugged, and it is a sixth of
  # what the compiler spends on an optimised object.
  timed "normal build" bash scripts/build.sh build -DLV_TESTS_LABEL=plain -DLV_TEST_PROCESSES=shard \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG"
fi
normal=$(( $(date +%s) - normal_start ))
side_join "checked trees' configure"
# The plain tests are a few processes that leave most cores idle: unless the ASan+UBSan
# pass will not run, they run beside its build, at its priority (they check memory
# ceilings and failing allocations, not clocks, and take a few processor-seconds).
normal_tests() { tests build -L plain --repeat until-pass:2; }

tsan_build() { bash scripts/build.sh build-tsan "${tsan_options[@]}"; }

# fuzz_plan: the length of each short fuzz run from what is left of the budget, in
# fuzz_secs (0 when too little is left, with the reason recorded).
fuzz_plan() {
  local targets left fit
  targets=$(ctest --test-dir "$fuzz_tree" -N -L fuzz | grep -c 'Test *#' || true)
  # What is left of the budget, less a minute's margin, shared by the targets that run
  # $jobs at a time; each run also costs a few seconds to start and load its corpus.
  left=$(( budget - $(elapsed) - 60 ))
  # A short run: each target replays its corpus and mutates for a few seconds, which is
  # what catches a parser change that breaks on a known shape; long runs are a
  # developer's tool (LV_FUZZ_SECONDS with ctest -L fuzz).
  fuzz_secs=8
  if [ "$targets" -gt 0 ]; then
    fit=$(( left * jobs / targets - 5 ))
    [ "$fit" -lt "$fuzz_secs" ] && fuzz_secs=$fit
  fi
  if [ "$fuzz_secs" -lt 2 ]; then
    skipped+=("SKIPPED fuzz runs: ${left} s of budget left for ${targets} targets, under 2 s each")
    left_out+=("fuzz runs")
    fuzz_secs=0
  elif [ "$fuzz_secs" -lt 8 ]; then
    skipped+=("SHORTENED fuzz runs to ${fuzz_secs} s each (of 8): ${left} s of budget left for ${targets} targets")
    left_out+=("fuzz runs cut to ${fuzz_secs} s of 8")
  fi
}
fuzz_runs() { LV_FUZZ_SECONDS=$fuzz_secs tests "$fuzz_tree" -L fuzz; }

# The first tests of the ASan+UBSan pass, which run before any other and are never left
# out: the command sweep, the hostile files, the objects in use (app_*), and the tests
# that run the executable with windows, consoles and requesters (*_exe_test).
asan_first='^app_|_exe_test'
asan_reduced=0

# asan_batch NAME...: the named tests of the ASan+UBSan tree, in one ctest run.
asan_batch() {
  local regex
  regex="^($(printf '%s|' "$@" | sed 's/|$//'))\$"
  tests build-asan -LE fuzz -R "$regex" --repeat until-pass:2
}

# asan_tests: the ASan+UBSan tests. The first ones run alone; the seconds they took for
# their recorded weight (scripts/test_plan.py) give this machine's rate, now, from which
# the rest is estimated. When the rest fits the budget it runs in one ctest, with the TSan
# tree compiling beside it if that pass fits too; otherwise the TSan pass gives way and
# the rest runs in batches, each started only while its estimate ends within the budget,
# and the shards not run are named at the end.
asan_tests() {
  local plan t0 spent weight_run rest_weight est total ran batch=() batch_weight line w n
  plan=$(mktemp)
  python3 scripts/test_plan.py build-asan "$asan_first" -LE fuzz >"$plan"
  total=$(wc -l <"$plan")
  mapfile -t batch < <(awk '$1 == 0 { print $3 }' "$plan")
  weight_run=$(awk '$1 == 0 { s += $2 } END { print s + 0 }' "$plan")
  t0=$(date +%s)
  asan_batch "${batch[@]}" || return
  spent=$(( $(date +%s) - t0 ))
  ran=${#batch[@]}
  if [ "$asan_reduced" = 1 ]; then
    skipped+=("SHORTENED ASan+UBSan pass to its first tests: the whole build would not have ended within the budget")
    left_out+=("ASan+UBSan: $(( total - ran )) of $total shards")
    rm -f "$plan"
    return 0
  fi
  rest_weight=$(awk '$1 == 1 { s += $2 } END { print s + 0 }' "$plan")
  # est_for WEIGHT: seconds at the rate measured so far (rounded up).
  est_for() { awk -v s="$spent" -v w="$weight_run" -v r="$1" 'BEGIN { printf "%d", (w > 0 ? s / w : 1) * r + 1 }'; }
  est=$(est_for "$rest_weight")
  echo "test.sh: ASan+UBSan first tests: $ran shards in $spent s; the other $(( total - ran )) estimated at $est s"
  if fits "ASan+UBSan tests" $(( est * 5 / 4 )) quiet; then
    if fits "TSan pass" $(( est * 5 / 4 + normal * 3 / 2 )) quiet; then
      echo "== TSan build (beside the ASan+UBSan tests)"
      side_start "TSan build" tsan_build
      tsan_built=1
    fi
    mapfile -t batch < <(awk '$1 == 1 { print $3 }' "$plan")
    rm -f "$plan"
    [ ${#batch[@]} -eq 0 ] || asan_batch "${batch[@]}"
    return
  fi
  # Short of time: batches of a few tests a core, lightest first, so that a pass cut
  # short has checked as many test processes as it could.
  n=$(( jobs * 4 ))
  batch=()
  batch_weight=0
  while :; do
    line=""
    read -r line <&3 || true
    if [ -n "$line" ]; then
      set -- $line
      [ "$1" = 1 ] || continue
      batch+=("$3")
      batch_weight=$(awk -v a="$batch_weight" -v b="$2" 'BEGIN { print a + b }')
      [ ${#batch[@]} -lt "$n" ] && continue
    fi
    [ ${#batch[@]} -eq 0 ] && break
    w=$(est_for "$batch_weight")
    if ! fits "ASan+UBSan batch" "$w" quiet; then
      skipped+=("SHORTENED ASan+UBSan pass: at $(elapsed) s the next $(( total - ran )) shards would take about $(est_for "$(awk -v r="$rest_weight" 'BEGIN { print r }')") s more, past the budget of ${budget} s")
      break
    fi
    t0=$(date +%s)
    asan_batch "${batch[@]}" || { rm -f "$plan"; return 1; }
    spent=$(( spent + $(date +%s) - t0 ))
    weight_run=$(awk -v a="$weight_run" -v b="$batch_weight" 'BEGIN { print a + b }')
    rest_weight=$(awk -v a="$rest_weight" -v b="$batch_weight" 'BEGIN { print a - b }')
    ran=$(( ran + ${#batch[@]} ))
    batch=()
    batch_weight=0
    [ -z "$line" ] && break
  done 3<"$plan"
  rm -f "$plan"
  [ "$ran" -lt "$total" ] && left_out+=("ASan+UBSan: $(( total - ran )) of $total shards")
  return 0
}

if [ "${LV_QUICK:-0}" != "1" ]; then
  # The ASan+UBSan pass is never left out: it catches what this project meets most (memory
  # errors from script code, hostile files). When the budget cannot hold every pass, the
  # TSan pass and the fuzz runs give way first, then the ASan+UBSan tests past its first
  # ones (below); the last lines name what was left out.
  #
  # Its build is estimated from the optimised build measured in this run: the checked tree
  # compiles the product again with every test, some 1.6 times the optimised build's time
  # on the same machine (573 s against 364 s on two busy cores). When that and the first
  # tests would not end within the budget, only the first tests' executables are built.
  tsan_built=0
  asan_reduced=0
  if ! fits "ASan+UBSan build" $(( normal * 16 / 10 + normal / 2 )) quiet; then asan_reduced=1; fi
  echo "== ASan+UBSan build (the plain tests beside it)"
  side_priority=0 side_start "normal tests" normal_tests
  if [ "$asan_reduced" = 1 ]; then
    first_targets=$(python3 scripts/test_plan.py build-asan "$asan_first" -LE fuzz |
      awk '$1 == 0 { sub(/\/.*/, "", $3); print $3 }' | sort -u | tr '\n' ' ')
    timed "ASan+UBSan build" env LV_TARGET="$first_targets" bash scripts/build.sh build-asan "${asan_options[@]}"
  else
    timed "ASan+UBSan build" bash scripts/build.sh build-asan "${asan_options[@]}"
  fi
  side_join "normal tests"
  asan_built=1
  export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
  [ -f tests/lsan.supp ] && export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
  timed "ASan+UBSan tests" asan_tests
  unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS
  side_join "TSan build"

  if [ "$tsan_built" = 0 ] && fits "TSan pass" $(( normal * 2 )); then
    echo "== TSan build"
    timed "TSan build" tsan_build
    tsan_built=1
  fi

  fuzz_tree=build-fuzz
  fuzz_estimate=$(( normal / 2 + 120 ))
  if [ "$asan_built" = 1 ] && [ ${#asan_tree[@]} -gt 0 ]; then
    fuzz_tree=build-asan
    fuzz_estimate=120
  fi
  fuzz_wanted=0
  fuzz_secs=0
  ls tests/fuzz/*.cmake >/dev/null 2>&1 && fuzz_wanted=1
  # A shortened ASan+UBSan build has no fuzz targets, and no time for them.
  if [ "$asan_reduced" = 1 ] && [ "$fuzz_wanted" = 1 ]; then
    skipped+=("SKIPPED fuzz runs: the ASan+UBSan tree was built for its first tests only")
    left_out+=("fuzz runs")
    fuzz_wanted=0
  fi
  if [ "$tsan_built" = 1 ]; then
    # The fuzz targets are built already: their short runs take what the TSan tests
    # leave idle (they wait on clocks and peers most of the time).
    if [ "$fuzz_wanted" = 1 ] && [ "$fuzz_tree" = build-asan ] && fits "fuzz pass" "$fuzz_estimate" quiet; then
      fuzz_plan
      if [ "$fuzz_secs" -gt 0 ]; then
        echo "== fuzz runs (beside the TSan tests)"
        side_start "fuzz runs (${fuzz_secs} s)" fuzz_runs
      fi
      fuzz_wanted=0
    fi
    echo "== TSan tests"
    timed "TSan tests" tsan_tests
    side_join "fuzz runs (${fuzz_secs} s)"
  fi

  if [ "$fuzz_wanted" = 1 ] && fits "fuzz pass" "$fuzz_estimate"; then
    echo "== fuzz"
    if [ "$fuzz_tree" = build-fuzz ]; then
      timed "fuzz build" env LV_TARGET=lv_fuzzers bash scripts/build.sh build-fuzz -DLV_FUZZ=ON \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DLV_TESTS=ON
    fi
    fuzz_plan
    [ "$fuzz_secs" -gt 0 ] && timed "fuzz runs (${fuzz_secs} s)" fuzz_runs
  fi
fi
report
echo "test.sh: all steps passed"
# The last line counts the tests and names what the budget left out, so that a partial
# run is not read as a whole one.
last="ci: $passed passed, $failed failed ($cases test cases passed in those test processes)"
if [ ${#left_out[@]} -gt 0 ]; then
  last="$last; left out for time: $(printf '%s, ' "${left_out[@]}" | sed 's/, $//')"
fi
echo "$last"

#!/usr/bin/env bash
# Runs every test: installs the packages, builds the project normally and with
# AddressSanitizer + UndefinedBehaviorSanitizer and runs the whole suite in
# both; cross-builds the Windows module and runs its suite under Wine; and
# fuzzes the readers of outside files: the image text file reader and the
# render tool's PNG and OpenEXR reader. The suites build and run side by side
# (see "Lanes" below); each one's output goes to build/test-all/SUITE.log.
#
# Every suite runs to its end even when another fails. Each ends with one line
# that says how it went, and the last line adds up the tests of all of them:
#   tests: N passed, N failed, N skipped
# A test skipped at run time (GTEST_SKIP) counts as skipped, not passed. Under
# Wine a test program runs all its cases in one start, and each case counts
# (from the program's XML report). Each fuzzer's run counts as one test. A suite
# that cannot be configured or built counts as one failed test. The status is
# non-zero when anything failed.
#
# Environment:
#   JOBS=N   jobs of the sanitizer build and of each test run (default: the
#            number of processors); the release and the Windows builds, which
#            run beside it at low priority, get N/2 each
#   KESTRUNE_INJECT_FAILURE=release|sanitize|windows|fuzz
#            self-check of this script: that suite gets one test that fails
#            (the text file fuzzer crashes on its first input); the run must go
#            on with every other suite, count the failure and end with a
#            non-zero status.
set -uo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc)}
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "test-all: JOBS must be a positive number" >&2
  exit 2
fi
half_jobs=$((jobs > 1 ? jobs / 2 : 1))
inject=${KESTRUNE_INJECT_FAILURE:-}
case "$inject" in
  "" | release | sanitize | windows | fuzz) ;;
  *) echo "test-all: KESTRUNE_INJECT_FAILURE must be release, sanitize, windows or fuzz" >&2; exit 2 ;;
esac
# A build tree made by an earlier run keeps its generator; a new one uses Ninja.
export CMAKE_GENERATOR=${CMAKE_GENERATOR:-Ninja}

state=build/test-all
rm -rf "$state"
mkdir -p "$state"
t0=$(date +%s)

# A progress line, with the seconds since the start.
say() { printf '[%4d s] %s\n' $(($(date +%s) - t0)) "$*"; }

# phase SUITE NAME COMMAND...: runs COMMAND with its output in the suite's log
# and notes how long it took under NAME.
phase() {
  local suite=$1 name=$2 start status=0
  shift 2
  start=$(date +%s)
  echo "== $name: $*" >>"$state/$suite.log"
  "$@" >>"$state/$suite.log" 2>&1 || status=$?
  printf '%s\t%d\t%d\n' "$name" $((start - t0)) $(($(date +%s) - start)) >>"$state/phases"
  return "$status"
}

# result SUITE PASSED FAILED SKIPPED NOTE: records how a suite went and says so.
result() {
  local verdict=passed
  [ "$3" -eq 0 ] || verdict=FAILED
  local line
  line=$(printf '%-8s %-6s  %d passed, %d failed, %d skipped%s' "$1" "$verdict" "$2" "$3" "$4" "${5:+  ($5)}")
  echo "$line" >"$state/$1.result"
  say "$line"
}

inject_flag() { if [ "$inject" = "$1" ]; then echo ON; else echo OFF; fi; }

# Counts the tests in CTest's JUnit report $1 as "passed failed skipped"; the
# names of failed tests go to $2. A test CTest skipped on purpose (its
# output matched SKIP_REGULAR_EXPRESSION, as GTEST_SKIP's does, or it
# returned SKIP_RETURN_CODE) or that is disabled counts as skipped; one that
# did not run for any other reason (no executable, a failed fixture) as
# failed. The GoogleTest programs named in $3 (one per line) run all their
# cases in one test: their cases are counted from DIR/NAME.xml, DIR being
# $4, and a program that fails outside its cases, or wrote no report that
# reads to its end, counts as one more failed test. The reports are read
# with an XML parser, whatever their layout; a JUnit report that does not
# parse counts as one failed test. Debian's python3 (scripts/install-deps.sh)
# reads them, by its path, so that no other python3 on the PATH stands in.
count_tests() {
  /usr/bin/python3 - "$1" "$2" "${3:-}" "${4:-}" <<'EOF'
import os
import sys
import xml.etree.ElementTree as ET

junit, failed_file, programs_file, xml_dir = sys.argv[1:5]
passed = failed = skipped = 0
failed_names = []


def fail(name):
    global failed
    failed += 1
    failed_names.append(name)


def gtest(program):
    """Counts the cases of a GoogleTest XML report; how many failed, or None
    when there is no report that reads to its end."""
    global passed, skipped
    try:
        root = ET.parse(os.path.join(xml_dir, program + ".xml")).getroot()
    except (OSError, ET.ParseError):
        return None
    nf = 0
    for case in root.iter("testcase"):
        if case.find("failure") is not None or case.find("error") is not None:
            fail(f"{program}: {case.get('classname', '')}.{case.get('name', '')}")
            nf += 1
        elif case.get("result") == "skipped" or case.get("status") == "notrun":
            skipped += 1
        else:
            passed += 1
    return nf


programs = set()
if programs_file:
    with open(programs_file) as f:
        programs = set(f.read().splitlines())
try:
    cases = ET.parse(junit).getroot().iter("testcase")
except ET.ParseError as e:
    cases = []
    fail(f"CTest's report could not be read ({e})")
for case in cases:
    name, status = case.get("name", ""), case.get("status", "")
    if name in programs:
        nf = gtest(name)
        if nf is None:
            fail(name + " (no report: it did not run to its end)")
        elif status != "run" and nf == 0:
            fail(name + " (failed outside its cases)")
        continue
    skip = case.find("skipped")
    why = skip.get("message", "") if skip is not None else ""
    if status == "run":
        passed += 1
    elif status == "disabled":
        skipped += 1
    elif status == "notrun" and (why == "SKIP_REGULAR_EXPRESSION_MATCHED" or why.startswith("SKIP_RETURN_CODE=")):
        skipped += 1
    else:
        fail(name)
if failed_names:
    with open(failed_file, "a") as f:
        f.writelines(n + "\n" for n in failed_names)
print(passed, failed, skipped)
EOF
}

# run_ctest SUITE DIR [PROGRAMS XMLDIR]: runs a build's tests and records the
# suite's result.
run_ctest() {
  local suite=$1 dir=$2 status=0
  phase "$suite" "$suite tests" ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=error \
    --output-junit "$PWD/$state/$suite.junit.xml" || status=$?
  local counts note=""
  if [ ! -s "$state/$suite.junit.xml" ]; then
    result "$suite" 0 1 0 "CTest wrote no report (status $status)"
    return
  fi
  read -r -a counts < <(count_tests "$state/$suite.junit.xml" "$state/$suite.failed" "${3:-}" "${4:-}")
  if [ "$status" -ne 0 ] && [ "${counts[1]}" -eq 0 ]; then
    counts[1]=1
    note="CTest ended with status $status"
  fi
  result "$suite" "${counts[0]}" "${counts[1]}" "${counts[2]}" "$note"
}

# build DIR TARGET CMAKE-ARGUMENTS...: configures the build tree DIR and
# builds TARGET in it (everything when TARGET is empty).
build() {
  local dir=$1 target=$2
  shift 2
  cmake -S . -B "$dir" "$@" && cmake --build "$dir" -j "${build_jobs:-$jobs}" ${target:+--target "$target"}
}

# One native suite: configure, build, run. $1 names it, $2 is its build tree,
# the rest goes to CMake.
native_suite() {
  local suite=$1 dir=$2
  shift 2
  if phase "$suite" "$suite build" build "$dir" "" "$@"; then
    say "$suite: built"
    run_ctest "$suite" "$dir"
  else
    result "$suite" 0 1 0 "the build failed"
  fi
}

# A fresh Wine prefix for this run, made (some ten seconds, on one processor)
# while other work goes on; its Wine session is stopped when the Windows suite
# is done. cmake/wine-run.sh makes the prefix, or waits until it is made.
wine_prefix="$PWD/build/windows/wine-prefix"
windows_prepare() {
  WINEPREFIX="$wine_prefix" wineserver -k 2>/dev/null
  rm -rf "$wine_prefix" "$wine_prefix.retries"
  mkdir -p build/windows
  cmake/wine-run.sh "$wine_prefix" wineboot >>"$state/windows.log" 2>&1 &
  wine_setup=$!
}

windows_suite() {
  local suite=windows dir=build/windows prefix=$wine_prefix
  if phase "$suite" "windows build" build "$dir" "" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64-x86_64.cmake -DKESTRUNE_INJECT_FAILURE="$(inject_flag windows)" \
      "${line_tables[@]}"; then
    say "windows: built"
    ctest --test-dir "$dir" -N -L gtest-program | sed -n 's/^ *Test *#[0-9]*: //p' >"$state/windows.programs"
    rm -rf "$dir/gtest-results"
    run_ctest "$suite" "$dir" "$state/windows.programs" "$dir/gtest-results"
  else
    result "$suite" 0 1 0 "the build failed"
  fi
  wait "$wine_setup"
  WINEPREFIX="$prefix" wineserver -k 2>/dev/null
  # wine-run.sh notes every start that Wine gave up on before it ran and that
  # it tried again; how many there were is on the suite's line.
  local retried=0
  if [ -s "$prefix.retries" ]; then
    retried=$(wc -l <"$prefix.retries")
    cat "$prefix.retries" >>"$state/windows.log"
  fi
  echo "Wine starts retried: $retried" >"$state/windows.note"
}

# The readers that take outside input, fuzzed side by side with
# AddressSanitizer, UndefinedBehaviorSanitizer and leak detection: the image
# text file reader, and the render tool's image file reader, one program for
# PNG and one for OpenEXR. Each fuzzer is one test; any crash, report or leak
# fails it.
fuzz_seconds=30
fuzz_suite() {
  local dir=build/fuzz
  # One pinned clang, Debian 12's (scripts/install-deps.sh).
  if ! phase fuzz "fuzz build" build "$dir" kestrune-fuzzers -DCMAKE_C_COMPILER=clang-14 \
      -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUNE_SANITIZE=ON \
      -DKESTRUNE_BUILD_FUZZ=ON -DKESTRUNE_BUILD_TESTS=OFF -DKESTRUNE_BUILD_BENCH=OFF \
      -DKESTRUNE_INJECT_FAILURE="$(inject_flag fuzz)"; then
    result fuzz 0 1 0 "the build failed"
    return
  fi
  say "fuzz: built, fuzzing for $fuzz_seconds s: text, PNG and OpenEXR side by side"
  local name
  for name in text png exr; do
    fuzz_run "$dir" "$name" &
  done
  wait
  local passed=0 failed=0 note="" status runs
  for name in text png exr; do
    cat "$state/fuzz-$name.log" >>"$state/fuzz.log"
    read -r status runs <"$state/fuzz-$name.status"
    note+="${note:+, }$name ${runs:-?}"
    if [ "$status" -eq 0 ]; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
      echo "${fuzzer[$name]}_fuzz (status $status; its input is in $dir/$name-*)" >>"$state/fuzz.failed"
    fi
  done
  result fuzz "$passed" "$failed" 0 "inputs in $fuzz_seconds s: $note"
}

# fuzz_run DIR NAME: runs the fuzzer NAME on its seeds in fuzz/corpus, and
# notes its status and how many inputs it ran in build/test-all/fuzz-NAME.status.
declare -A fuzzer=([text]=image_text_file [png]=png_file [exr]=exr_file)
fuzz_run() {
  local dir=$1 name=$2 program=${fuzzer[$2]} corpus status=0
  corpus=$(mktemp -d)
  # OpenEXR leaks for some malformed files; those leaks are told to
  # LeakSanitizer by name (fuzz/exr_file_fuzz.lsan), which needs whole
  # allocation stacks through a library without frame pointers.
  local asan=detect_leaks=1:allocator_may_return_null=1:abort_on_error=1 lsan=""
  if [ "$name" = exr ]; then
    asan+=:fast_unwind_on_malloc=0
    lsan=suppressions=$PWD/fuzz/exr_file_fuzz.lsan
  fi
  ASAN_OPTIONS=$asan LSAN_OPTIONS=$lsan UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    phase "fuzz-$name" "fuzz $name" "$dir/fuzz/${program}_fuzz" -max_total_time="$fuzz_seconds" -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix="$dir/$name-" "$corpus" "fuzz/corpus/$program" || status=$?
  rm -rf "$corpus"
  echo "$status $(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$state/fuzz-$name.log" | tail -n 1)" >"$state/fuzz-$name.status"
}

# Lanes. The sanitizer suite is the most work and runs at normal priority; the
# release and the Windows suites run beside it at low priority, on what it
# leaves idle, with half the jobs each; the fuzz runs, three side by side for
# a fixed time, start as soon as their small build is done and run at normal
# priority, so that each gets about a processor's worth.
say "installing packages"
if ! phase setup install bash scripts/install-deps.sh windows; then
  cat "$state/setup.log"
  echo "test-all: the packages could not be installed" >&2
  exit 1
fi
say "building and running: release, sanitize, windows, fuzz (JOBS=$jobs; logs in $state/)"
# Every build carries line tables only (-g1, a quarter to a third less
# compile time than -g): the sanitizers' reports and a failing test's stack
# name the same functions, files, lines and inlined frames; only a debugger
# would miss the local variables.
line_tables=("-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
(
  native_suite sanitize build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUNE_SANITIZE=ON \
    -DKESTRUNE_BUILD_BENCH=OFF -DKESTRUNE_INJECT_FAILURE="$(inject_flag sanitize)" "${line_tables[@]}"
) &
sanitize_lane=$!
(
  renice -n 10 "$BASHPID" >/dev/null
  build_jobs=$half_jobs
  native_suite release build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUNE_BUILD_BENCH=ON \
    -DKESTRUNE_INJECT_FAILURE="$(inject_flag release)" "${line_tables[@]}"
) &
release_lane=$!
(
  renice -n 10 "$BASHPID" >/dev/null
  build_jobs=$half_jobs
  windows_prepare
  windows_suite
) &
windows_lane=$!
(
  fuzz_suite
) &
fuzz_lane=$!
wait "$sanitize_lane" "$release_lane" "$windows_lane" "$fuzz_lane"

# What failed, with the output that says why.
for suite in release sanitize windows fuzz; do
  [ -f "$state/$suite.result" ] || result "$suite" 0 1 0 "no result: the script itself failed"
  read -r _ verdict _ <"$state/$suite.result"
  [ "$verdict" = FAILED ] || continue
  echo
  echo "======== $suite FAILED (whole log: $state/$suite.log)"
  if [ -s "$state/$suite.failed" ]; then
    echo "-- failed:"
    sed 's/^/   /' "$state/$suite.failed"
  fi
  echo "-- output:"
  # From the test run when there was one, else the whole log; without the
  # lines of the tests that passed and the build's progress.
  awk -v from="== $suite tests:" 'index($0, from) == 1 { n = 0 } { line[++n] = $0 } END { for (i = 1; i <= n; i++) print line[i] }' \
    "$state/$suite.log" |
    grep -Ev '^ *([0-9]+/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec|Start +[0-9]+: |\[[0-9]+/[0-9]+\] )' | tail -n 400
done

echo
echo "======== phases (seconds: from, to, how long; the lanes overlap)"
sort -t "$(printf '\t')" -k2,2n "$state/phases" | awk -F '\t' '{ printf "  %-16s %4d %4d %4d\n", $1, $2, $2 + $3, $3 }'
printf '  %-16s %4d %4d %4d\n' "whole run" 0 $(($(date +%s) - t0)) $(($(date +%s) - t0))
echo
echo "======== suites"
passed=0 failed=0 skipped=0
for suite in release sanitize windows fuzz; do
  note=""
  [ -f "$state/$suite.note" ] && note="; $(cat "$state/$suite.note")"
  echo "$(cat "$state/$suite.result")$note"
  read -r _ _ p _ f _ s _ <"$state/$suite.result"
  passed=$((passed + p)) failed=$((failed + f)) skipped=$((skipped + s))
done
echo "tests: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]

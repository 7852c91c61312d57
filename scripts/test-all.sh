#!/usr/bin/env bash
# Runs every test: installs the packages, builds the project normally and with
# AddressSanitizer + UndefinedBehaviorSanitizer, and runs the whole suite in both;
# then cross-builds the Windows module and runs its suite under Wine, and
# fuzzes the image text file reader.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh windows
jobs=$(nproc)
passed=0
failed=0

# Runs one build's suite and adds its counts to the totals printed at the end.
run_suite() {
  local log status
  log=$(mktemp)
  set +e
  ctest --test-dir "$1" -j "$jobs" --output-on-failure | tee "$log"
  status=${PIPESTATUS[0]}
  set -e
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1 || true)
  rm -f "$log"
  if [[ $line =~ ([0-9]+)\ tests\ failed\ out\ of\ ([0-9]+) ]]; then
    failed=$((failed + BASH_REMATCH[1]))
    passed=$((passed + BASH_REMATCH[2] - BASH_REMATCH[1]))
  fi
  return "$status"
}

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUNE_BUILD_BENCH=ON
cmake --build build/release -j "$jobs"
run_suite build/release

cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUNE_SANITIZE=ON -DKESTRUNE_BUILD_BENCH=OFF
cmake --build build/sanitize -j "$jobs"
run_suite build/sanitize

# A fresh Wine prefix for this run; the first program that runs creates it,
# and its Wine session is stopped when the Windows suite is done.
wine_prefix="$PWD/build/windows/wine-prefix"
WINEPREFIX="$wine_prefix" wineserver -k 2>/dev/null || true
rm -rf "$wine_prefix"
cmake -S . -B build/windows -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64-x86_64.cmake
windows_status=0
{ cmake --build build/windows -j "$jobs" && run_suite build/windows; } ||
  windows_status=$?
WINEPREFIX="$wine_prefix" wineserver -k 2>/dev/null || true
[ "$windows_status" -eq 0 ]

# The image text file reader takes outside input: fuzz it for a minute with
# AddressSanitizer, UndefinedBehaviorSanitizer and leak detection. Any crash,
# report or leak fails the run.
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUNE_SANITIZE=ON \
  -DKESTRUNE_BUILD_FUZZ=ON -DKESTRUNE_BUILD_TESTS=OFF -DKESTRUNE_BUILD_BENCH=OFF
cmake --build build/fuzz -j "$jobs" --target image_text_file_fuzz
fuzz_corpus=$(mktemp -d)
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  build/fuzz/fuzz/image_text_file_fuzz -max_total_time=60 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix=build/fuzz/ "$fuzz_corpus" fuzz/corpus/image_text_file
rm -rf "$fuzz_corpus"

echo "tests: $passed passed, $failed failed"

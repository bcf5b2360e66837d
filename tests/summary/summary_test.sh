#!/usr/bin/env bash
# The rows' tests are CMake code, in single quotes: CMake expands their variables.
# shellcheck disable=SC2016
# Usage: summary_test.sh PROBE CMAKE CTEST
#
# scripts/test-summary.sh read against real reports. Each row is a folder of tests in a
# scratch CTest project, run as a pass of scripts/test.sh runs its tests: the probe program
# (summary_probe.cpp), a script, a program that is not there. Each whole program writes
# its GoogleTest report beside CTest's JUnit report; the pass's line must be the row's.
set -euo pipefail
probe=$(realpath "$1") cmake=$2 ctest=$3
summary="$(cd "$(dirname "$0")/../.." && pwd)/scripts/test-summary.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Other names for the probe, as other programs: GoogleTest names a report after the
# program's file name, which a whole program's CTest test shares.
ln -s "$probe" "$scratch/crashing_probe"
ln -s "$probe" "$scratch/last_probe"
names=() expectations=()
mkdir -p "$scratch/source"
printf 'cmake_minimum_required(VERSION 3.25)\nproject(Probe NONE)\nenable_testing()\n' >"$scratch/source/CMakeLists.txt"

# row NAME EXPECTED TESTS: TESTS is CMake code (PROBE and OTHERS are set) for a folder of
# tests of its own; EXPECTED is the line after "Probe: ".
row() {
  names+=("$1") expectations+=("Probe: $2")
  mkdir -p "$scratch/source/$1"
  printf '%s\n' "$3" >"$scratch/source/$1/CMakeLists.txt"
  echo "add_subdirectory($1)" >>"$scratch/source/CMakeLists.txt"
}

row all-pass "2 cases ran, 2 passed, 0 skipped" '
add_test(NAME summary_probe COMMAND ${PROBE} --gtest_filter=Probe.Passes)
add_test(NAME script COMMAND sh -c "echo checked")'

# Fault pinned: a program that failed after its cases passed was counted as passed.
row fails-after-its-cases "1 cases ran, 1 passed, 0 skipped; 1 failed: summary_probe (the program failed after its cases)" '
add_test(NAME summary_probe COMMAND ${PROBE} --gtest_filter=Probe.Passes --abort-at-exit)'

row a-case-fails "2 cases ran, 1 passed, 0 skipped; 1 failed: Probe.Fails" '
add_test(NAME summary_probe COMMAND ${PROBE} --gtest_filter=Probe.Passes:Probe.Fails)'

# A program that ends in a case (a crash, a ThreadSanitizer report) writes no report;
# the programs after it still run and count.
row crashes-among-others "3 cases ran, 2 passed, 0 skipped; 1 failed: crashing_probe" '
add_test(NAME summary_probe COMMAND ${PROBE} --gtest_filter=Probe.Passes)
add_test(NAME crashing_probe COMMAND ${OTHERS}/crashing_probe --gtest_filter=Probe.Passes:Probe.Crashes)
add_test(NAME last_probe COMMAND ${OTHERS}/last_probe --gtest_filter=Probe.Passes)'

# Fault pinned: a test CTest could not start was counted as skipped.
row cannot-start "2 cases ran, 0 passed, 0 skipped; 2 failed: missing (could not start: Unable to find executable), unreadable (could not start: Required Files Missing)" '
add_test(NAME missing COMMAND ${OTHERS}/no_such_program)
add_test(NAME unreadable COMMAND sh -c "echo checked")
set_tests_properties(unreadable PROPERTIES REQUIRED_FILES ${OTHERS}/no_such_file)'

row skips "5 cases ran, 1 passed, 4 skipped: Probe.Skips (no player attached), script (no validator here), coded (no exFAT tools), Probe.Skips (no player attached)" '
add_test(NAME Probe.Skips COMMAND ${PROBE} --gtest_filter=Probe.Skips)
set_tests_properties(Probe.Skips PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
  ENVIRONMENT_MODIFICATION GTEST_OUTPUT=unset:)
add_test(NAME script COMMAND sh -c "echo \"SKIPPED: no validator here\"")
set_tests_properties(script PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED:")
add_test(NAME coded COMMAND sh -c "echo \"SKIPPED: no exFAT tools\"; exit 77")
set_tests_properties(coded PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME summary_probe COMMAND ${PROBE} --gtest_filter=Probe.Passes:Probe.Skips)'

"$cmake" -S "$scratch/source" -B "$scratch/build" -DPROBE="$probe" -DOTHERS="$scratch" >"$scratch/configure.log" 2>&1 ||
  { cat "$scratch/configure.log"; exit 1; }
failures=0
for i in "${!names[@]}"; do
  name=${names[$i]} reports=$scratch/reports/${names[$i]}
  mkdir -p "$reports"
  GTEST_OUTPUT="xml:$reports/" "$ctest" --test-dir "$scratch/build/$name" \
    --output-junit "$reports/ctest.junit.xml" >"$scratch/$name.log" 2>&1 || true
  actual=$("$summary" Probe "$reports")
  if [ "$actual" = "${expectations[$i]}" ]; then
    echo "ok   $name"
  else
    printf 'FAIL %s\n  expected: %s\n  got:      %s\n' "$name" "${expectations[$i]}" "$actual"
    cat "$scratch/$name.log"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ]

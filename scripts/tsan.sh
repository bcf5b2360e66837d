#!/usr/bin/env bash
# Builds under ThreadSanitizer the tests that start threads and runs them: the engine door's
# locks, cancellation and asynchronous bridge exercised from several threads, the engine's
# worker threads (the scan's tag readers, the sort's key threads) on a small load, and the
# model's search-key threads. Every program runs, whole, even after one fails; each leaves
# its GoogleTest report, and CTest its verdict on each, in build-tsan/test-reports/. The
# last line counts the cases that ran, passed and were skipped, and names each failed case
# and each program that failed (one that ended on a report writes no report of its own);
# the script then fails if any did.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# Line tables (-g1) are all a report's stacks need. USBMELODRIFT_CMAKE_FLAGS: more settings.
# shellcheck disable=SC2086
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DUSBMELODRIFT_BUILD_BENCH=OFF \
  -DUSBMELODRIFT_BUILD_APP=OFF -DUSBMELODRIFT_TEST_WHOLE_PROGRAMS=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread ${USBMELODRIFT_LINKER:-}" ${USBMELODRIFT_CMAKE_FLAGS:-}
# The door's programs but the typed road, which compares codings on the calling thread and
# starts none, so gains nothing here (the other builds run it).
door=$(cmake --build build-tsan --target help | sed -n 's/^\(native_[A-Za-z0-9_]*_test\):.*/\1/p' |
  grep -vx native_typed_road_test)
targets="$door foundation_worker_threads_test model_search_key_threads_test"
# shellcheck disable=SC2086
cmake --build build-tsan -j "$jobs" --target $targets
# Each program is one CTest test of its own name, run whole.
# shellcheck disable=SC2086
programs=$(echo $targets | tr ' ' '|')
rm -rf build-tsan/test-reports
mkdir -p build-tsan/test-reports
status=0
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" GTEST_OUTPUT="xml:$PWD/build-tsan/test-reports/" \
  ctest --test-dir build-tsan --no-tests=error --output-on-failure -j "$jobs" -R "^($programs)\$" \
  --output-junit "$PWD/build-tsan/test-reports/ctest.junit.xml" || status=$?
scripts/test-summary.sh ThreadSanitizer build-tsan/test-reports
exit "$status"

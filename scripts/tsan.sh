#!/usr/bin/env bash
# Builds the engine door's tests under ThreadSanitizer and runs them: the door's
# locks, cancellation and asynchronous bridge are exercised from several threads.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# Line tables (-g1) are all a report's stacks need.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DUSBMELODRIFT_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread ${USBMELODRIFT_LINKER:-}"
targets=$(cmake --build build-tsan --target help | sed -n 's/^\(native_[A-Za-z0-9_]*_test\):.*/\1/p')
# shellcheck disable=SC2086
cmake --build build-tsan -j "$jobs" --target $targets
# CTest names the cases after their test suites, so the door's programs are run
# directly, each one whole.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
for target in $targets; do
  echo "== $target (ThreadSanitizer)"
  "build-tsan/tests/$target"
done

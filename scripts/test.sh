#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: once plainly, once under
# AddressSanitizer + UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

# The engine door's threads once more under ThreadSanitizer.
scripts/tsan.sh

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DUSBMELODRIFT_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp" UBSAN_OPTIONS=print_stacktrace=1 USBMELODRIFT_CRASH_MATRIX_STRIDE=29 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

# Fuzzing, when clang is at hand: each libFuzzer target runs briefly from its committed
# seed corpus (new inputs go to a scratch folder, the corpus stays as committed).
if command -v clang++ >/dev/null 2>&1; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DUSBMELODRIFT_BUILD_FUZZ=ON -DUSBMELODRIFT_BUILD_TESTS=OFF -DUSBMELODRIFT_BUILD_BENCH=OFF \
    -DUSBMELODRIFT_BUILD_APP=OFF \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
  cmake --build build-fuzz -j "$jobs" --target fuzz_id3 fuzz_tag_reader fuzz_json fuzz_journal
  for target in fuzz_id3 fuzz_tag_reader fuzz_json fuzz_journal; do
    scratch=$(mktemp -d)
    (cd "$scratch" && "$OLDPWD/build-fuzz/fuzz/$target" -max_total_time=20 -rss_limit_mb=2048 \
      -print_final_stats=1 "$scratch" "$OLDPWD/fuzz/corpus/$target")
    rm -rf "$scratch"
  done
else
  echo "clang++ not found: fuzzing skipped"
fi

#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the crash matrix optimised, the
# engine door's tests under ThreadSanitizer, everything under AddressSanitizer +
# UndefinedBehaviorSanitizer, then each fuzz target briefly. Ends, pass or fail, with what each step cost.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# What each step costs: wall time, and the CPU time (user + system) of this shell and of
# every process it waited for, read from /proc (children's times count once reaped).
ticks=$(getconf CLK_TCK)
step_names=() step_walls=() step_cpus=()
step_name="" step_wall=0 step_cpu=0
script_wall=$EPOCHREALTIME
cpu_ticks() {
  local stat fields
  stat=$(</proc/$$/stat)
  read -r -a fields <<<"${stat##*) }"
  # utime, stime, cutime, cstime are fields 14-17; the array starts at field 3.
  echo $((fields[11] + fields[12] + fields[13] + fields[14]))
}
script_cpu=$(cpu_ticks)
step_end() {
  [ -n "$step_name" ] || return 0
  step_names+=("$step_name${1:-}")
  step_walls+=("$(awk -v a="$step_wall" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }')")
  step_cpus+=("$(( ($(cpu_ticks) - step_cpu) / ticks ))")
  step_name=""
}
step() {
  step_end
  step_name=$1 step_wall=$EPOCHREALTIME step_cpu=$(cpu_ticks)
}
scratch=""
finish() {
  local status=$? i
  [ -z "$scratch" ] || rm -rf "$scratch"
  if [ "$status" -eq 0 ]; then step_end; else step_end " (failed)"; fi
  printf '\n%-32s %8s %8s\n' "step" "wall s" "CPU s"
  for i in "${!step_names[@]}"; do
    printf '%-32s %8s %8s\n' "${step_names[$i]}" "${step_walls[$i]}" "${step_cpus[$i]}"
  done
  printf '%-32s %8s %8s\n' "total" \
    "$(awk -v a="$script_wall" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }')" \
    "$(( ($(cpu_ticks) - script_cpu) / ticks ))"
  exit "$status"
}
trap finish EXIT

step "dependency install"
scripts/install-deps.sh

# lld links the many test programs in a fraction of the default linker's time. Debug
# information is line tables only (-g1): all that a sanitizer's, a fuzzer's or a crashed
# test's backtrace shows, at little more than half the compile time of full -g.
linker=-fuse-ld=lld
optimised="-O2 -g1 -DNDEBUG"

# Every test runs once, in the AddressSanitizer + UndefinedBehaviorSanitizer build below,
# which compiles everything, the window and the benchmarks included. The optimised build
# runs only what that build cannot afford: the crash matrix at every one of its points
# (the sanitizer build samples them), and the engine used from another CMake project.
step "plain: build"
# (A folder of its own: scripts/run.sh builds the program in build/.)
cmake -S . -B build-matrix -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$optimised" \
  -DCMAKE_EXE_LINKER_FLAGS="$linker" -DUSBMELODRIFT_BUILD_APP=OFF -DUSBMELODRIFT_BUILD_BENCH=OFF
cmake --build build-matrix -j "$jobs" --target files_crash_matrix_test
step "plain: tests"
ctest --test-dir build-matrix --output-on-failure -j "$jobs" -R '^Scenarios/CrashMatrix\.|^native_consumer_add_subdirectory$'

# The engine door's threads once more under ThreadSanitizer.
step "ThreadSanitizer: build + tests"
USBMELODRIFT_LINKER="$linker" scripts/tsan.sh

step "ASan+UBSan: build"
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined $linker"
cmake --build build-sanitize -j "$jobs"
step "ASan+UBSan: tests"
# The consumer test builds the engine in a project of its own, with that project's flags,
# not this build's: the plain pass has proved it already. The crash matrix, run at every
# point there, is sampled here.
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp" UBSAN_OPTIONS=print_stacktrace=1 USBMELODRIFT_CRASH_MATRIX_STRIDE=59 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs" -E '^native_consumer_add_subdirectory$'

# Fuzzing: each libFuzzer target runs briefly from its committed seed corpus. New inputs,
# crash artefacts and the targets' own temporary files go to one scratch folder, removed
# however the run ends; the corpus stays as committed.
if command -v clang++ >/dev/null 2>&1; then
  step "fuzz: build"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$optimised" \
    -DUSBMELODRIFT_BUILD_FUZZ=ON -DUSBMELODRIFT_BUILD_TESTS=OFF -DUSBMELODRIFT_BUILD_BENCH=OFF \
    -DUSBMELODRIFT_BUILD_APP=OFF \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined $linker"
  cmake --build build-fuzz -j "$jobs" --target fuzz_id3 fuzz_tag_reader fuzz_json fuzz_journal
  step "fuzz: four targets"
  scratch=$(mktemp -d)
  for target in fuzz_id3 fuzz_tag_reader fuzz_json fuzz_journal; do
    mkdir "$scratch/$target" "$scratch/$target.tmp"
    (cd "$scratch/$target" && TMPDIR="$scratch/$target.tmp" "$OLDPWD/build-fuzz/fuzz/$target" \
      -max_total_time=20 -rss_limit_mb=2048 -print_final_stats=1 "$scratch/$target" "$OLDPWD/fuzz/corpus/$target")
  done
else
  echo "clang++ not found: fuzzing skipped"
fi

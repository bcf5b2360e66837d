#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the crash matrix optimised, the tests
# that start threads under ThreadSanitizer, everything under AddressSanitizer +
# UndefinedBehaviorSanitizer, then each fuzz target briefly. Every ctest call fails when it
# runs no test. Ends, pass or fail, with each pass's count of cases that ran, passed and were
# skipped (naming the skipped and the failed ones) and with what each step cost.
#
# With USBMELODRIFT_WARNINGS_AS_ERRORS=ON (as CI runs it) a compiler warning fails the build.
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
scratch=$(mktemp -d)
deps_pid=""
# Each pass of the tests leaves a report per program (GoogleTest's) or per ctest call
# (CTest's) in a folder of its own, read at the end by scripts/test-summary.sh.
pass_names=() pass_reports=()
reports() {
  pass_names+=("$1") pass_reports+=("$2")
  rm -rf "$2"
  mkdir -p "$2"
}
finish() {
  local status=$? i
  # An install still running is let finish: apt cut short leaves dpkg half done.
  [ -z "$deps_pid" ] || wait "$deps_pid" || true
  rm -rf "$scratch"
  if [ "$status" -eq 0 ]; then step_end; else step_end " (failed)"; fi
  printf '\n'
  for i in "${!pass_names[@]}"; do
    scripts/test-summary.sh "${pass_names[$i]}" "${pass_reports[$i]}" || true
  done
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
# What only the tests and the fuzzing need (clang, llvm, the fonts, the exFAT tools) installs
# meanwhile, behind the builds; apt takes one install at a time, so it follows the first. Only
# as root or with sudo that asks no password: a password prompt cannot wait in the background.
# Its output is held back and shown whole the moment it ends, in the middle of whatever
# the builds print then, rather than long after.
if [ "$(id -u)" -eq 0 ] || sudo -n true 2>/dev/null; then
  scripts/install-deps.sh --build
  (
    status=0
    scripts/install-deps.sh >"$scratch/install.log" 2>&1 || status=$?
    printf '\n== the background install of the rest of the packages ended (status %s):\n' "$status"
    cat "$scratch/install.log"
    printf '== end of the background install\n\n'
    exit "$status"
  ) &
  deps_pid=$!
else
  scripts/install-deps.sh
fi
await_install() {
  local status=0
  step "dependency install: the rest"
  [ -z "$deps_pid" ] || wait "$deps_pid" || status=$?
  deps_pid=""
  return "$status"
}

# lld links the many test programs in a fraction of the default linker's time. Debug
# information is line tables only (-g1): all that a sanitizer's, a fuzzer's or a crashed
# test's backtrace shows, at little more than half the compile time of full -g.
linker=-fuse-ld=lld
optimised="-O2 -g1 -DNDEBUG"
strict=-DCMAKE_COMPILE_WARNING_AS_ERROR="${USBMELODRIFT_WARNINGS_AS_ERRORS:-OFF}"

# Every test runs once, in the AddressSanitizer + UndefinedBehaviorSanitizer build below,
# which compiles everything that runs, the window included. The optimised build
# runs only what that build cannot afford: the crash matrix at every one of its points
# (the sanitizer build samples them), and the engine used from another CMake project. It
# also compiles, optimised as scripts/run.sh does, the program and every benchmark, which
# no test runs: a change that breaks a benchmark, or warns only when optimised, fails here.
step "plain: build"
# (A folder of its own: scripts/run.sh builds the program in build/.)
benches=$(find bench -maxdepth 1 -name '*_bench.cpp' -printf '%f\n' | sed 's/\.cpp$//' | sort)
cmake -S . -B build-matrix -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$optimised" \
  -DCMAKE_EXE_LINKER_FLAGS="$linker" "$strict"
# shellcheck disable=SC2086
cmake --build build-matrix -j "$jobs" --target files_crash_matrix_test usb-melodrift $benches
step "plain: tests"
reports "plain" "$PWD/build-matrix/test-reports"
# One call each, so that neither passes by the other's match alone. The consumer's build
# is shown whole, its compiler's warnings with it, failing or not.
ctest --test-dir build-matrix --no-tests=error --output-on-failure -j "$jobs" -R '^Scenarios/CrashMatrix\.' \
  --output-junit "$PWD/build-matrix/test-reports/crash-matrix.junit.xml"
ctest --test-dir build-matrix --no-tests=error --verbose -R '^native_consumer_add_subdirectory$' \
  --output-junit "$PWD/build-matrix/test-reports/consumer.junit.xml"

# The tests that start threads once more under ThreadSanitizer.
step "ThreadSanitizer: build + tests"
reports "ThreadSanitizer" "$PWD/build-tsan/test-reports"
USBMELODRIFT_LINKER="$linker" USBMELODRIFT_CMAKE_FLAGS="$strict" scripts/tsan.sh

step "ASan+UBSan: build"
# Each test program runs whole, in one process: under the sanitizers, starting a program and
# checking it for leaks at its end costs more than most of its cases.
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DUSBMELODRIFT_BUILD_BENCH=OFF \
  -DUSBMELODRIFT_TEST_WHOLE_PROGRAMS=ON "$strict" \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined $linker"
cmake --build build-sanitize -j "$jobs"
# The tests need the fonts, the exFAT tools and llvm-symbolizer.
await_install
step "ASan+UBSan: tests"
# The consumer test builds the engine in a project of its own, with that project's flags,
# not this build's: the plain pass has proved it already. The crash matrix, run at every
# point there, is sampled here. CTest says "Passed" for a whole program whose cases skipped:
# the programs' own reports tell each case.
reports "ASan+UBSan" "$PWD/build-sanitize/test-reports"
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp" UBSAN_OPTIONS=print_stacktrace=1 USBMELODRIFT_CRASH_MATRIX_STRIDE=59 \
  GTEST_OUTPUT="xml:$PWD/build-sanitize/test-reports/" \
  ctest --test-dir build-sanitize --no-tests=error --output-on-failure -j "$jobs" -E '^native_consumer_add_subdirectory$' \
  --output-junit "$PWD/build-sanitize/test-reports/ctest.junit.xml"

# Fuzzing: each libFuzzer target runs briefly from its committed seed corpus. New inputs and
# the targets' own temporary files go to the scratch folder, removed however the run ends; the
# corpus stays as committed. An input that fails a target is kept in fuzz-crashes/ and shown.
if command -v clang++ >/dev/null 2>&1; then
  step "fuzz: build"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$optimised" \
    -DUSBMELODRIFT_BUILD_FUZZ=ON -DUSBMELODRIFT_BUILD_TESTS=OFF -DUSBMELODRIFT_BUILD_BENCH=OFF \
    -DUSBMELODRIFT_BUILD_APP=OFF "$strict" \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined $linker"
  cmake --build build-fuzz -j "$jobs" --target fuzz_id3 fuzz_tag_reader fuzz_json fuzz_journal
  step "fuzz: four targets"
  # As many targets at once as there are cores, each on a core of its own for its 20 seconds;
  # each one's output is shown whole when it ends.
  mkdir -p fuzz-crashes
  touch "$scratch/fuzz-start"
  fuzz() {
    local target=$1 status=0
    mkdir "$scratch/$target" "$scratch/$target.tmp"
    (cd "$scratch/$target" && TMPDIR="$scratch/$target.tmp" "$OLDPWD/build-fuzz/fuzz/$target" \
      -max_total_time=20 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$OLDPWD/fuzz-crashes/$target-" \
      "$scratch/$target" "$OLDPWD/fuzz/corpus/$target") >"$scratch/$target.log" 2>&1 || status=$?
    printf '\n== %s\n' "$target"
    cat "$scratch/$target.log"
    echo "$status" >"$scratch/$target.status"
  }
  running=0
  for target in fuzz_id3 fuzz_tag_reader fuzz_json fuzz_journal; do
    if [ "$running" -ge "$jobs" ]; then wait -n; running=$((running - 1)); fi
    fuzz "$target" &
    running=$((running + 1))
  done
  wait
  failed=0
  for target in fuzz_id3 fuzz_tag_reader fuzz_json fuzz_journal; do
    [ "$(cat "$scratch/$target.status")" -ne 0 ] || continue
    failed=1
    find fuzz-crashes -type f -name "$target-*" -newer "$scratch/fuzz-start" | while read -r input; do
      printf '\n%s failed on %s (%s bytes), kept as:\n%s\n' "$target" "$(basename "$input")" \
        "$(stat -c %s "$input")" "$PWD/$input"
      od -An -tx1 -v "$input"
    done
  done
  [ "$failed" -eq 0 ]
else
  echo "clang++ not found: fuzzing skipped"
fi

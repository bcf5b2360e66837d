#!/usr/bin/env bash
# Installs the Debian packages the build, the program, the tests, the fixtures and the fuzzing
# need, plus any named as arguments (a script's own tools); skips what is present. Recommended
# packages are left out, so everything a step needs is named here: clang alone links no fuzzer
# (its runtime is in libclang-rt-14-dev) and symbolises no report (llvm-symbolizer is in llvm).
#
# With --program first, only what scripts/run.sh needs: what compiling the program needs and
# what the window shows (Qt's translations, the fonts). With --build first, only what
# compiling and linking need, lld included; scripts/test.sh installs the rest (what only the
# tests and the fuzzing use: clang, llvm, the fonts, the exFAT tools) while it builds.
#
# Not root and without sudo, it names the missing packages and ends with status 1.
set -euo pipefail
# The command that runs this script again as root, named by its absolute path so that it works
# from whatever folder the user is in.
again=$(printf '%q ' "$(readlink -f "$0")" "$@")
again=${again% }
# What compiling the program needs. A default configure reads the tests' folder too, which
# asks for GoogleTest and GoogleMock, so they are here although the program links neither.
build=(
  build-essential cmake ninja-build pkg-config
  libssl-dev libicu-dev nlohmann-json3-dev libtag1-dev libgtest-dev libgmock-dev
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-qpa-plugins libgl-dev qcoro-qt6-dev
)
# What the window shows besides: Qt's own translations (the folder dialog, the text fields'
# menus) and the fonts for Chinese, Japanese and Thai.
program=(qt6-translations-l10n fonts-noto-cjk fonts-thai-tlwg fonts-dejavu-core)
# lld links scripts/test.sh's builds.
linker=(lld)
# What only the tests and the fuzzing use.
tests=(
  exfat-fuse exfatprogs fuse3 desktop-file-utils
  clang libclang-rt-14-dev llvm
)
case "${1:-}" in
  --program)
    shift
    packages=("${build[@]}" "${program[@]}" "$@")
    ;;
  --build)
    shift
    packages=("${build[@]}" "${linker[@]}" "$@")
    ;;
  *)
    packages=("${build[@]}" "${linker[@]}" "${program[@]}" "${tests[@]}" "$@")
    ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -gt 0 ] || exit 0

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps.sh: these Debian packages are missing: ${missing[*]}" >&2
    echo "install-deps.sh: installing them needs root: run it as root with su -c ${again@Q}, or set up sudo for your user, then run it again." >&2
    exit 1
  fi
  sudo_cmd=(sudo)
fi
echo "Installing the missing Debian packages: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the fixtures and the fuzzing need, plus
# any named as arguments (a script's own tools); skips what is present. Recommended packages
# are left out, so everything a step needs is named here: clang alone links no fuzzer (its
# runtime is in libclang-rt-14-dev) and symbolises no report (llvm-symbolizer is in llvm).
# lld links the tests in scripts/test.sh.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  libssl-dev libicu-dev nlohmann-json3-dev libtag1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  exfat-fuse exfatprogs fuse3
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-qpa-plugins libgl-dev qcoro-qt6-dev
  qt6-translations-l10n desktop-file-utils
  clang libclang-rt-14-dev llvm lld
  fonts-noto-cjk fonts-thai-tlwg fonts-dejavu-core
  "$@"
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

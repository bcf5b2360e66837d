#!/usr/bin/env bash
# Installs what the program needs and is missing, builds the program, and starts the window.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --program
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target usb-melodrift -j "$(nproc)"
exec build/app/usb-melodrift

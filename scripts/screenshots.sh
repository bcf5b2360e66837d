#!/usr/bin/env bash
# Pictures of the window for a person to look at (not a test, not run by CI).
#
#   scripts/screenshots.sh [output-folder] [language ...]
#
# SCREENSHOTS_BUILD=<folder> uses that build folder, which must have been
# configured with -DUSBMELODRIFT_TEST_SEAMS=ON, instead of build-screenshots.
#
# Default: ./screenshots, languages en zh-CN th. For each language it
#   1. starts the real program under Xvfb with a temp HOME (temp settings, temp
#      history file) and saves the window as it opens: <lang>-program.png;
#   2. runs the screenshot tour (tests/ui/tour: the same window and model, the real
#      engine behind the scripted test door) over a temp music folder and saves one
#      PNG per state: <lang>-<state>.png.
# Nothing here can widen what counts as a USB drive: the tour is a separate program,
# built only with -DUSBMELODRIFT_TEST_SEAMS=ON and never installed.
set -euo pipefail
cd "$(dirname "$0")/.."

out="${1:-screenshots}"
shift || true
if [ $# -gt 0 ]; then languages=("$@"); else languages=(en zh-CN th); fi
mkdir -p "$out"
out="$(cd "$out" && pwd)"

# What only this script needs besides the build: a virtual X server and a screen grabber.
scripts/install-deps.sh xvfb xauth imagemagick

build="${SCREENSHOTS_BUILD:-build-screenshots}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUSBMELODRIFT_TEST_SEAMS=ON \
    -DUSBMELODRIFT_BUILD_TESTS=OFF -DUSBMELODRIFT_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" --target usb-melodrift usb-melodrift-tour -j "$(nproc)"
build="$(cd "$build" && pwd)"

temp="$(mktemp -d)"
trap 'rm -rf "$temp"' EXIT

# A small music folder of tagged files in several formats, and the four tones.
music="$temp/Music"
mkdir -p "$music/Road Trip" "$music/Tones"
cp tests/data/audio/tone.mp3 "$music/Road Trip/01 Morning Drive.mp3"
cp tests/data/audio/tone.flac "$music/Road Trip/02 Open Highway.flac"
cp tests/data/audio/tone.m4a "$music/Road Trip/03 Coastline.m4a"
cp tests/data/audio/tone.ogg "$music/Road Trip/04 Evening Lights.ogg"
cp tests/data/audio/tone.opus "$music/05 Sunday Radio.opus"
cp tests/data/audio/tone.wav "$music/06 Kitchen Dance.wav"
cp resources/Diagnostic/*.mp3 "$music/Tones/"

for lang in "${languages[@]}"; do
  home="$temp/home-$lang"
  mkdir -p "$home/.config/morvix" "$home/.local/share" "$home/run" "$temp/scratch-$lang"
  chmod 700 "$home/run"
  printf '[General]\nnative-language=%s\n' "$lang" > "$home/.config/morvix/usb-melodrift.conf"
  cp "$home/.config/morvix/usb-melodrift.conf" "$home/.config/morvix/usb-melodrift-tour.conf"
  echo "== $lang"
  env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home/run" LANG=C.UTF-8 \
    xvfb-run -a -s "-screen 0 1280x900x24" bash -c '
      set -e
      "$1/app/usb-melodrift" &
      pid=$!
      sleep 4
      import -window root -crop 1160x800+0+0 +repage "$2/$3-program.png"
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
      "$1/app/usb-melodrift-tour" --language "$3" --music "$4" --scratch "$5" --out "$2"
    ' _ "$build" "$out" "$lang" "$music" "$temp/scratch-$lang"
done
echo "Screenshots in $out"

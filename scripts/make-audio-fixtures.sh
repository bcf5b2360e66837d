#!/usr/bin/env bash
# Makes the small audio files under tests/data/audio: one second of a 440 Hz tone in
# each container the tag reader's tests open. Run once; the results are committed.
# Needs sox, lame, flac and ffmpeg.
set -euo pipefail
cd "$(dirname "$0")/.."
out=tests/data/audio
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sox -n -r 8000 -c 1 -b 16 "$work/tone.wav" synth 1 sine 440 vol 0.5

# MP3 with an ID3v2 tag only (lame writes version 2.3).
lame --quiet -b 8 --id3v2-only --tt "Tone Title" --ta "Tone Artist" --tl "Tone Album" \
  --tn "3/12" --tv "TPOS=2/3" "$work/tone.wav" "$out/tone.mp3"

# MP3 without any tag.
lame --quiet -b 8 -t "$work/tone.wav" "$out/untagged.mp3"

flac --silent --force -8 -T "TITLE=Flac Title" -T "ARTIST=Flac Artist" -T "ALBUM=Flac Album" \
  -T "TRACKNUMBER=07" -o "$out/tone.flac" "$work/tone.wav"

ffmpeg -nostdin -loglevel error -y -i "$work/tone.wav" -c:a aac -b:a 16k \
  -metadata title="M4A Title" -metadata artist="M4A Artist" -metadata album="M4A Album" \
  -metadata track="5/9" "$out/tone.m4a"

ffmpeg -nostdin -loglevel error -y -i "$work/tone.wav" -c:a libopus -b:a 6k \
  -metadata title="Opus Title" -metadata artist="Opus Artist" -metadata album="Opus Album" \
  -metadata track="4" "$out/tone.opus"

ffmpeg -nostdin -loglevel error -y -i "$work/tone.wav" -c:a libvorbis -q:a 0 \
  -metadata title="Vorbis Title" "$out/tone.ogg"

sox "$work/tone.wav" -b 8 "$out/tone.wav"

# Not audio at all, but named like audio.
printf 'This is a text file, not audio.\n' > "$out/not-audio.mp3"

#!/usr/bin/env bash
# Makes the four play-order tones in resources/Diagnostic: tone n is n short beeps,
# each tone at its own pitch, so a listener can count which one plays.
#
# The tags are chosen so that each way a player may order the files gives its own
# sequence of tones:
#   file name order  01 02 03 04  -> heard 1-2-3-4
#   write order      03 01 04 02  -> heard 3-1-4-2 (the order the engine copies them)
#   title order      "A" < "B" < "C" < "D" on tones 2, 4, 1, 3 -> heard 2-4-1-3
#   track order      track 1..4 on tones 4, 3, 2, 1            -> heard 4-3-2-1
#
# Needs sox, lame and id3v2 (Debian packages of the same names). The results are
# committed; run this again only to change the tones.
set -euo pipefail

out="$(cd "$(dirname "$0")/.." && pwd)/resources/Diagnostic"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# tone number -> pitch (Hz), title, track number
pitch=([1]=660 [2]=770 [3]=880 [4]=990)
title=([1]="C - Tone 1" [2]="A - Tone 2" [3]="D - Tone 3" [4]="B - Tone 4")
track=([1]=4 [2]=3 [3]=2 [4]=1)

for n in 1 2 3 4; do
    parts=()
    for ((b = 1; b <= n; b++)); do
        sox -n -r 44100 -c 1 -b 16 "$work/beep-$n-$b.wav" synth 0.15 sine "${pitch[$n]}" fade q 0.01 0.15 0.03 vol 0.5
        sox -n -r 44100 -c 1 -b 16 "$work/gap-$n-$b.wav" trim 0 0.2
        parts+=("$work/beep-$n-$b.wav" "$work/gap-$n-$b.wav")
    done
    # Pad every tone to the same length so only the beeps tell them apart.
    sox "${parts[@]}" "$work/tone-$n.wav" pad 0.2 0
    sox "$work/tone-$n.wav" "$work/tone-$n-padded.wav" pad 0 "$(echo "1.8 - $(soxi -D "$work/tone-$n.wav")" | bc)"
    file="$out/$(printf '%02d-tone.mp3' "$n")"
    rm -f "$file"
    lame --quiet --noreplaygain -m m -b 64 -t "$work/tone-$n-padded.wav" "$file"
    id3v2 --delete-all "$file" >/dev/null
    id3v2 --id3v2-only \
        --song "${title[$n]}" \
        --artist "USB Melodrift" \
        --album "USB Melodrift play-order test" \
        --track "${track[$n]}/4" \
        "$file"
done
ls -l "$out"

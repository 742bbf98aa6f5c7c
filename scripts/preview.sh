#!/usr/bin/env bash
# Makes the README's moving picture with the project's own capture: the shipped demo captured
# for 30 s at 480x360, of which the last 5 s (the fade by then near full brightness) become an
# animated WebP of 400x300 at 20 frames a second, under 1 MB.
# Usage: scripts/preview.sh [output]   (default docs/preview.webp)
set -euo pipefail
cd "$(dirname "$0")/.."
output=${1:-docs/preview.webp}
scripts/install-deps.sh capture
build=build-preview
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSPRITE_TESTS=OFF -DSPRITE_BENCHMARKS=OFF \
    >/dev/null
cmake --build "$build" --target sprite-capture -j "$(nproc)" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# 100 video frames a second: the demo's own rate, so the clip moves at the demo's speed.
"$build/capture/sprite-capture" --data assets --size 480x360 --fps 100 --seconds 30 --crf 10 \
    "$work/demo.webm"
ffmpeg -v error -y -ss 25 -t 5 -i "$work/demo.webm" -an \
    -vf "fps=20,scale=400:300:flags=lanczos" -c:v libwebp_anim -lossless 0 -q:v 50 \
    -compression_level 6 -loop 0 "$work/preview.webp"
mv "$work/preview.webp" "$output"
echo "$output: $(stat -c %s "$output") bytes"

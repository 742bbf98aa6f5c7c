#!/usr/bin/env bash
# Measures sprite-capture with the shipped data; not a test, the figures go to the README.
# Usage: scripts/capture-bench.sh [minute] [speed] [memory]   (all three when none is named)
#   minute  a 60 s capture at 1920x1080, 60 frames/s: the frames and the sound ffprobe and ffmpeg
#           find, frame 1800 decoded against the headless host's own (PSNR), the file played to
#           its end in headless Chromium (when installed), and the loudness of each 10 s of sound
#   speed   frames per second of wall time at 1280x720 and 1920x1080, and where the time goes
#   memory  peak resident memory of a 5-minute capture against a 30-second one (640x360, 30/s)
# Everything runs niced, one capture at a time; the machine may be shared, so the load average
# is printed with the figures.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh capture
build="build-capture-bench"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSPRITE_TESTS=OFF -DSPRITE_BENCHMARKS=OFF \
    >/dev/null
nice -n 10 cmake --build "$build" --target sprite-capture capture_frame -j "$(nproc)" >/dev/null
capture=$PWD/$build/capture/sprite-capture
frame_tool=$PWD/$build/capture/capture_frame
assets=$PWD/assets
# The files stay for a look afterwards.
work=$PWD/$build/measure
mkdir -p "$work"

wanted=("$@")
[ ${#wanted[@]} -eq 0 ] && wanted=(minute speed memory)

load() {
    cut -d' ' -f1-3 /proc/loadavg
}

minute() {
    echo "== 60 s at 1920x1080, 60 frames/s (load $(load))"
    SPRITE_STATS=1 nice -n 10 "$capture" --data "$assets" --seconds 60 --force \
        "$work/minute.webm"
    ffprobe -v error -count_frames -show_entries stream=codec_name,width,height,nb_read_frames \
        -show_entries format=duration -of compact=p=0 "$work/minute.webm"
    local bytes rate
    rate=$(ffprobe -v error -select_streams a -show_entries stream=sample_rate -of csv=p=0 \
        "$work/minute.webm")
    bytes=$(ffmpeg -v error -i "$work/minute.webm" -map 0:a -f s16le -ac 2 - | wc -c)
    echo "sound: $((bytes / 4)) samples at $rate Hz = $(echo "scale=4; $bytes / 4 / $rate" | bc) s"
    echo "file: $(stat -c %s "$work/minute.webm") bytes"

    # Frame 1800 (from 0) as the headless host made it, against the decoded video's, both in
    # BT.709 4:2:0 as the video holds them.
    nice -n 10 "$frame_tool" "$assets" 1920x1080 60 0 1800 "$work/frame1800.ppm"
    ffmpeg -v info -i "$work/minute.webm" -i "$work/frame1800.ppm" -filter_complex \
        "[0:v]select=eq(n\,1800),setpts=PTS-STARTPTS[video];[1:v]scale=out_color_matrix=bt709:out_range=tv,format=yuv420p[original];[video][original]psnr" \
        -f null - 2>&1 | grep -o 'PSNR y:.*'
    ffmpeg -v error -i "$work/minute.webm" -vf "select=eq(n\,1800)" -frames:v 1 \
        "$work/decoded1800.png"
    echo "frame 1800: $work/decoded1800.png, the original $work/frame1800.ppm"

    # The file in a <video> element of headless Chromium (Debian's), to its end.
    if [ -x /usr/bin/chromium ] && command -v npm >/dev/null; then
        [ -f tests/web/node_modules/playwright-core/package.json ] ||
            (cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
        echo "in Chromium: $(node tests/web/play_video.mjs "$work/minute.webm" 4)"
    fi

    echo "loudness (RMS dBFS) of each 10 s:"
    ffmpeg -v error -i "$work/minute.webm" -map 0:a -af \
        "asetnsamples=n=$((rate * 10)),astats=metadata=1:reset=1,ametadata=mode=print:key=lavfi.astats.Overall.RMS_level:file=-" \
        -f null - | grep RMS_level | cut -d= -f2 | tr '\n' ' '
    echo
}

speed() {
    for size in 1280x720 1920x1080; do
        echo "== speed at $size (load $(load))"
        SPRITE_STATS=1 nice -n 10 "$capture" --data "$assets" --size "$size" --seconds 20 \
            --force "$work/speed.webm"
    done
}

memory() {
    for seconds in 30 300; do
        echo "== peak memory, $seconds s at 640x360, 30 frames/s (load $(load))"
        /usr/bin/time -f "peak resident memory: %M KiB, %e s" nice -n 10 "$capture" \
            --data "$assets" --size 640x360 --fps 30 --seconds "$seconds" --force \
            "$work/memory.webm"
    done
}

for part in "${wanted[@]}"; do
    case $part in
    minute | speed | memory) "$part" ;;
    *)
        echo "usage: $0 [minute] [speed] [memory]" >&2
        exit 2
        ;;
    esac
done

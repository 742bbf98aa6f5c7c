#!/usr/bin/env bash
# Measures sprite-capture with the shipped data; not a test, the figures go to the README.
# Usage: scripts/capture-bench.sh [minute] [speed] [memory]   (all three when none is named)
#   minute  a 60 s capture at 1920x1080, 60 frames/s: the frames and the sound ffprobe and ffmpeg
#           find, frame 1800 decoded against the headless host's own (PSNR), the file played to
#           its end in headless Chromium (when installed), and the loudness of each 10 s of sound
#   speed   frames per second of wall time at 1280x720 and 1920x1080, where the time goes, and
#           the capture's processor time against FFmpeg's encoding the same frames alone (the
#           frames and sound that reach the capture's encoders, written by capture_raw into a
#           pipe and a file, encoded by the ffmpeg program with the capture's settings)
#   memory  peak resident memory of a 5-minute capture against a 30-second one (640x360, 30/s)
# Everything runs niced, one capture at a time; the machine may be shared, so the load average
# is printed with the figures. SPRITE_CAPTURE_BEFORE=path/to/sprite-capture also times that
# build's capture in speed, between this one's and the encoders alone, for a comparison in one
# run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh capture
build="build-capture-bench"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSPRITE_TESTS=OFF -DSPRITE_BENCHMARKS=OFF \
    >/dev/null
nice -n 10 cmake --build "$build" --target sprite-capture capture_frame capture_raw \
    -j "$(nproc)" >/dev/null
capture=$PWD/$build/capture/sprite-capture
frame_tool=$PWD/$build/capture/capture_frame
raw_tool=$PWD/$build/capture/capture_raw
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

# Processor seconds (user and system) of a command, from /usr/bin/time's file $1.
processor_seconds() {
    awk '{ print $1 + $2 }' "$1"
}

# The same frames and sound as a capture of size $1 and $2 seconds (60 frames/s, the default
# seed) encoded by FFmpeg alone with the capture's settings (VP9 at the real-time speed 8, row
# threads, 2 threads, no look-ahead, quality 30, a key frame every 5 s; Opus at 128 kb/s and
# 48 kHz). Prints the encoders' processor seconds and, apart, what reading the frames from the
# pipe costs the ffmpeg program alone.
encoder_alone() {
    local size=$1 seconds=$2 raw=(-f rawvideo -pix_fmt yuv420p -s "$1" -r 60 -i -)
    nice -n 10 "$raw_tool" "$assets" "$size" 60 "$seconds" "$work/sound.raw" |
        /usr/bin/time -o "$work/time-video" -f "%U %S" nice -n 10 ffmpeg -v error -y \
            "${raw[@]}" -an -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -row-mt 1 \
            -lag-in-frames 0 -crf 30 -b:v 0 -threads 2 -g 300 -color_primaries bt709 \
            -color_trc bt709 -colorspace bt709 -color_range tv "$work/alone.webm"
    /usr/bin/time -o "$work/time-sound" -f "%U %S" nice -n 10 ffmpeg -v error -y -f s16le \
        -ar 44100 -ac 2 -i "$work/sound.raw" -c:a libopus -b:a 128k -ar 48000 "$work/alone.opus"
    nice -n 10 "$raw_tool" "$assets" "$size" 60 "$seconds" "$work/sound.raw" |
        /usr/bin/time -o "$work/time-reading" -f "%U %S" nice -n 10 ffmpeg -v error -y \
            "${raw[@]}" -f null -
    echo "$(processor_seconds "$work/time-video") $(processor_seconds "$work/time-sound")" \
        "$(processor_seconds "$work/time-reading")"
}

speed() {
    local seconds=20
    for size in 1280x720 1920x1080; do
        echo "== speed at $size (load $(load))"
        SPRITE_STATS=1 /usr/bin/time -o "$work/time-capture" -f "%U %S" nice -n 10 "$capture" \
            --data "$assets" --size "$size" --seconds "$seconds" --force "$work/speed.webm"
        if [ -n "${SPRITE_CAPTURE_BEFORE:-}" ]; then
            /usr/bin/time -o "$work/time-before" -f "%U %S" nice -n 10 "$SPRITE_CAPTURE_BEFORE" \
                --data "$assets" --size "$size" --seconds "$seconds" --force "$work/before.webm"
            echo "processor: $SPRITE_CAPTURE_BEFORE $(processor_seconds "$work/time-before") s"
        fi
        local alone
        alone=$(encoder_alone "$size" "$seconds")
        # The ratio leaves out the ffmpeg program's reading of the raw frames, which the
        # capture never does; with it counted, the second one.
        echo "$(processor_seconds "$work/time-capture") $alone" | awk -v load="$(load)" '{
            printf "processor: the capture %.2f s; FFmpeg encoding the same frames alone %.2f s " \
                "(the picture %.2f s, the sound %.2f s), and reading them %.2f s more: the " \
                "capture %.2fx the encoders alone (%.2fx counting the reading) (load %s)\n",
                $1, $2 - $4 + $3, $2 - $4, $3, $4, $1 / ($2 - $4 + $3), $1 / ($2 + $3), load }'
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

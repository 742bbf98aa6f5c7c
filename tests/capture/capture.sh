#!/usr/bin/env bash
# sprite-capture as a user runs it, its files checked with ffprobe and ffmpeg.
# Usage: capture.sh <sprite-capture binary> <assets folder> <case>
# Captures stay short and small so that the test run stays fast. Every process started here is
# waited for or ended by its id.
set -uo pipefail

capture=$1
assets=$2
case_name=$3

work=$(mktemp -d)
child=""
cleanup() {
    [ -n "$child" ] && kill "$child" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL ($case_name): $*" >&2
    exit 1
}

# Number of decoded frames of the stream kind $2 (v or a) of file $1.
frames_of() {
    ffprobe -v error -count_frames -select_streams "$2" -show_entries stream=nb_read_frames \
        -of csv=p=0 "$1"
}

sound_rate() {
    ffprobe -v error -select_streams a -show_entries stream=sample_rate -of csv=p=0 "$1"
}

# The decoded sound of file $1 in samples per channel at its own rate.
sound_samples() {
    local bytes
    bytes=$(ffmpeg -v error -i "$1" -map 0:a -f s16le -ac 2 - | wc -c)
    echo $((bytes / 4))
}

# A capture of $2 seconds at 30 frames/s into $1: the file has one picture stream of exactly
# that many frames and one sound stream of that length within one of its frames.
check_short() {
    local file=$1 seconds=$2 codec=$3 sound_codec=$4 frame_samples=$5
    "$capture" --data "$assets" --size 320x240 --fps 30 --seconds "$seconds" "$file" \
        2>"$work/stderr" || fail "exit code $? ($(cat "$work/stderr"))"
    [ ! -s "$work/stderr" ] || fail "said something: $(cat "$work/stderr")"
    local streams
    streams=$(ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 "$file")
    [ "$streams" = "$codec,320,240
$sound_codec" ] || fail "streams: $streams"
    local frames
    frames=$(frames_of "$file" v)
    [ "$frames" -eq $((seconds * 30)) ] || fail "$frames picture frames for $seconds s"
    local samples rate
    samples=$(sound_samples "$file")
    rate=$(sound_rate "$file")
    local expected=$((seconds * rate))
    local off=$((samples - expected))
    [ ${off#-} -le "$frame_samples" ] || fail "$samples sound samples at $rate Hz for $seconds s"
    echo "$file: $frames frames, $samples samples at $rate Hz"
}

case $case_name in
errors)
    # Each mistake: one line on standard error, a non-zero exit, and no file written.
    mkdir "$work/out" "$work/nodata"
    while IFS='|' read -r arguments says; do
        # shellcheck disable=SC2086
        (cd "$work/out" && "$capture" --data "$assets" $arguments) >"$work/stdout" \
            2>"$work/stderr"
        status=$?
        [ "$status" -ne 0 ] || fail "'$arguments' exited 0"
        [ "$(wc -l <"$work/stderr")" -eq 1 ] || fail "'$arguments' said: $(cat "$work/stderr")"
        grep -q -- "$says" "$work/stderr" || fail "'$arguments' said: $(cat "$work/stderr")"
        [ -z "$(ls -A "$work/out")" ] || fail "'$arguments' wrote $(ls -A "$work/out")"
    done <<EOF
--size 801x600 a.webm|even
--size 7682x4320 a.webm|larger than 7680x4320
--fps 0 a.webm|from 1 to 240
a.avi|unknown kind of file
--seconds 1 $work/missing/a.webm|does not exist
--seconds 1 /proc/self/a.webm|cannot write
--data $work/nowhere a.webm|no such folder
--crf 70 a.webm|from 0 to 63
--bogus a.webm|unknown option
EOF
    # An existing file stays as it is without --force, and is replaced with it.
    echo "keep me" >"$work/out/kept.webm"
    (cd "$work/out" && "$capture" --data "$assets" --seconds 1 kept.webm) 2>"$work/stderr" &&
        fail "an existing file was not refused"
    grep -q "exists already; --force replaces it" "$work/stderr" || fail "$(cat "$work/stderr")"
    [ "$(cat "$work/out/kept.webm")" = "keep me" ] || fail "the existing file was changed"
    (cd "$work/out" && "$capture" --data "$assets" --size 160x120 --seconds 0.5 --force \
        kept.webm) 2>"$work/stderr" || fail "--force: $(cat "$work/stderr")"
    [ "$(frames_of "$work/out/kept.webm" v)" -eq 30 ] || fail "--force did not replace the file"
    # A folder without the demo's files: a warning, and the capture goes on as the demo does.
    "$capture" --data "$work/nodata" --size 160x120 --seconds 0.5 "$work/empty.webm" \
        2>"$work/stderr" || fail "empty data folder: exit code $?"
    grep -q "holds none of the demo's files" "$work/stderr" || fail "$(cat "$work/stderr")"
    [ "$(frames_of "$work/empty.webm" v)" -eq 30 ] || fail "empty data folder: no video"
    # --help goes to standard output and ends well.
    "$capture" --help | grep -q "Usage: sprite-capture" || fail "--help"
    ;;
short_webm)
    check_short "$work/a.webm" 2 vp9 opus 960
    ;;
short_mp4)
    check_short "$work/a.mp4" 2 h264 aac 1024
    ;;
same_seed)
    # Two captures with the same seed are the same bytes; another seed gives another file.
    for extension in webm mp4; do
        for name in one two; do
            "$capture" --data "$assets" --size 160x120 --seconds 4 --seed 42 \
                "$work/$name.$extension" || fail "capture $name.$extension"
        done
        cmp "$work/one.$extension" "$work/two.$extension" ||
            fail "two .$extension captures with one seed differ"
    done
    "$capture" --data "$assets" --size 160x120 --seconds 4 --seed 43 "$work/three.webm" ||
        fail "capture three.webm"
    cmp -s "$work/one.webm" "$work/three.webm" && fail "another seed gave the same file"
    ;;
interrupted)
    # SIGINT in the middle: the capture finishes its frame, completes the file and says how far
    # it came; the file plays to there, its sound as long as its pictures.
    "$capture" --data "$assets" --size 320x240 --fps 30 --seconds 600 "$work/cut.webm" \
        2>"$work/stderr" &
    child=$!
    for _ in $(seq 1 600); do
        [ -s "$work/cut.webm" ] && [ "$(stat -c %s "$work/cut.webm")" -gt 60000 ] && break
        sleep 0.1
    done
    kill -INT "$child"
    wait "$child"
    status=$?
    child=""
    [ "$status" -eq 130 ] || fail "exit code $status after SIGINT: $(cat "$work/stderr")"
    done_frames=$(sed -n 's/.*stopped after \([0-9]*\) frames.*/\1/p' "$work/stderr")
    [ -n "$done_frames" ] || fail "no word of the stop: $(cat "$work/stderr")"
    { [ "$done_frames" -gt 0 ] && [ "$done_frames" -lt 18000 ]; } || fail "$done_frames frames"
    frames=$(frames_of "$work/cut.webm" v)
    [ "$frames" = "$done_frames" ] || fail "$frames frames in the file, $done_frames done"
    samples=$(sound_samples "$work/cut.webm")
    expected=$((done_frames * $(sound_rate "$work/cut.webm") / 30))
    off=$((samples - expected))
    [ ${off#-} -le 960 ] || fail "$samples sound samples for $done_frames frames"
    # The file is complete: it decodes to its end without a complaint.
    errors=$(ffmpeg -v error -i "$work/cut.webm" -f null - 2>&1)
    [ -z "$errors" ] || fail "decoding: $errors"
    echo "stopped after $done_frames frames; $frames frames and $samples samples in the file"
    ;;
*)
    fail "unknown case"
    ;;
esac
echo "PASS ($case_name)"

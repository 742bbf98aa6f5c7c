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

# The temporary files that captures left in folder $1.
leftovers() {
    find "$1" -maxdepth 1 -name '.*.part'
}

# File $1 decodes to its end without a complaint and holds pictures.
plays_to_end() {
    local errors
    errors=$(ffmpeg -v error -i "$1" -f null - 2>&1)
    [ -z "$errors" ] || fail "$1 does not decode: $errors"
    [ "$(frames_of "$1" v)" -gt 0 ] || fail "$1 holds no pictures"
    # The last picture on its own, as a player seeking to the end decodes it.
    ffmpeg -v error -sseof -0.5 -i "$1" -update 1 -y "$work/last.png" 2>&1 ||
        fail "$1: its last picture does not decode"
    [ -s "$work/last.png" ] || fail "$1: no last picture"
}

# Waits until the temporary file of a capture in folder $1 holds more than $2 bytes: the
# capture is then encoding. Fails when it never does.
await_encoding() {
    local part
    for _ in $(seq 1 3000); do
        part=$(leftovers "$1" | head -n 1)
        [ -n "$part" ] && [ "$(stat -c %s "$part")" -gt "$2" ] && return 0
        kill -0 "$child" 2>/dev/null || fail "the capture ended before it was encoding"
        sleep 0.05
    done
    fail "the capture's file did not grow"
}

# One line on standard error that says $1, a failure's exit code, and no file under the name
# $2 nor a temporary one beside it.
failed_cleanly() {
    local status=$1 says=$2 file=$3
    [ "$status" -ne 0 ] || fail "exited 0"
    [ "$status" -lt 128 ] || fail "killed by signal $((status - 128)): $(cat "$work/stderr")"
    [ "$(wc -l <"$work/stderr")" -eq 1 ] || fail "said: $(cat "$work/stderr")"
    grep -q -- "$says" "$work/stderr" || fail "said: $(cat "$work/stderr")"
    [ ! -e "$file" ] || fail "left $file"
    [ -z "$(leftovers "$(dirname "$file")")" ] || fail "left $(leftovers "$(dirname "$file")")"
}

# A capture of $2 seconds at 30 frames/s into $1: the file has one picture stream of exactly
# that many frames and one sound stream of that length within one of its frames.
check_short() {
    local file=$1 seconds=$2 codec=$3 sound_codec=$4 frame_samples=$5
    "$capture" --data "$assets" --size 320x240 --fps 30 --seconds "$seconds" "$file" \
        >"$work/stdout" 2>"$work/stderr" || fail "exit code $? ($(cat "$work/stderr"))"
    [ ! -s "$work/stderr" ] || fail "said something: $(cat "$work/stderr")"
    # One line to say what was made.
    local size
    size=$(stat -c %s "$file")
    [ "$(cat "$work/stdout")" = "sprite-capture: wrote $file: $seconds.00 s ($((seconds * 30)) \
frames at 30 fps), $(awk -v b="$size" 'BEGIN {
        if (b < 1e6) printf "%.0f kB", b / 1e3; else printf "%.1f MB", b / 1e6 }')" ] ||
        fail "summary: $(cat "$work/stdout")"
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
    plays_to_end "$file"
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
--data $assets/ms.xm a.webm|is a file, not a folder
--crf 70 a.webm|from 0 to 63
--bogus a.webm|unknown option
$(printf 'a%.0s' $(seq 1 251)).webm|the name is longer than the 255 bytes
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
    # A folder without any of the demo's files, by --data or as FOLDER: refused at once with
    # the launcher's own line and exit code, and no file.
    echo "not the demo's" >"$work/nodata/song.xm"
    for given in "--data $work/nodata" "$work/nodata"; do
        # shellcheck disable=SC2086
        "$capture" $given --size 160x120 --seconds 0.5 "$work/empty.webm" 2>"$work/stderr"
        status=$?
        [ "$status" -eq 1 ] || fail "'$given': exit code $status"
        [ "$(cat "$work/stderr")" = "sprite-capture: $work/nodata: holds none of the demo's \
files (ms.xm, ti.cng, tx.cng, 0.cng to 22.cng)" ] || fail "'$given' said: $(cat "$work/stderr")"
        [ ! -e "$work/empty.webm" ] || fail "'$given' wrote a video"
    done
    # The folder as the launcher takes it, before OUTPUT; one of the demo's files is enough.
    mkdir "$work/some"
    cp "$assets/tx.cng" "$work/some/"
    "$capture" "$work/some" --size 160x120 --seconds 0.5 "$work/some.webm" >/dev/null \
        2>"$work/stderr" || fail "FOLDER: exit code $? ($(cat "$work/stderr"))"
    [ "$(frames_of "$work/some.webm" v)" -eq 30 ] || fail "FOLDER: no video"
    # A folder of the demo's pictures without its music: a word of it, and the video as the
    # demo runs, silent; a module under another name is named.
    mkdir "$work/nomusic"
    cp "$assets"/*.cng "$work/nomusic/"
    cp "$assets/ms.xm" "$work/nomusic/Song.XM"
    "$capture" --data "$work/nomusic" --size 160x120 --seconds 0.5 "$work/silent.webm" \
        >/dev/null 2>"$work/stderr" || fail "no music: exit code $?"
    [ "$(wc -l <"$work/stderr")" -eq 1 ] || fail "no music: $(cat "$work/stderr")"
    grep -q "has no ms.xm.*Song.XM" "$work/stderr" || fail "no music: $(cat "$work/stderr")"
    [ "$(frames_of "$work/silent.webm" v)" -eq 30 ] || fail "no music: no video"
    # --help and --version, -h and -V as the launcher has them, go to standard output and end
    # well; the help says how long a video without music is.
    for help in --help -h; do
        "$capture" "$help" >"$work/stdout" || fail "$help: exit code $?"
        grep -q "Usage: sprite-capture \[options\] \[FOLDER\] OUTPUT" "$work/stdout" || fail "$help"
        grep -q "60 s when" "$work/stdout" || fail "$help: no word of the length without music"
    done
    for version in --version -V; do
        "$capture" "$version" | grep -qx "sprite-capture [0-9][0-9.]*" || fail "$version"
    done
    ;;
short_webm)
    check_short "$work/a.webm" 2 vp9 opus 960
    ;;
short_mp4)
    check_short "$work/a.mp4" 2 h264 aac 1024
    # The index comes before the data, so that a browser plays the file as it downloads.
    boxes=$(ffprobe -v trace "$work/a.mp4" 2>&1 | sed -n "s/.*type:'\(moov\|mdat\)'.*/\1/p" |
        tr '\n' ' ')
    [ "$boxes" = "moov mdat " ] || fail "top-level boxes in this order: $boxes"
    # The sound's edit list ends it with the last picture to the sample: 61 pictures at 60/s
    # are 44835 samples at 44.1 kHz, which no count of milliseconds gives.
    "$capture" --data "$assets" --size 160x120 --fps 60 --seconds 1.0166 "$work/b.mp4" \
        >/dev/null || fail "capture b.mp4"
    [ "$(frames_of "$work/b.mp4" v)" -eq 61 ] || fail "b.mp4: not 61 pictures"
    ffprobe -v trace "$work/b.mp4" >"$work/trace" 2>&1
    scale=$(sed -n 's/.*time scale = \([0-9]*\)$/\1/p' "$work/trace" | head -n 1)
    # The sound is the second stream, so its edit list comes second.
    edit=$(sed -n 's/.*duration=\([0-9]*\) time=.*/\1/p' "$work/trace" | sed -n 2p)
    [ -n "$scale" ] && [ -n "$edit" ] || fail "no edit list in b.mp4"
    [ $((edit * 44100)) -eq $((44835 * scale)) ] ||
        fail "the sound's edit list says $edit at $scale per second, not 44835 samples"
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
    await_encoding "$work" 60000
    # Until it is complete, nothing is under the file's name.
    [ ! -e "$work/cut.webm" ] || fail "cut.webm was there before it was complete"
    kill -INT "$child"
    wait "$child"
    status=$?
    child=""
    [ "$status" -eq 130 ] || fail "exit code $status after SIGINT: $(cat "$work/stderr")"
    done_frames=$(sed -n 's/.*stopped after \([0-9]*\) frames.*/\1/p' "$work/stderr")
    [ -n "$done_frames" ] || fail "no word of the stop: $(cat "$work/stderr")"
    { [ "$done_frames" -gt 0 ] && [ "$done_frames" -lt 18000 ]; } || fail "$done_frames frames"
    [ -z "$(leftovers "$work")" ] || fail "left $(leftovers "$work")"
    frames=$(frames_of "$work/cut.webm" v)
    [ "$frames" = "$done_frames" ] || fail "$frames frames in the file, $done_frames done"
    samples=$(sound_samples "$work/cut.webm")
    expected=$((done_frames * $(sound_rate "$work/cut.webm") / 30))
    off=$((samples - expected))
    # The sound of the demo's frames, 1/100 s each, as far as the last one shown: it may end
    # up to a picture's time before the last picture does, and Opus pads to its frame.
    [ ${off#-} -le $(($(sound_rate "$work/cut.webm") / 30 + 960)) ] ||
        fail "$samples sound samples for $done_frames frames"
    plays_to_end "$work/cut.webm"
    echo "stopped after $done_frames frames; $frames frames and $samples samples in the file"
    ;;
double_interrupt)
    # Two requests to stop during an MP4 capture: never an exit code of 0, and either a file
    # that plays to its end or none, and no temporary file. Once with the second request at
    # once, once when the first has been seen; each over an old file of the same name.
    for when in at_once after_the_first; do
        echo "the old video" >"$work/twice.mp4"
        "$capture" --data "$assets" --size 320x240 --fps 30 --seconds 600 --force \
            "$work/twice.mp4" 2>"$work/stderr" &
        child=$!
        await_encoding "$work" 200000
        kill -INT "$child"
        if [ "$when" = after_the_first ]; then
            for _ in $(seq 1 1200); do
                grep -q "stopping after" "$work/stderr" && break
                kill -0 "$child" 2>/dev/null || break
                sleep 0.01
            done
        fi
        kill -INT "$child" 2>/dev/null
        wait "$child"
        status=$?
        child=""
        [ "$status" -eq 130 ] || fail "$when: exit code $status: $(cat "$work/stderr")"
        [ -z "$(leftovers "$work")" ] || fail "$when: left $(leftovers "$work")"
        if [ "$(cat "$work/twice.mp4")" != "the old video" ]; then
            grep -q "is complete up to there" "$work/stderr" ||
                fail "$when: a new file without a word: $(cat "$work/stderr")"
            plays_to_end "$work/twice.mp4"
        else
            grep -q "no video was written" "$work/stderr" || fail "$when: $(cat "$work/stderr")"
        fi
        echo "$when: $(tail -n 1 "$work/stderr")"
    done
    ;;
file_limit)
    # A limit on a file's size: one line that names it, and no file; the file that --force
    # was to replace stays as it was.
    (ulimit -f 200 && exec "$capture" --data "$assets" --size 320x240 --seconds 120 \
        "$work/big.mp4") 2>"$work/stderr"
    failed_cleanly $? "ulimit -f" "$work/big.mp4"
    echo "the old video" >"$work/old.webm"
    (ulimit -f 200 && exec "$capture" --data "$assets" --size 320x240 --seconds 120 --force \
        "$work/old.webm") 2>"$work/stderr"
    status=$?
    [ "$(cat "$work/old.webm")" = "the old video" ] || fail "the old file was changed"
    mv "$work/old.webm" "$work/kept.webm"
    failed_cleanly "$status" "old.webm is as it was" "$work/old.webm"
    ;;
full_disk)
    # A disk that fills: one line, no file, and an old file survives a failed --force.
    mkdir "$work/small"
    if ! mount -t tmpfs -o size=400k tmpfs "$work/small" 2>/dev/null; then
        echo "SKIP: no small file system can be mounted here (needs root)"
        exit 77
    fi
    mounted="$work/small"
    trap 'umount "$mounted"; cleanup' EXIT
    "$capture" --data "$assets" --size 320x240 --seconds 120 "$work/small/full.webm" \
        2>"$work/stderr"
    failed_cleanly $? "No space left on device" "$work/small/full.webm"
    "$capture" --data "$assets" --size 160x120 --seconds 1 "$work/small/old.mp4" >/dev/null ||
        fail "a small capture did not fit"
    cp "$work/small/old.mp4" "$work/old.mp4"
    "$capture" --data "$assets" --size 320x240 --seconds 120 --force "$work/small/old.mp4" \
        2>"$work/stderr"
    status=$?
    cmp "$work/small/old.mp4" "$work/old.mp4" || fail "the old file was changed"
    mv "$work/small/old.mp4" "$work/kept.mp4"
    failed_cleanly "$status" "old.mp4 is as it was" "$work/small/old.mp4"
    ;;
odd_outputs)
    # A pipe as the output is refused at once, with or without --force, and stays a pipe.
    mkfifo "$work/pipe.mp4"
    for force in "" --force; do
        # shellcheck disable=SC2086
        timeout 60 "$capture" --data "$assets" --seconds 1 $force "$work/pipe.mp4" \
            2>"$work/stderr"
        status=$?
        [ "$status" -ne 124 ] || fail "'$force' waited on the pipe"
        [ "$status" -ne 0 ] || fail "'$force' exited 0"
        [ "$(wc -l <"$work/stderr")" -eq 1 ] || fail "'$force' said: $(cat "$work/stderr")"
        [ -p "$work/pipe.mp4" ] || fail "'$force' replaced the pipe"
    done
    grep -q "not a regular file" "$work/stderr" || fail "--force: $(cat "$work/stderr")"
    # A relative name in a current folder that is gone: one line, and nothing written into
    # the data folder (which the demo makes its current folder).
    mkdir "$work/data" "$work/gone"
    cp "$assets"/* "$work/data/"
    (cd "$work/gone" && rmdir "$work/gone" &&
        exec "$capture" --data "$work/data" --seconds 1 lost.webm) 2>"$work/stderr"
    status=$?
    failed_cleanly "$status" "current folder" "$work/data/lost.webm"
    [ -z "$(find "$work" -name 'lost.webm*')" ] || fail "wrote $(find "$work" -name 'lost.webm*')"
    ;;
stderr_gone)
    # Standard error a pipe that nobody reads: the capture's warnings cannot kill it, and the
    # video is made. A pipe with its only reader closed, so that every write meets EPIPE.
    mkdir "$work/nomusic" "$work/baddata"
    cp "$assets/tx.cng" "$work/nomusic/"
    printf 'not a module' >"$work/baddata/ms.xm"
    printf 'not a picture' >"$work/baddata/ti.cng"
    mkfifo "$work/pipe"
    # shellcheck disable=SC2094
    exec 3<>"$work/pipe" 4>"$work/pipe"
    exec 3<&-
    for data in nomusic baddata; do
        "$capture" --data "$work/$data" --size 160x120 --seconds 0.5 "$work/$data.webm" \
            2>&4 >/dev/null
        status=$?
        [ "$status" -eq 0 ] || fail "$data: exit code $status"
        [ "$(frames_of "$work/$data.webm" v)" -eq 30 ] || fail "$data: no video"
    done
    exec 4>&-
    ;;
memory_limit)
    # Under limits on the address space, from too little to start the encoders to enough for
    # a short capture: whatever the point where memory runs out, a failure is one line, an
    # exit code that is not a crash, and no file; a success a file that plays.
    for limit in 200000 300000 500000 700000 900000 1300000 2000000; do
        (ulimit -v "$limit" && exec "$capture" --data "$assets" --size 3840x2160 \
            --seconds 0.5 "$work/limited.webm") >/dev/null 2>"$work/stderr"
        status=$?
        if [ "$status" -eq 0 ]; then
            plays_to_end "$work/limited.webm"
            rm "$work/limited.webm"
        else
            failed_cleanly "$status" "sprite-capture: " "$work/limited.webm"
        fi
        echo "ulimit -v $limit: exit code $status $(cat "$work/stderr")"
    done
    ;;
demo_speed)
    # The demo runs at its own speed whatever the video's rate: two lossless captures at 25 and
    # 50 frames/s show the same picture at the same moment.
    for fps in 25 50; do
        "$capture" --data "$assets" --size 160x120 --fps "$fps" --seconds 6 --crf 0 \
            "$work/at$fps.mp4" >/dev/null || fail "capture at $fps frames/s"
    done
    picture() {
        ffmpeg -v error -i "$1" -vf "select=eq(n\\,$2)" -frames:v 1 -f rawvideo - | md5sum
    }
    for second in 2 5; do
        [ "$(picture "$work/at25.mp4" $((second * 25)))" = \
            "$(picture "$work/at50.mp4" $((second * 50)))" ] ||
            fail "at $second s the two captures differ"
    done
    # The pictures change from frame to frame there, so that the comparison means something.
    [ "$(picture "$work/at25.mp4" 125)" != "$(picture "$work/at25.mp4" 126)" ] ||
        fail "the demo stands still"
    ;;
made_meanwhile)
    # The output made by another program while the capture runs (which is then stopped, so that
    # it is surely still running): that file stays as it is, the complete video is kept beside
    # it under a name that the last line gives, and the exit code says that the capture did not
    # get its name.
    "$capture" --data "$assets" --size 320x240 --fps 30 --seconds 600 "$work/clip.webm" \
        >"$work/stdout" 2>"$work/stderr" &
    child=$!
    await_encoding "$work" 20000
    echo "another program's" >"$work/clip.webm"
    kill -INT "$child"
    wait "$child"
    status=$?
    child=""
    [ "$status" -eq 1 ] || fail "exit code $status: $(cat "$work/stderr")"
    [ "$(grep -c . "$work/stderr")" -eq 2 ] || fail "said: $(cat "$work/stderr")"
    grep -q "stopping after" "$work/stderr" || fail "said: $(cat "$work/stderr")"
    tail -n 1 "$work/stderr" | grep -q "clip.webm: made by another program meanwhile.*the \
complete video is kept as $work/clip-1.webm$" || fail "said: $(cat "$work/stderr")"
    [ "$(cat "$work/clip.webm")" = "another program's" ] || fail "the other program's file changed"
    plays_to_end "$work/clip-1.webm"
    [ -z "$(leftovers "$work")" ] || fail "left $(leftovers "$work")"
    ;;
moved_folder)
    # The output's folder renamed during the capture: the video is made in it all the same, and
    # what the capture says names where it is. Then the same with two requests to stop: the
    # line matches the disk, and nothing hidden is left.
    mkdir "$work/D"
    "$capture" --data "$assets" --size 320x240 --fps 30 --seconds 600 "$work/D/out.mp4" \
        >"$work/stdout" 2>"$work/stderr" &
    child=$!
    await_encoding "$work/D" 20000
    mv "$work/D" "$work/E"
    kill -INT "$child"
    wait "$child"
    status=$?
    child=""
    [ "$status" -eq 130 ] || fail "exit code $status: $(cat "$work/stderr")"
    tail -n 1 "$work/stderr" | grep -q "; $work/E/out.mp4 is complete up to there$" ||
        fail "said: $(cat "$work/stderr")"
    plays_to_end "$work/E/out.mp4"
    [ -z "$(leftovers "$work/E")" ] || fail "left $(leftovers "$work/E")"
    for round in 1 2 3 4; do
        rm -rf "$work/D" "$work/E"
        mkdir "$work/D"
        "$capture" --data "$assets" --size 320x240 --fps 30 --seconds 600 "$work/D/out.webm" \
            2>"$work/stderr" &
        child=$!
        await_encoding "$work/D" 20000
        mv "$work/D" "$work/E"
        kill -INT "$child"
        # The second at once in the first rounds; in the later ones once the first is seen.
        if [ "$round" -gt 2 ]; then
            for _ in $(seq 1 1200); do
                grep -q "stopping after" "$work/stderr" && break
                kill -0 "$child" 2>/dev/null || break
                sleep 0.01
            done
        fi
        kill -INT "$child" 2>/dev/null
        wait "$child"
        status=$?
        child=""
        [ "$status" -eq 130 ] || fail "round $round: exit code $status: $(cat "$work/stderr")"
        [ -z "$(leftovers "$work/E")" ] || fail "round $round: left $(leftovers "$work/E")"
        if grep -q "is complete up to there" "$work/stderr"; then
            grep -q "$work/E/out.webm is complete up to there" "$work/stderr" ||
                fail "round $round: $(cat "$work/stderr")"
            plays_to_end "$work/E/out.webm"
        else
            grep -q "no video was written" "$work/stderr" ||
                fail "round $round: $(cat "$work/stderr")"
            [ ! -e "$work/E/out.webm" ] || fail "round $round: a video without a word"
        fi
        echo "round $round: $(tail -n 1 "$work/stderr")"
    done
    ;;
signals)
    # Signals that would end the capture without a word: one line naming each, exit code
    # 128 + its number, and nothing left. A processor-time limit as ulimit -t sets it too.
    for signal in USR1 USR2 ALRM PROF VTALRM IO PWR XCPU RTMIN+1 RTMAX; do
        "$capture" --data "$assets" --size 320x240 --fps 30 --seconds 600 "$work/sig.webm" \
            2>"$work/stderr" &
        child=$!
        await_encoding "$work" 20000
        kill -s "$signal" "$child"
        wait "$child"
        status=$?
        child=""
        number=$(kill -l "$signal")
        [ "$status" -eq $((128 + number)) ] || fail "SIG$signal: exit code $status"
        [ "$(wc -l <"$work/stderr")" -eq 1 ] || fail "SIG$signal said: $(cat "$work/stderr")"
        grep -q "^sprite-capture: ended by SIG.*; no video was written$" "$work/stderr" ||
            fail "SIG$signal said: $(cat "$work/stderr")"
        [ ! -e "$work/sig.webm" ] || fail "SIG$signal left sig.webm"
        [ -z "$(leftovers "$work")" ] || fail "SIG$signal left $(leftovers "$work")"
    done
    (ulimit -t 2 && exec "$capture" --data "$assets" --size 640x480 --seconds 600 \
        "$work/cpu.webm") 2>"$work/stderr"
    status=$?
    [ "$status" -eq $((128 + $(kill -l XCPU))) ] || fail "ulimit -t: exit code $status"
    failed_cleanly 1 "ended by SIGXCPU (the limit on processor time, ulimit -t)" "$work/cpu.webm"
    ;;
protected_output)
    # --force onto a file that the folder's sticky bit keeps from this user: refused at the
    # start, before any work, and the file stays as it was. Root may replace any file, so root
    # runs it as another user.
    if [ "$(id -u)" -ne 0 ]; then
        echo "SKIP: needs root, to make another user's file"
        exit 77
    fi
    chmod 755 "$work"
    mkdir -m 1777 "$work/shared"
    echo "someone's video" >"$work/shared/theirs.webm"
    chmod 666 "$work/shared/theirs.webm"
    setpriv --reuid 65534 --regid 65534 --clear-groups "$capture" --data "$assets" --force \
        "$work/shared/theirs.webm" 2>"$work/stderr"
    status=$?
    [ "$status" -eq 2 ] || fail "exit code $status: $(cat "$work/stderr")"
    [ "$(wc -l <"$work/stderr")" -eq 1 ] || fail "said: $(cat "$work/stderr")"
    grep -q "belongs to another user in a folder with the sticky bit" "$work/stderr" ||
        fail "said: $(cat "$work/stderr")"
    [ "$(cat "$work/shared/theirs.webm")" = "someone's video" ] || fail "the file was changed"
    [ -z "$(leftovers "$work/shared")" ] || fail "left $(leftovers "$work/shared")"
    ;;
shipped_data)
    # Without a FOLDER, the data installed beside the program, as the launcher plays it:
    # PREFIX/share/games/sprite for PREFIX/bin/sprite-capture.
    mkdir -p "$work/prefix/bin" "$work/prefix/share/games"
    cp "$capture" "$work/prefix/bin/sprite-capture"
    cp -r "$assets" "$work/prefix/share/games/sprite"
    "$work/prefix/bin/sprite-capture" --size 160x120 --seconds 0.5 "$work/shipped.webm" \
        >/dev/null 2>"$work/stderr" || fail "exit code $? ($(cat "$work/stderr"))"
    [ ! -s "$work/stderr" ] || fail "said: $(cat "$work/stderr")"
    # The same bytes as a capture of that folder named.
    "$capture" --data "$assets" --size 160x120 --seconds 0.5 "$work/named.webm" >/dev/null ||
        fail "the capture with --data"
    cmp -s "$work/shipped.webm" "$work/named.webm" || fail "not the shipped data"
    rm -r "$work/prefix/share/games/sprite"
    "$work/prefix/bin/sprite-capture" --seconds 0.5 "$work/none.webm" 2>"$work/stderr"
    status=$?
    [ "$status" -eq 2 ] || fail "without shipped data: exit code $status"
    grep -q "the shipped data is not installed at $work/prefix/share/games/sprite" \
        "$work/stderr" || fail "said: $(cat "$work/stderr")"
    [ ! -e "$work/none.webm" ] || fail "wrote a video without data"
    ;;
thread_limit)
    # No thread may start: one line, a failure's exit code, no file. Root is not held to the
    # limit, so root runs it as another user.
    as_user=()
    if [ "$(id -u)" -eq 0 ]; then
        as_user=(setpriv --reuid 65534 --regid 65534 --clear-groups)
        chmod 777 "$work"
    fi
    # The leak checker of a sanitizer build needs a thread of its own at the exit.
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
    for extension in webm mp4; do
        "${as_user[@]}" bash -c 'ulimit -u 1 && exec "$@"' - "$capture" --data "$assets" \
            --size 320x240 --seconds 1 "$work/threads.$extension" 2>"$work/stderr"
        failed_cleanly $? "no file was written" "$work/threads.$extension"
    done
    ;;
*)
    fail "unknown case"
    ;;
esac
echo "PASS ($case_name)"

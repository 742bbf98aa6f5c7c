#!/usr/bin/env bash
# End-to-end runs of the real `sprite` under Xvfb, as a user starts it.
# Usage: e2e.sh <sprite binary> <assets folder> <case>
# Every wait is bounded and every process started here is ended by its id.
set -uo pipefail

sprite=$1
assets=$2
case_name=$3
source "$(dirname "$0")/harness.sh"


# A copy of the data folder in $work/data, to be spoiled by the case.
data_copy() {
    cp -r "$assets" "$work/data" || fail "cannot copy the data files"
}

# Runs the demo on the spoiled copy: its window must come, and Escape must end it with code 0.
hostile_run() {
    start_demo "$work/data" SDL_AUDIODRIVER=dummy
    wait_window
    sleep 0.5
    press_escape || fail "Escape did not end the demo"
    [ "$status" -eq 0 ] || fail "exit code $status"
}

# Another program takes the window away ($1: windowclose or windowkill): the demo must end by
# itself through its teardown, with exit code 0 and no word from Xlib.
window_taken() {
    start_display
    start_demo "$assets" SDL_AUDIODRIVER=dummy
    wait_window
    sleep 0.5
    xdotool "$1" "$window" 2>/dev/null
    wait_exit 10 || fail "the demo did not end after $1"
    [ "$status" -eq 0 ] || fail "exit code $status"
    grep -q "X Error\|X connection\|XIO" "$work/stderr" && fail "Xlib ended the demo"
    return 0
}

screenshot() {
    xwd -root -silent | convert xwd:- "$1" 2>/dev/null || fail "screenshot failed"
}

# Mean brightness (0..1) of a picture.
mean_of() { convert "$1" -colorspace Gray -format '%[fx:mean]' info:; }
deviation_of() { convert "$1" -colorspace Gray -format '%[fx:standard_deviation]' info:; }
greater() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }

case "$case_name" in
screen)
    start_display
    start_demo "$assets" SDL_AUDIODRIVER=dummy
    wait_window
    sleep 1
    screenshot "$work/early.png"
    sleep 4
    screenshot "$work/late.png"
    early=$(mean_of "$work/early.png")
    late=$(mean_of "$work/late.png")
    echo "brightness early $early late $late"
    greater "$late" "$early" || fail "the screen does not brighten"
    # The fade is slow (a tenth of a level per frame), so judge the pictures by their contrast
    # relative to the brightness reached, not by absolute levels.
    spread=$(deviation_of "$work/late.png")
    contrast=$(awk -v d="$spread" -v m="$late" 'BEGIN { print d / m }')
    echo "contrast $contrast"
    greater "$contrast" 0.3 || fail "the screen shows no pictures (contrast $contrast)"
    [ -n "${E2E_KEEP:-}" ] && cp "$work"/*.png "$E2E_KEEP"/
    press_escape || fail "Escape did not end the demo"
    [ "$status" -eq 0 ] || fail "exit code $status"
    ;;
escape)
    start_display
    start_demo "$assets" SDL_AUDIODRIVER=dummy
    wait_window
    sleep 0.5
    press_escape || fail "Escape did not end the demo"
    [ "$status" -eq 0 ] || fail "exit code $status"
    ;;
sound)
    start_display
    start_demo "$assets" SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/sound.raw"
    wait_window
    sleep 6
    press_escape || fail "Escape did not end the demo"
    [ "$status" -eq 0 ] || fail "exit code $status"
    [ -s "$work/sound.raw" ] || fail "no sound captured"
    bytes=$(stat -c %s "$work/sound.raw")
    echo "captured $bytes bytes"
    # The first second against the fifth: the volume rises frame by frame.
    first=$(sox -t raw -r 44100 -e signed -b 16 -c 2 "$work/sound.raw" -n trim 0 1 stat 2>&1 | awk '/RMS.*amplitude/ { print $3 }')
    later=$(sox -t raw -r 44100 -e signed -b 16 -c 2 "$work/sound.raw" -n trim 4 1 stat 2>&1 | awk '/RMS.*amplitude/ { print $3 }')
    echo "RMS first second $first, fifth second $later"
    greater "$later" 0.001 || fail "the sound is silent"
    greater "$later" "$first" || fail "the volume does not rise"
    ;;
nodisplay)
    unset DISPLAY WAYLAND_DISPLAY SDL_VIDEODRIVER
    start_demo "$assets" SDL_AUDIODRIVER=dummy
    wait_exit 20 || fail "the demo did not end without a display"
    [ "$status" -eq 0 ] || fail "exit code $status"
    head -n1 "$work/stderr" | grep -qx "Error: Can't open DirectX 7 Or later" ||
        fail "first message: $(head -n1 "$work/stderr")"
    ;;
noaudio)
    start_display
    start_demo "$assets" SDL_AUDIODRIVER=no-such-driver
    # The message is a real dialog titled "Error"; without focus it needs one before Return.
    wait_error_dialog
    for _ in 1 2 3 4 5; do
        xdotool windowfocus "$dialog" 2>/dev/null
        xdotool key Return 2>/dev/null
        wait_exit 2 && break
    done
    kill -0 "$demo" 2>/dev/null && fail "the dialog did not end the demo"
    [ "$status" -eq 0 ] || fail "exit code $status"
    grep -q "Sprite" <(xwininfo -root -tree 2>/dev/null) && fail "the screen opened after the message"
    # Before the box, one line says how to run without sound, and nothing comes before it.
    head -n1 "$work/stderr" |
        grep -qx "sprite: no sound device can be opened (.*); SDL_AUDIODRIVER=dummy runs the demo silent" ||
        fail "first line: $(head -n1 "$work/stderr")"
    ;;
display_gone)
    # A display named that is not there, and no place for Wayland's socket: the program's own
    # message is all that standard error holds.
    unset WAYLAND_DISPLAY XDG_RUNTIME_DIR SDL_VIDEODRIVER
    gone=""
    for number in $(seq 900 999); do
        [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ] || { gone=$number; break; }
    done
    [ -n "$gone" ] || fail "no unused display number"
    DISPLAY=:$gone start_demo "$assets" SDL_AUDIODRIVER=dummy
    wait_exit 20 || fail "the demo did not end without its display"
    [ "$status" -eq 0 ] || fail "exit code $status"
    [ "$(cat "$work/stderr")" = "Error: Can't open DirectX 7 Or later" ] ||
        fail "standard error holds more than the program's message"
    ;;
nodata)
    start_display
    mkdir "$work/empty"
    start_demo "$work/empty" SDL_AUDIODRIVER=dummy
    wait_window
    sleep 0.5
    screenshot "$work/early.png"
    sleep 4
    screenshot "$work/late.png"
    early=$(mean_of "$work/early.png")
    late=$(mean_of "$work/late.png")
    echo "brightness early $early late $late"
    greater "$late" "$early" || fail "the white screen does not fade in"
    spread=$(deviation_of "$work/late.png")
    contrast=$(awk -v d="$spread" -v m="$late" 'BEGIN { print d / m }')
    echo "contrast $contrast"
    greater 0.05 "$contrast" || fail "the screen is not a plain white (contrast $contrast)"
    [ -s "$work/stderr" ] && grep -q "Error" "$work/stderr" && fail "a message was shown"
    press_escape || fail "Escape did not end the demo"
    [ "$status" -eq 0 ] || fail "exit code $status"
    ;;
module_folder)
    start_display
    data_copy
    rm "$work/data/ms.xm" && mkdir "$work/data/ms.xm"
    hostile_run
    ;;
module_endless)
    start_display
    data_copy
    ln -sf /dev/zero "$work/data/ms.xm"
    hostile_run
    ;;
fifo_pictures)
    start_display
    data_copy
    for name in ms.xm ti.cng 7.cng; do
        rm "$work/data/$name" && mkfifo "$work/data/$name"
    done
    hostile_run
    ;;
window_closed)
    window_taken windowclose
    ;;
window_killed)
    window_taken windowkill
    ;;
terminate_loading)
    # Every data file takes a second to open, so the loading lasts 26 seconds; SIGTERM during
    # it must end the demo through its teardown once the open under way is done.
    [ -f "${E2E_SLOW_WORK:-}" ] || fail "no slow-work library (E2E_SLOW_WORK)"
    start_display
    start_demo "$assets" SDL_AUDIODRIVER=dummy LD_PRELOAD="$E2E_SLOW_WORK" \
        ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
    wait_window
    asked=$(date +%s.%N)
    kill -TERM "$demo"
    # The open under way takes its second; then the request is honoured as any other.
    wait_exit 3 || fail "SIGTERM did not end the loading demo within 3 s"
    echo "ended $(awk -v a="$asked" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }') s after SIGTERM"
    [ "$status" -eq 0 ] || fail "exit code $status"
    # The loads skipped because the demo is ending are no fault of the files.
    ! grep -q "left out" "$work/stderr" || fail "skipped files were reported as unusable"
    ;;
*)
    fail "unknown case $case_name"
    ;;
esac
echo "PASS: $case_name"

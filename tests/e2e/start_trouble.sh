#!/usr/bin/env bash
# The real `sprite` in trouble at start, under Xvfb.
# Usage: start_trouble.sh <sprite binary> <assets folder> <case>
#   box_term, box_hangup, box_interrupt  one SIGTERM, SIGHUP or SIGINT while the "Error" box is
#                  up (no sound device, or an 8-bit screen): the box closes and the demo ends
#                  through its teardown within 2 s, exit code 0, nothing of the box left.
#   box_twice      two requests at once while the box is up: the same.
#   box_killed     SIGKILL while the box is up: no teardown (exit code 137), but the box and its
#                  processes still go within 2 s.
#   box_copy_hangup  SIGHUP to the box's copy of the program alone: the box and its processes go
#                  within 2 s, the demo goes on through its teardown (exit code 0) and, the box
#                  never answered, prints the box's text on standard error.
#   box_unshown    a video driver that has no boxes (SDL's offscreen one, no display named): the
#                  box's text on standard error instead, exit code 0.
#   trial_stuck_killed  the renderer's trial stuck in its driver (preloaded) and the demo killed
#                  (SIGKILL): the trial's copy goes within 2 s.
#   trial_stuck_term  the same, with SIGTERM: the demo ends within 2 s, exit code 0, and the
#                  copy goes too.
#   inherited      the copies' variables inherited, the old names and a marker naming the demo's
#                  parent: the demo shows its window and ends with Escape, the box of a start
#                  without sound is shown, and sprite-capture (where built) answers --version.
#   memory_limit   an address-space limit of 500,000 kB, under which the OpenGL renderer on
#                  Mesa's rasteriser crashes as it is made: the demo shows its window on the
#                  window's own framebuffer and ends with Escape, exit code 0.
#   renderer_crash a renderer that crashes on any machine (preloaded): the same, and the
#                  statistics name the failed trial.
# Every wait is bounded and every process started here is ended by its id.
set -uo pipefail

sprite=$1
assets=$2
case_name=$3
source "$(dirname "$0")/harness.sh"

# Every process below $1, one id a line.
descendants() {
    local child
    for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do
        echo "$child"
        descendants "$child"
    done
}

box_processes=""
# More environment settings for the demo of a box case.
settings=()

# The ids in $box_processes still running (a zombie has ended).
still_running() {
    local id state
    for id in $box_processes; do
        state=$(awk '{ print $3 }' "/proc/$id/stat" 2>/dev/null)
        [ -n "$state" ] && [ "$state" != Z ] && echo "$id"
    done
}

# A box left behind by a failed case goes with the display.
cleanup_more() {
    local left
    left=$(still_running)
    [ -n "$left" ] && kill -9 $left 2>/dev/null
    return 0
}

box_window() { xwininfo -root -tree 2>/dev/null | awk '/"Error"/ { print $1; exit }'; }

# Waits up to twenty seconds for the box to be on the screen, and notes the processes that show it.
wait_box() {
    for _ in $(seq 200); do
        kill -0 "$demo" 2>/dev/null || fail "the demo ended before its box"
        local box
        box=$(box_window)
        if [ -n "$box" ] && xwininfo -id "$box" 2>/dev/null | grep -q 'Map State: IsViewable'; then
            box_processes=$(descendants "$demo")
            [ -n "$box_processes" ] && return 0
        fi
        sleep 0.1
    done
    fail "no box titled Error on the screen, shown by a process of the demo's"
}

# Sends the signals named, one after the other at once, while the box is up, to the demo (to
# its box's copy of the program when $target is "copy"); the demo must end within 2 s with exit
# code $expected (0 when not set), and the box's window and processes must go with it.
box_answers() {
    local cause=$1
    shift
    if [ "$cause" = eightbit ]; then
        start_display 800x600x8
        start_demo "$assets" SDL_AUDIODRIVER=dummy "${settings[@]}"
    else
        start_display
        start_demo "$assets" SDL_AUDIODRIVER=no-such-driver "${settings[@]}"
    fi
    wait_box
    local signal start ended=0 receiver=$demo
    if [ "${target:-demo}" = copy ]; then
        receiver=$(ps -o pid= --ppid "$demo" | head -n1 | tr -d ' ')
        [ -n "$receiver" ] || fail "no copy of the program shows the box"
    fi
    start=$(date +%s%N)
    for signal in "$@"; do
        kill -"$signal" "$receiver"
    done
    for _ in $(seq 100); do
        kill -0 "$demo" 2>/dev/null || { ended=1; break; }
        [ $(($(date +%s%N) - start)) -gt 2000000000 ] && break
        sleep 0.02
    done
    [ $ended -eq 1 ] || fail "SIG$* did not end the demo within 2 s"
    wait "$demo"
    status=$?
    echo "SIG$* ended the demo after $((($(date +%s%N) - start) / 1000000)) ms"
    [ "$status" -eq "${expected:-0}" ] || fail "exit code $status"
    # What the box's processes leave goes once they are gone, at most 2 s more.
    for _ in $(seq 100); do
        [ -z "$(box_window)" ] && [ -z "$(still_running)" ] && break
        [ $(($(date +%s%N) - start)) -gt 4000000000 ] && break
        sleep 0.02
    done
    [ -z "$(box_window)" ] || fail "the box's window stayed on the screen"
    left=$(still_running)
    [ -z "$left" ] || fail "the box's processes stayed: $left"
    return 0
}

# Waits up to twenty seconds for the stuck trial's mark; sets stuck to the copy's id.
wait_stuck() {
    for _ in $(seq 200); do
        kill -0 "$demo" 2>/dev/null || fail "the demo ended before its trial was stuck"
        if [ -s "$work/stuck" ]; then
            stuck=$(cat "$work/stuck")
            return 0
        fi
        sleep 0.1
    done
    fail "the renderer's trial did not start"
}

# The stuck trial's copy must go within 2 s of $1 (nanoseconds since the epoch).
copy_goes() {
    local state
    while :; do
        state=$(awk '{ print $3 }' "/proc/$stuck/stat" 2>/dev/null)
        if [ -z "$state" ] || [ "$state" = Z ]; then
            echo "the trial's copy went $((($(date +%s%N) - $1) / 1000000)) ms after the signal"
            return 0
        fi
        [ $(($(date +%s%N) - $1)) -gt 2000000000 ] && break
        sleep 0.02
    done
    kill -9 "$stuck" 2>/dev/null
    fail "the renderer's trial stayed after the demo"
}

# The renderer's trial stuck in its driver; the demo gets signal $1.
trial_stuck() {
    [ -f "${E2E_STUCK_RENDERER:-}" ] || fail "no stuck renderer (E2E_STUCK_RENDERER)"
    start_display
    start_demo "$assets" SDL_AUDIODRIVER=dummy LD_PRELOAD="$E2E_STUCK_RENDERER" \
        E2E_STUCK_MARK="$work/stuck" \
        ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
    wait_stuck
    [ "$stuck" != "$demo" ] || fail "the trial is not made by a copy"
    local start
    start=$(date +%s%N)
    kill -"$1" "$demo"
    if [ "$1" = TERM ]; then
        wait_exit 2 || fail "SIGTERM did not end the demo within 2 s of its stuck trial"
        [ "$status" -eq 0 ] || fail "exit code $status"
    fi
    copy_goes "$start"
}

# The demo must show its window and end with Escape, exit code 0, on the window's framebuffer.
runs_on_surface() {
    wait_window
    press_escape || fail "Escape did not end the demo"
    [ "$status" -eq 0 ] || fail "exit code $status"
    stats=$(grep '^stats:' "$work/stderr")
    echo "$stats"
    [[ $stats == *"presentation window surface"* ]] || fail "not shown on the window surface"
}

case "$case_name" in
box_term) box_answers noaudio TERM ;;
box_hangup) box_answers eightbit HUP ;;
box_interrupt) box_answers noaudio INT ;;
box_twice) box_answers eightbit INT TERM ;;
box_killed) expected=137 box_answers noaudio KILL ;;
box_copy_hangup)
    target=copy box_answers noaudio HUP
    grep -qx "Error: Can't open DirectX or Sound Card is not present" "$work/stderr" ||
        fail "the unanswered box's text is not on standard error"
    ;;
box_unshown)
    unset DISPLAY WAYLAND_DISPLAY
    start_demo "$assets" SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=no-such-driver
    wait_exit 20 || fail "the demo did not end"
    [ "$status" -eq 0 ] || fail "exit code $status"
    grep -qx "Error: Can't open DirectX or Sound Card is not present" "$work/stderr" ||
        fail "the box that could not be shown left no text on standard error"
    ;;
trial_stuck_killed) trial_stuck KILL ;;
trial_stuck_term) trial_stuck TERM ;;
inherited)
    # Each as an inherited variable would hold it; the marker names the demo's parent (this
    # script, which the demo's subshell becomes) and a standard output that is no copy's.
    inherited=(SPRITE_RENDERER_PROBE=1 SPRITE_DIALOG=$$ SPRITE_DIALOG_TEXT=inherited
        SPRITE_COPY_TEXT=inherited SPRITE_COPY_OWNER=1)
    if [ -n "${E2E_CAPTURE:-}" ]; then
        version=$(env "${inherited[@]}" "SPRITE_COPY=dialog $$ 1 1" "$E2E_CAPTURE" --version 2>&1)
        [[ $version == "sprite-capture "* ]] || fail "sprite-capture --version: $version"
        echo "sprite-capture --version: $version"
    fi
    settings=("${inherited[@]}" "SPRITE_COPY=dialog $$ 1 1")
    box_answers noaudio TERM
    grep -q inherited "$work/stderr" && fail "an inherited text was shown"
    start_demo "$assets" SDL_AUDIODRIVER=dummy "${inherited[@]}" "SPRITE_COPY=renderer-probe $$ 1 1"
    wait_window
    press_escape || fail "Escape did not end the demo"
    [ "$status" -eq 0 ] || fail "exit code $status"
    ;;
memory_limit)
    start_display
    limit=500000 start_demo "$assets" SDL_AUDIODRIVER=dummy SPRITE_STATS=1
    runs_on_surface
    ;;
renderer_crash)
    [ -f "${E2E_CRASH_RENDERER:-}" ] || fail "no crashing renderer (E2E_CRASH_RENDERER)"
    start_display
    start_demo "$assets" SDL_AUDIODRIVER=dummy SPRITE_STATS=1 LD_PRELOAD="$E2E_CRASH_RENDERER" \
        ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
    runs_on_surface
    [[ $stats == *"the renderer's trial failed"* ]] || fail "the crash was not the trial's"
    ;;
*)
    fail "unknown case $case_name"
    ;;
esac
echo "PASS: $case_name"

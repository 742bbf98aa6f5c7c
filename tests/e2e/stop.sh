#!/usr/bin/env bash
# The real `sprite` under Xvfb asked to end in ways a user or a desktop does: it must end at
# once, through its teardown, with exit code 0.
# Usage: stop.sh <sprite binary> <assets folder> <big_work binary> <case>
# Cases: closed_stderr (started as `sprite 2>&-` with an unusable file), vanished_reader (the
# reader of standard error goes after three lines), hangup and quit (SIGHUP, SIGQUIT while
# running), stop_<what> (SIGTERM during a long load: reading, png, jpeg, progressive, module),
# escape_loading and close_loading (Escape, the close button during a long load), minimised (the
# processor time while minimised), scans (a JPEG of 5000 scans is refused at once). The long
# loads are slowed by a preloaded library, so that they outlast the request on any machine, and
# each request waits until the load is under way. Every wait is bounded and every process started
# here is ended by its id; the time from the request to the end is printed.
set -uo pipefail

sprite=$1
assets=$2
big_work=$3
case_name=$4
# shellcheck source=tests/e2e/harness.sh
source "$(dirname "$0")/harness.sh"

now() { date +%s.%N; }
greater() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }

# The teardown hides the window, which prints the statistics line.
teardown_seen() {
    grep -q "^stats: frames" "$work/stderr" || fail "no teardown (no statistics line)"
}

# Ends the demo with signal $1 and waits up to $2 seconds; prints and checks the time taken.
stop_with() {
    local asked
    asked=$(now)
    kill "-$1" "$demo"
    wait_exit "$2" || fail "SIG$1 did not end the demo within $2 s"
    echo "ended $(since "$asked") s after SIG$1"
    [ "$status" -eq 0 ] || fail "exit code $status after SIG$1"
}

data=$work/data
mkdir "$data"

# Starts the demo in $data, without sound, printing its statistics at the end; the arguments
# are more variables for its environment.
start_in_data() {
    start_demo "$data" SDL_AUDIODRIVER=dummy SPRITE_STATS=1 "$@"
}

# Starts the demo with the work $1 slowed (see slow_work.cpp), so that it lasts many seconds on
# any machine, and waits for its window and for that work to be under way.
start_slowed() {
    [ -f "${E2E_SLOW_WORK:-}" ] || fail "no slow-work library (E2E_SLOW_WORK)"
    start_in_data E2E_SLOW="$1" E2E_SLOW_MARK="$work/under_way" LD_PRELOAD="$E2E_SLOW_WORK" \
        ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
    wait_window 200
    for _ in $(seq 600); do
        [ -e "$work/under_way" ] && return 0
        kill -0 "$demo" 2>/dev/null || fail "the demo ended early"
        sleep 0.05
    done
    fail "the slowed work ($1) did not begin within 30 s"
}

# A request is honoured within a second on an idle machine; the bound leaves room for a busy one.
bound=${STOP_WITHIN:-2}

start_display 800x600x24
case "$case_name" in
closed_stderr)
    # Descriptor 2 stays free for the display connection unless the program fills it first; the
    # unusable file's line must not go into the X stream.
    cp "$assets"/* "$data/"
    head -c 1000 /dev/urandom >"$data/7.cng"
    (cd "$data" && exec env SDL_AUDIODRIVER=dummy "$sprite" >"$work/stdout" 2>&-) &
    demo=$!
    pids+=("$demo")
    wait_window 200
    sleep 1
    press_escape 3 || fail "Escape did not end the demo"
    [ "$status" -eq 0 ] || fail "exit code $status"
    wait_window_gone=$(xdotool search --name '^Sprite$' 2>/dev/null | head -n1)
    [ -z "$wait_window_gone" ] || fail "the window stayed"
    ;;
vanished_reader)
    # Every data file takes a second to open (a slow disk), so the lines about the unusable
    # ones come a second apart and most are written after the reader has gone.
    [ -f "${E2E_SLOW_WORK:-}" ] || fail "no slow-work library (E2E_SLOW_WORK)"
    cp "$assets"/* "$data/"
    for n in $(seq 0 22); do
        head -c 1000 /dev/urandom >"$data/$n.cng"
    done
    mkfifo "$work/pipe"
    head -n 3 <"$work/pipe" >"$work/stderr" &
    reader=$!
    pids+=("$reader")
    (cd "$data" && exec env SDL_AUDIODRIVER=dummy LD_PRELOAD="$E2E_SLOW_WORK" \
        ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
        "$sprite" >"$work/stdout" 2>"$work/pipe") &
    demo=$!
    pids+=("$demo")
    wait_window 200
    for _ in $(seq 300); do
        kill -0 "$reader" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$reader" 2>/dev/null && fail "the reader did not get three lines"
    # Two more files are left out meanwhile, their lines written to no one.
    sleep 2.5
    kill -0 "$demo" 2>/dev/null || {
        wait "$demo"
        fail "the demo ended with code $? when its reader went"
    }
    stop_with TERM "$bound"
    ;;
hangup | quit)
    cp "$assets"/* "$data/"
    start_in_data
    wait_window 200
    sleep 1
    signal=HUP
    [ "$case_name" = quit ] && signal=QUIT
    stop_with "$signal" "$bound"
    teardown_seen
    ;;
stop_*)
    what=${case_name#stop_}
    case "$what" in
    reading)
        truncate -s 1G "$data/ti.cng"
        slowed=read
        ;;
    module)
        cp "$assets/ms.xm" "$data/ms.xm"
        slowed=module
        ;;
    png)
        "$big_work" png "$data/ti.cng" || fail "no fixture"
        slowed=png
        ;;
    jpeg | progressive)
        "$big_work" "$what" "$data/ti.cng" || fail "no fixture"
        slowed=jpeg
        ;;
    *) fail "unknown case" ;;
    esac
    start_slowed "$slowed"
    # scripts/stop-times.sh asks at several moments into the load, which lasts many seconds.
    sleep "${STOP_AFTER:-0}"
    kill -0 "$demo" 2>/dev/null || fail "the demo ended early"
    # Nothing is drawn before the load ends, and the window is there.
    [ "$(xwininfo -id "$window" 2>/dev/null | grep -c 'Map State: IsViewable')" = 1 ] ||
        fail "no window"
    stop_with TERM "$bound"
    teardown_seen
    grep -Eq "^stats: frames [01]," "$work/stderr" || fail "the load had ended before the request"
    ! grep -q "left out" "$work/stderr" || fail "a load given up was reported as unusable"
    ;;
escape_loading | close_loading)
    # Escape, or the window's close button (openbox's Alt+F4), while a huge picture decodes.
    "$big_work" png "$data/ti.cng" || fail "no fixture"
    start_slowed png
    asked=$(now)
    xdotool windowfocus "$window" 2>/dev/null
    if [ "$case_name" = escape_loading ]; then
        xdotool keydown Escape sleep 0.2 keyup Escape 2>/dev/null
    else
        xdotool key alt+F4 2>/dev/null
    fi
    wait_exit "$bound" || fail "the demo did not end within $bound s"
    echo "ended $(since "$asked") s after the request"
    [ "$status" -eq 0 ] || fail "exit code $status"
    teardown_seen
    grep -Eq "^stats: frames [01]," "$work/stderr" || fail "the load had ended before the request"
    ;;
minimised)
    # Minimised, nothing is shown, and the frames are paced by the display's clock, not a spin.
    cp "$assets"/* "$data/"
    start_in_data
    wait_window 200
    sleep 1
    xdotool windowminimize "$window" 2>/dev/null || fail "cannot minimise"
    sleep 1
    xwininfo -id "$window" 2>/dev/null | grep -q "Map State: IsUnMapped" || fail "not minimised"
    ticks() { awk '{ print $14 + $15 }' "/proc/$demo/stat"; }
    before=$(ticks)
    sleep 5
    after=$(ticks)
    share=$(awk -v a="$before" -v b="$after" -v hz="$(getconf CLK_TCK)" \
        'BEGIN { printf "%.1f", 100 * (b - a) / hz / 5 }')
    echo "minimised for 5 s: ${share} % of a core"
    # A spin takes most of a core; the frames themselves take a few per cent (up to 10 in a
    # sanitized debug build on a busy machine).
    greater 20 "$share" || fail "minimised, it took ${share} % of a core"
    stop_with TERM "$bound"
    teardown_seen
    ;;
scans)
    # Refused, with its reason, after a hundred scans rather than decoded 5000 times over.
    "$big_work" scans "$data/ti.cng" || fail "no fixture"
    started=$(now)
    start_in_data
    for _ in $(seq 600); do
        grep -q "^sprite: ti.cng: left out: damaged picture: more than 100 scans" "$work/stderr" &&
            break
        kill -0 "$demo" 2>/dev/null || fail "the demo ended early"
        sleep 0.1
    done
    grep -q "^sprite: ti.cng: left out: damaged picture: more than 100 scans" "$work/stderr" ||
        fail "the picture of 5000 scans was not refused within 60 s"
    echo "refused $(since "$started") s after the start"
    wait_window 200
    stop_with TERM "$bound"
    teardown_seen
    ;;
*)
    fail "unknown case $case_name"
    ;;
esac
echo "PASS: $case_name"

#!/usr/bin/env bash
# End-to-end runs of the Windows build's sprite.exe under Wine, on a display of its own, from the
# shipped data as a user starts it: the scene on the screen, the music's level rising, Escape and
# the window's closing each ending the demo with exit code 0, and the messages titled "Error"
# without a sound device and without a display.
#   scripts/wine-e2e.sh [build-dir]        default: build-windows
# WINE_PROGRAM and WINE_DATA name another sprite.exe and data folder (an unpacked release);
# WINE_E2E_CASES a few of the cases.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath -m "${1:-build-windows}")
program=$(realpath "${WINE_PROGRAM:-$build_dir/sprite.exe}")
assets=$(realpath "${WINE_DATA:-$PWD/assets}")
# shellcheck source=scripts/wine-env.sh
. scripts/wine-env.sh
wine_run=$PWD/cmake/wine-run.sh
mkdir -p "$build_dir"
wine_start "$build_dir"
work=$(mktemp -d)
demo=""
# No command here may fail: under set -e the first failure would end the handler, leaving
# Xvfb and the Wine server behind.
cleanup() {
    if [ -n "$demo" ]; then
        kill "$demo" 2>/dev/null || true
    fi
    wine_stop
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
    echo "wine-e2e: FAIL ($case_name): $*"
    if [ -f "$work/stderr" ]; then
        grep -v -E '^(ALSA lib|CRITICAL)' "$work/stderr" | tail -n 20
    fi
    failures=$((failures + 1))
    return 1
}

# Starts the demo in folder $1 with the environment that follows.
start_demo() {
    local folder=$1
    shift
    (cd "$folder" && exec env "$@" "$wine_run" "$program") >"$work/stdout" 2>"$work/stderr" &
    demo=$!
}
# Waits up to $1 seconds for the demo to end; sets status.
wait_exit() {
    for _ in $(seq $(($1 * 10))); do
        if ! kill -0 "$demo" 2>/dev/null; then
            status=0
            wait "$demo" || status=$?
            demo=""
            return 0
        fi
        sleep 0.1
    done
    return 1
}
# Waits (at most a minute: Wine's first start of a program is slow) for the demo's window.
wait_window() {
    for _ in $(seq 600); do
        kill -0 "$demo" 2>/dev/null || { fail "the demo ended early"; return 1; }
        window=$(xdotool search --onlyvisible --name '^Sprite$' 2>/dev/null | head -n 1 || true)
        [ -n "$window" ] && return 0
        sleep 0.1
    done
    fail "no window"
}
# Sends key $1 to the window and waits for the end with exit code 0.
end_with_key() {
    xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
    xdotool key --window "$window" "$1" >/dev/null 2>&1 || true
    xdotool key "$1" >/dev/null 2>&1 || true
    wait_exit 20 || { fail "$1 did not end the demo"; return 1; }
    [ "$status" -eq 0 ] || { fail "exit code $status"; return 1; }
}
screenshot() { xwd -root -silent | convert xwd:- "$1"; }
mean_of() { convert "$1" -colorspace Gray -format '%[fx:mean]' info:; }
deviation_of() { convert "$1" -colorspace Gray -format '%[fx:standard_deviation]' info:; }
greater() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }
rms_of() {
    sox -t raw -r 44100 -e signed -b 16 -c 2 "$1" -n trim "$2" 1 stat 2>&1 |
        awk '/RMS.*amplitude/ { print $3 }'
}

run_case() {
    case_name=$1
    rm -f "$work"/*
    case "$case_name" in
    scene)
        start_demo "$assets" SDL_AUDIODRIVER=dummy
        wait_window || return 1
        sleep 1
        screenshot "$work/early.png"
        sleep 9
        screenshot "$work/scene.png"
        [ -n "${E2E_KEEP:-}" ] && cp "$work/scene.png" "$E2E_KEEP/wine-scene.png"
        local early mean spread contrast
        early=$(mean_of "$work/early.png")
        mean=$(mean_of "$work/scene.png")
        spread=$(deviation_of "$work/scene.png")
        contrast=$(awk -v d="$spread" -v m="$mean" 'BEGIN { print (m > 0) ? d / m : 0 }')
        echo "wine-e2e: scene: brightness $early at 1 s, $mean at 10 s, contrast $contrast"
        greater "$mean" "$early" || fail "the screen does not brighten" || return 1
        # The fade from black is slow: the pictures are judged by their contrast relative to the
        # brightness reached.
        greater "$contrast" 0.3 || fail "the screen shows no pictures (contrast $contrast)" || return 1
        end_with_key Escape
        ;;
    sound)
        start_demo "$assets" SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/sound.raw"
        wait_window || return 1
        sleep 7
        end_with_key Escape || return 1
        [ -s "$work/sound.raw" ] || fail "no sound captured" || return 1
        local first later
        first=$(rms_of "$work/sound.raw" 0)
        later=$(rms_of "$work/sound.raw" 4)
        echo "wine-e2e: music RMS first second $first, fifth second $later"
        greater "$first" 0 || fail "the first second is silent" || return 1
        greater "$later" "$first" || fail "the music does not get louder" || return 1
        ;;
    noaudio)
        start_demo "$assets" SDL_AUDIODRIVER=no-such-driver
        local dialog=""
        for _ in $(seq 600); do
            dialog=$(xdotool search --onlyvisible --name '^Error$' 2>/dev/null | head -n 1 || true)
            [ -n "$dialog" ] && break
            kill -0 "$demo" 2>/dev/null || break
            sleep 0.1
        done
        [ -n "$dialog" ] || fail "no dialog titled Error" || return 1
        for _ in 1 2 3 4 5; do
            xdotool windowactivate "$dialog" >/dev/null 2>&1 || true
            xdotool key Return >/dev/null 2>&1 || true
            wait_exit 2 && break
        done
        [ -z "$demo" ] || fail "the dialog did not end the demo" || return 1
        [ "$status" -eq 0 ] || fail "exit code $status" || return 1
        ;;
    nodisplay)
        start_demo "$assets" SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=no-such-driver
        wait_exit 60 || fail "the demo did not end without a display" || return 1
        [ "$status" -eq 0 ] || fail "exit code $status" || return 1
        grep -qx "Error: Can't open DirectX 7 Or later" <(tr -d '\r' <"$work/stderr") ||
            fail "no message: $(head -n 1 "$work/stderr")" || return 1
        ;;
    close)
        start_demo "$assets" SDL_AUDIODRIVER=dummy
        wait_window || return 1
        sleep 1
        # Wine turns Alt+F4 into the system menu's Close, the message the close button sends.
        end_with_key alt+F4
        ;;
    esac
}

for name in ${WINE_E2E_CASES:-scene sound close noaudio nodisplay}; do
    if run_case "$name"; then
        echo "wine-e2e: $name passed"
    fi
done
[ "$failures" -eq 0 ] || { echo "wine-e2e: $failures failed"; exit 1; }
echo "wine-e2e: all passed"

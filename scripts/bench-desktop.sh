#!/usr/bin/env bash
# The whole program on a desktop: the real `sprite` under Xvfb (with openbox), at 800x600 and
# 1920x1080, each alone and beside four busy loops, for a number of seconds each. Reports what
# the program itself prints with SPRITE_STATS=1 (frames, frames/s, frame times, processor time
# per frame, audio underruns, presentation path) and its peak resident memory.
#
#   scripts/bench-desktop.sh [seconds per run, default 60] [--sizes "800x600 1920x1080"]
#                            [--loads "0 4"] [--binary path/to/sprite]
# Sound goes to SDL's disk driver, which drains at the real rate, writing into the null device.
set -euo pipefail

seconds=60
sizes="800x600 1920x1080"
loads="0 4"
binary=""
while [ $# -gt 0 ]; do
    case $1 in
        --sizes) sizes=$2; shift 2 ;;
        --loads) loads=$2; shift 2 ;;
        --binary) binary=$2; shift 2 ;;
        *)
            if ! [[ $1 =~ ^[1-9][0-9]*$ ]]; then
                echo "usage: $0 [seconds] [--sizes LIST] [--loads LIST] [--binary PATH]" >&2
                exit 2
            fi
            seconds=$1
            shift
            ;;
    esac
done

root=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "$binary" ]; then
    build=$root/build-bench
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSPRITE_TESTS=OFF >/dev/null
    cmake --build "$build" --target sprite -j2 >/dev/null
    binary=$build/sprite
fi
binary=$(realpath "$binary")

work=$(mktemp -d)
# The disk driver's writes run on the program's own audio thread; into the null device they cost
# nothing, so the program's processor time holds none of them (a file cost that thread about
# 2 ms a second).
sound_sink=/dev/null
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    sleep 0.2
    for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
    [ -n "${KEEP:-}" ] && cp "$work/stderr" "$KEEP"; rm -rf "$work"
}
trap cleanup EXIT

# One run: size, busy loops; prints one table row.
run() {
    local size=$1 busy=$2 run_pids=()
    Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$work/display" 2>/dev/null &
    run_pids+=($!)
    for _ in $(seq 100); do
        [ -s "$work/display" ] && break
        sleep 0.05
    done
    local display=:$(head -n1 "$work/display")
    DISPLAY=$display openbox --sm-disable >/dev/null 2>&1 &
    run_pids+=($!)
    sleep 0.5
    for _ in $(seq "$busy"); do
        bash -c 'while :; do :; done' &
        run_pids+=($!)
    done
    pids+=("${run_pids[@]}")
    (cd "$root/assets" && exec env DISPLAY="$display" SPRITE_STATS=1 SDL_AUDIODRIVER=disk \
        SDL_DISKAUDIOFILE="$sound_sink" "$binary" >/dev/null 2>"$work/stderr") &
    local demo=$! peak=0
    pids+=($demo)
    for _ in $(seq "$seconds"); do
        sleep 1
        local now
        now=$(awk '/^VmHWM/ { print $2 }' "/proc/$demo/status" 2>/dev/null || echo 0)
        [ -n "$now" ] && [ "$now" -gt "$peak" ] && peak=$now
    done
    # Escape ends the demo through its normal teardown, which prints the statistics.
    local window
    window=$(DISPLAY=$display xdotool search --onlyvisible --name '^Sprite$' 2>/dev/null | head -n1) || true
    [ -n "$window" ] && DISPLAY=$display xdotool windowfocus "$window" 2>/dev/null || true
    DISPLAY=$display xdotool keydown Escape sleep 0.3 keyup Escape 2>/dev/null || true
    for _ in $(seq 50); do
        kill -0 "$demo" 2>/dev/null || break
        sleep 0.1
    done
    kill "$demo" 2>/dev/null || true
    wait "$demo" 2>/dev/null || true
    for pid in "${run_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${run_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    local stats
    stats=$(grep '^stats:' "$work/stderr" | tail -n1)
    if [ -z "$stats" ]; then
        echo "| $size | $busy | no statistics: $(tail -n1 "$work/stderr") |"
        return
    fi
    # "stats: frames N, F frames/s, frame time median A ms, 99th percentile B ms, max C ms,
    #  cpu D ms/frame, audio underruns U, presentation P"
    echo "$stats" | awk -v size="$size" -v busy="$busy" -v peak="$peak" -F', ' '
        { for (i = 1; i <= NF; i++) field[i] = $i }
        function number(text) { match(text, /[0-9.]+/); return substr(text, RSTART, RLENGTH) }
        END {
            path = field[8]; for (i = 9; i <= NF; i++) path = path ", " field[i]
            sub(/^presentation /, "", path)
            printf "| %s | %s | %s | %s | %s | %s | %s | %s | %s | %.0f | %s |\n", size, busy,
                number(field[1]), number(field[2]), number(field[3]), number(substr(field[4], 17)),
                number(field[5]), number(field[6]), number(field[7]), peak / 1024, path
        }'
}

echo "$seconds s per run, $(nproc) processors, load before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "| screen | busy loops | frames | frames/s | median ms | p99 ms | max ms | cpu ms/frame | underruns | peak MB | presentation |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
for size in $sizes; do
    for busy in $loads; do
        run "$size" "$busy"
    done
done

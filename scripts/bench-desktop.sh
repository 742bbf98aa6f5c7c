#!/usr/bin/env bash
# The whole program on a desktop: the real `sprite` under Xvfb (with openbox), at 800x600 and
# 1920x1080, each alone and beside four busy loops, for a number of seconds each. Reports what
# the program itself prints with SPRITE_STATS=1 (frames, frames/s, frame times, processor time
# per frame, audio underruns, presentation path) and its peak resident memory. Then the whole
# machine's processor time per presented frame: the program's and the X server's (both from
# /proc/PID/stat over the same span), during the fade (from 3 s to 40 s, where every pixel
# changes each frame) and in the steady scene after it (from 46 s to the end of the run).
#
#   scripts/bench-desktop.sh [seconds per run, default 60] [--sizes "800x600 1920x1080"]
#                            [--loads "0 4"] [--binary path/to/sprite]
#                            [--baseline path/to/other/sprite-or-build-folder] [--rounds N]
# With --baseline, each case runs the other build too, in turns (N rounds of both), and the
# whole machine's figures are set side by side as ratios.
# Sound goes to SDL's disk driver, which drains at the real rate, writing into the null device.
set -euo pipefail

seconds=60
sizes="800x600 1920x1080"
loads="0 4"
binary=""
baseline=""
rounds=1
while [ $# -gt 0 ]; do
    case $1 in
        --sizes) sizes=$2; shift 2 ;;
        --loads) loads=$2; shift 2 ;;
        --binary) binary=$2; shift 2 ;;
        --baseline) baseline=$2; shift 2 ;;
        --rounds) rounds=$2; shift 2 ;;
        *)
            if ! [[ $1 =~ ^[1-9][0-9]*$ ]]; then
                echo "usage: $0 [seconds] [--sizes LIST] [--loads LIST] [--binary PATH]" \
                    "[--baseline PATH] [--rounds N]" >&2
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
if [ -n "$baseline" ]; then
    [ -d "$baseline" ] && baseline=$baseline/sprite
    [ -x "$baseline" ] || { echo "$0: no program at $baseline" >&2; exit 2; }
    baseline=$(realpath "$baseline")
fi
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "$0: --rounds takes a number" >&2; exit 2; }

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

# ---- The whole machine's time per frame, by phase ----------------------------------------------

# The fade ends at about 50 s on a 60 Hz display: until then the gamma ramp changes on most
# frames, and every pixel with it.
fade_from=3
fade_to=40
steady_from=55

# Processor time of a process and all its threads so far, in clock ticks.
cpu_ticks() {
    awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat" 2>/dev/null || echo 0
}

# At second $1 of a run, notes the time and the program's ($2) and the X server's ($3) ticks
# where a phase starts or ends.
phase_note() {
    case $1 in
        "$fade_from" | "$fade_to" | "$steady_from" | "$seconds")
            echo "$1 $(date +%s.%N) $(cpu_ticks "$2") $(cpu_ticks "$3")" >>"$work/samples" ;;
    esac
}

# One line for the phase table from the samples and the run's frame rate $3 (the frames are
# paced, so a span's frames are its length times the rate): build $1, case $2.
phase_line() {
    local label=$1 case_name=$2 rate=$3
    awk -v label="$label" -v name="$case_name" -v rate="$rate" -v tick="$(getconf CLK_TCK)" \
        -v fade_from="$fade_from" -v fade_to="$fade_to" -v steady_from="$steady_from" \
        -v last="$seconds" '
        { at[$1] = $2; program[$1] = $3; server[$1] = $4 }
        function span(from, to,   frames) {
            if (!(from in at) || !(to in at) || rate <= 0) return "- - -"
            frames = (at[to] - at[from]) * rate
            return sprintf("%.3f %.3f %.3f", (program[to] - program[from]) * 1000 / tick / frames,
                (server[to] - server[from]) * 1000 / tick / frames,
                (program[to] - program[from] + server[to] - server[from]) * 1000 / tick / frames)
        }
        END { print name, label, span(fade_from, fade_to), span(steady_from, last) }
    ' "$work/samples" >>"$work/phases"
}

# The table of phases; with a baseline, each case's mean whole-machine figures as ratios.
phase_table() {
    [ -s "$work/phases" ] || return 0
    echo
    echo "Processor time per presented frame, ms (program + X server = whole machine):"
    echo "| case | build | fade: program | X server | whole | steady: program | X server | whole |"
    echo "|---|---|---|---|---|---|---|---|"
    awk '{ printf "| %s | %s | %s | %s | %s | %s | %s | %s |\n", $1, $2, $3, $4, $5, $6, $7, $8 }' \
        "$work/phases"
    [ -n "$baseline" ] || return 0
    echo
    echo "| case | whole machine, fade: this / baseline | steady: this / baseline |"
    echo "|---|---|---|"
    awk '
        $5 != "-" { fade[$1, $2] += $5; fades[$1, $2]++ }
        $8 != "-" { steady[$1, $2] += $8; steadies[$1, $2]++ }
        { cases[$1] = 1 }
        function ratio(sum, count, name) {
            if (!count[name, "this"] || !count[name, "baseline"] || !sum[name, "baseline"])
                return "-"
            this = sum[name, "this"] / count[name, "this"]
            return sprintf("%.2f", this / (sum[name, "baseline"] / count[name, "baseline"]))
        }
        END { for (name in cases) printf "| %s | %s | %s |\n", name,
            ratio(fade, fades, name), ratio(steady, steadies, name) }
    ' "$work/phases"
}

# ---- One run ------------------------------------------------------------------------------------

# One run: size, busy loops[, program, its label]; prints one table row.
run() {
    local size=$1 busy=$2 program=${3:-$binary} label=${4:-this} run_pids=()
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
        SDL_DISKAUDIOFILE="$sound_sink" "$program" >/dev/null 2>"$work/stderr") &
    local demo=$! peak=0
    pids+=($demo)
    rm -f "$work/samples"
    for second in $(seq "$seconds"); do
        sleep 1
        phase_note "$second" "$demo" "${run_pids[0]}"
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
        echo "| $size ($label) | $busy | no statistics: $(tail -n1 "$work/stderr") |"
        return
    fi
    phase_line "$label" "${size}/${busy}" "$(echo "$stats" | awk -F', ' '{ print $2 + 0 }')"
    # "stats: frames N, F frames/s, frame time median A ms, 99th percentile B ms, max C ms,
    #  cpu D ms/frame, audio underruns U, presentation P"
    echo "$stats" | awk -v size="$size ($label)" -v busy="$busy" -v peak="$peak" -F', ' '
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
        for _ in $(seq "$rounds"); do
            [ -n "$baseline" ] && run "$size" "$busy" "$baseline" baseline
            run "$size" "$busy"
        done
    done
done
phase_table

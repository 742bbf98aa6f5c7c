#!/usr/bin/env bash
# Whether the music drops out beside other work, and whether the demo's own underrun counter says
# so: runs the demo under Xvfb for SECONDS with LOOPS busy loops beside it, its sound written to a
# file by SDL's disk driver, and compares the silent stretches in that file with the underruns it
# counted (SPRITE_STATS=1). A device pull that finds the ring short plays zeros for what is
# missing, so a dropout is a stretch of exact silence that starts and ends on loud samples; a
# quiet passage of the music fades into and out of its silence.
#
#   scripts/sound-under-load.sh [--starve-mixer] [SECONDS [LOOPS [build folder]]]
#
# --starve-mixer moves the mixing thread to SCHED_IDLE two seconds in, so that the busy loops
# starve it: dropouts on purpose, to see the counter and the sound agree when there are some.
# It also reports each of the demo's threads' processor time and wake-ups per second from two
# seconds in to the end (the mixer, the main thread, and SDL's device thread, which here also
# writes the file).
set -uo pipefail

starve=""
if [ "${1:-}" = --starve-mixer ]; then
    starve=1
    shift
fi
seconds=${1:-15}
loops=${2:-4}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${3:-$root/build}")
[ -x "$build/sprite" ] || { echo "build the demo first: cmake --build $build --target sprite" >&2; exit 2; }

cd "$root/tests/e2e" || exit 2
# shellcheck source=tests/e2e/harness.sh
. ./harness.sh
start_display 800x600x24
for _ in $(seq "$loops"); do
    sh -c 'while :; do :; done' &
    pids+=($!)
done
# What the demo's thread named by id is: main, mixer (the one thread that is neither the main one
# nor SDL's), device (SDL's audio thread) or sdl (another of SDL's).
thread_role() {
    [ "$1" = "$demo" ] && { echo main; return; }
    case $(cat "/proc/$demo/task/$1/comm" 2>/dev/null) in
    SDLAudio*) echo device ;;
    SDL*) echo sdl ;;
    *) echo mixer ;;
    esac
}

# One line per thread: id, role, processor nanoseconds, voluntary switches (its wake-ups).
thread_times() {
    local task tid
    for task in /proc/"$demo"/task/*; do
        tid=${task##*/}
        echo "$tid $(thread_role "$tid") $(cut -d' ' -f1 "$task/schedstat" 2>/dev/null)" \
            "$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$task/status" 2>/dev/null)"
    done
}

# The threads' costs between two snapshots taken $3 seconds apart.
thread_costs() {
    echo "threads, from 2 s in to the end (per second of wall time):"
    join <(sort "$1") <(sort "$2") | awk -v seconds="$3" '
        NF == 7 { printf "  %-6s %6.2f ms of processor, %6.1f wake-ups\n", $2,
                  ($6 - $3) / 1e6 / seconds, ($7 - $4) / seconds }'
}

cd "$root/assets" || exit 2
SPRITE_STATS=1 SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/sound.raw" "$build/sprite" \
    2>"$work/stderr" &
demo=$!
pids+=("$demo")
sleep 2
thread_times >"$work/threads-start"
if [ -n "$starve" ]; then
    for task in /proc/"$demo"/task/*; do
        tid=${task##*/}
        # The main thread and SDL's own threads keep their places; the one left mixes.
        [ "$tid" = "$demo" ] && continue
        case $(cat "$task/comm" 2>/dev/null) in SDL*) continue ;; esac
        chrt -i -p 0 "$tid" && echo "thread $tid (the mixer) now runs only when nothing else does"
    done
fi
sleep $((seconds - 2))
thread_times >"$work/threads-end"
press_escape 5 || fail "the demo did not end on Escape"
underruns=$(sed -n 's/.*audio underruns \([0-9]*\).*/\1/p' "$work/stderr")
[ -n "$underruns" ] || fail "the demo printed no statistics"
thread_costs "$work/threads-start" "$work/threads-end" $((seconds - 2))
grep '^stats:' "$work/stderr" | tail -n1
python3 - "$work/sound.raw" "$underruns" "$loops" <<'EOF'
import array
import sys

samples = array.array('h')
with open(sys.argv[1], 'rb') as f:
    samples.frombytes(f.read())
underruns, loops = int(sys.argv[2]), int(sys.argv[3])
frames = len(samples) // 2
silent = lambda n: samples[2 * n] == 0 and samples[2 * n + 1] == 0
start = 0
while start < frames and silent(start):
    start += 1
# Stretches of 256 or more silent frames after the music's first sound, with the loudest sample
# of the 32 frames on either side.
runs = []
n = start
while n < frames:
    if not silent(n):
        n += 1
        continue
    end = n
    while end < frames and silent(end):
        end += 1
    if end - n >= 256 and end < frames:
        before = max(abs(v) for v in samples[2 * max(start, n - 32):2 * n])
        after = max(abs(v) for v in samples[2 * end:2 * min(frames, end + 32)])
        runs.append((n, end - n, before, after))
    n = end
abrupt = [r for r in runs if min(r[2], r[3]) >= 16]
print(f'{loops} busy loops, {frames / 44100:.1f} s of sound from {start / 44100:.2f} s: '
      f'underruns counted {underruns}; silent stretches of 256+ frames {len(runs)}, '
      f'{sum(r[1] for r in runs)} frames, of which abrupt (loud on both sides) {len(abrupt)}, '
      f'{sum(r[1] for r in abrupt)} frames')
for n, length, before, after in runs[:20]:
    print(f'  at {(n - start) / 44100:6.2f} s after the first sound: {length:6d} frames, '
          f'loudest before {before}, after {after}')
EOF

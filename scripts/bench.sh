#!/usr/bin/env bash
# Builds the benchmarks in Release (build-bench) and runs the demo's three of them:
#   bench_frame  one whole frame with the shipped data against its floor (the same bytes moved
#                by memset and memcpy), and their ratio;
#   bench_load   the start-up to the first flip, each shipped picture's load, and each PNG and
#                JPEG decode against the library's own read loop, with their ratios;
#   bench_mix    seconds of music mixed per second of processor time, and how soon a volume
#                change is heard.
# Times are CPU times: the machines this runs on are shared. Then, unless told otherwise:
#   the instructions of one frame under callgrind (a run of N frames minus a run of none, and
#   frames 1000 to 2000 once the falling sprites have spread), when valgrind is installed;
#   the peak resident memory of the demo itself, run headless for a few seconds.
#
#   scripts/bench.sh [repetitions, default 5] [--no-callgrind] [--no-memory]
set -euo pipefail

repetitions=5
callgrind=1
memory=1
for argument in "$@"; do
    case $argument in
        --no-callgrind) callgrind=0 ;;
        --no-memory) memory=0 ;;
        *)
            if ! [[ $argument =~ ^[1-9][0-9]*$ ]]; then
                echo "usage: $0 [repetitions] [--no-callgrind] [--no-memory]" >&2
                exit 2
            fi
            repetitions=$argument
            ;;
    esac
done

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSPRITE_TESTS=OFF >/dev/null
cmake --build "$build" --target bench_frame bench_load bench_mix sprite -j2 >/dev/null

# The median of the repetitions for each benchmark, and the ratios the programs print.
run() {
    echo
    echo "== $1"
    "$build/bench/$1" --benchmark_repetitions="$repetitions" \
        --benchmark_report_aggregates_only=true --benchmark_color=false |
        grep -v -E '_(mean|stddev|cv) '
}
run bench_frame
run bench_load
run bench_mix

if [ "$callgrind" = 1 ] && command -v valgrind >/dev/null; then
    echo
    echo "== instructions per frame (callgrind)"
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    count() {
        valgrind --tool=callgrind --callgrind-out-file="$work/out.$1" \
            "$build/bench/bench_frame" --frames="$1" 2>&1 |
            sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
    }
    none=$(count 0)
    first=$(count 1000)
    second=$(count 2000)
    echo "start-up alone:                $none"
    echo "frames 1 to 1000, per frame:   $(((first - none) / 1000))"
    echo "frames 1001 to 2000, per frame: $(((second - first) / 1000))"
fi

if [ "$memory" = 1 ]; then
    echo
    echo "== peak resident memory of the demo (headless, 5 s)"
    cd "$root/assets"
    SPRITE_HEADLESS=1 "$build/sprite" &
    demo=$!
    sleep 5
    peak=$(sed -n 's/^VmHWM:[[:space:]]*//p' "/proc/$demo/status")
    # The headless demo ends through its normal teardown on SIGTERM.
    kill -TERM "$demo"
    wait "$demo" || true
    echo "VmHWM: $peak"
fi

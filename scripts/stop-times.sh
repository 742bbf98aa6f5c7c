#!/usr/bin/env bash
# How soon the demo ends when asked to during a long load: SIGTERM at several moments of each
# kind of load (reading a 1 GiB file, decoding a huge PNG, JPEG and progressive JPEG, loading the
# largest module file), alone and beside four busy loops. Prints the time from the signal to the
# end of the process, as tests/e2e/stop.sh measures it; the loads are slowed by the tests'
# preloaded library, so that each lasts many seconds on any machine.
#
#   scripts/stop-times.sh [build folder with sprite and tests/e2e/big_work, default build]
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build}")
sprite=$build/sprite
big_work=$build/tests/e2e/big_work
export E2E_SLOW_WORK=$build/tests/e2e/libslow_work.so
if [ ! -x "$sprite" ] || [ ! -x "$big_work" ] || [ ! -f "$E2E_SLOW_WORK" ]; then
    echo "build them first: cmake --build $build --target sprite big_work slow_work" >&2
    exit 2
fi

busy=()
stop_busy() {
    for pid in "${busy[@]}"; do
        kill "$pid" 2>/dev/null
    done
    busy=()
}
trap stop_busy EXIT

for loops in 0 4; do
    for _ in $(seq "$loops"); do
        sh -c 'while :; do :; done' &
        busy+=($!)
    done
    for what in reading png jpeg progressive module; do
        for moment in 0 1 2; do
            result=$(STOP_AFTER=$moment STOP_WITHIN=10 \
                "$root/tests/e2e/stop.sh" "$sprite" "$root/assets" "$big_work" "stop_$what" 2>&1)
            ended=$(grep -o 'ended [0-9.]* s' <<<"$result" | head -n1)
            verdict=$(grep -o '^PASS\|^FAIL.*' <<<"$result" | head -n1)
            echo "busy loops $loops, $what, signal ${moment} s into the load: ${ended:-no end} ($verdict)"
        done
    done
    stop_busy
done

#!/usr/bin/env bash
# Runs the whole demo headless (SPRITE_HEADLESS=1) from assets/, music included, under valgrind
# memcheck for the given number of frames; the headless host then asks to quit, which the demo
# reads as Escape, so the run ends through its normal teardown. Fails on any invalid read or
# write, use of uninitialised memory or definitely lost block, and when the demo's own exit code
# is not 0. The full report stays in build-memcheck/memcheck.log.
#
#   scripts/memcheck.sh [frames, default 300]
set -euo pipefail

frames=${1:-300}
if ! [[ $frames =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: $0 [frames]" >&2
    exit 2
fi
command -v valgrind >/dev/null || {
    echo "valgrind is missing: scripts/install-deps.sh test" >&2
    exit 2
}

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-memcheck
log=$build/memcheck.log
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSPRITE_TESTS=OFF \
    -DSPRITE_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --target sprite -j2 >/dev/null

# Exit code 99 marks valgrind's own findings; anything else non-zero is the demo's.
status=0
(cd "$root/assets" &&
    SPRITE_HEADLESS=1 SPRITE_HEADLESS_QUIT_AFTER=$frames \
        valgrind --tool=memcheck --error-exitcode=99 --track-origins=yes --leak-check=full \
        --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite \
        --log-file="$log" "$build/sprite") || status=$?

grep -E "ERROR SUMMARY|definitely lost:|indirectly lost:|possibly lost:|still reachable:" "$log" |
    sed 's/^==[0-9]*== *//'
if [ "$status" -eq 99 ]; then
    echo "memcheck found errors: see $log" >&2
    exit 1
elif [ "$status" -ne 0 ]; then
    echo "the demo ended with exit code $status: see $log" >&2
    exit 1
fi
echo "clean: $frames frames, see $log"

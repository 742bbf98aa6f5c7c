#!/usr/bin/env bash
# Builds the soak program and runs the demo's real frame loop headless, without a frame limit,
# for the given number of frames while the window loses and regains the focus every few hundred
# frames. Prints the frames, focus cycles, repairs, resident size and wall time; exits non-zero
# when a lost display was not repaired or the resident size grew after the warm-up.
# SOAK_SANITIZE=1 builds it with AddressSanitizer and UBSan (build-soak-asan) instead.
#
#   scripts/soak.sh [frames, default 100000] [focus period, default 300] [frames without focus, default 20]
set -euo pipefail

frames=${1:-100000}
period=${2:-300}
lost=${3:-20}
for count in "$frames" "$period" "$lost"; do
    if ! [[ $count =~ ^[1-9][0-9]*$ ]]; then
        echo "usage: $0 [frames] [focus period] [frames without focus]" >&2
        exit 2
    fi
done

root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${SOAK_SANITIZE:-0}" = "1" ]; then
    build=$root/build-soak-asan
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSPRITE_SANITIZE=ON >/dev/null
else
    build=$root/build-soak
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target soak -j2 >/dev/null
exec "$build/tools/soak" "$frames" "$period" "$lost"

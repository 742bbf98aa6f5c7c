#!/usr/bin/env bash
# Installs what is missing, builds in Release and runs the demo from assets/.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh run
# A build folder that ./test.sh made keeps its tests: only the demo is built here either way.
options=(-DCMAKE_BUILD_TYPE=Release)
[ -f build/CMakeCache.txt ] || options+=(-DSPRITE_TESTS=OFF -DSPRITE_BENCHMARKS=OFF)
cmake -S . -B build "${options[@]}" >/dev/null
cmake --build build --target sprite -j "$(nproc)"
cd assets
exec ../build/sprite

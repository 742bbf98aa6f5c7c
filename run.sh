#!/usr/bin/env bash
# Installs what is missing, builds in Release and runs the demo from assets/.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh run
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DSPRITE_TESTS=OFF -DSPRITE_BENCHMARKS=OFF >/dev/null
cmake --build build --target sprite -j "$(nproc)"
cd assets
exec ../build/sprite

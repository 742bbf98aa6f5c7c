#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the suite in Release (end-to-end
# tests under Xvfb included), again under AddressSanitizer and UndefinedBehaviorSanitizer, the
# fuzz targets of the loaders for a short while, the browser build in headless Chromium, and the
# release's files: made twice and compared, checked, and the package installed, run and removed.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)
scripts/install-deps.sh test

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DSPRITE_TESTS=ON -DSPRITE_BENCHMARKS=ON >/dev/null
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs" --timeout 900)
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DSPRITE_SANITIZE=ON -DSPRITE_BENCHMARKS=OFF >/dev/null
cmake --build build-asan -j "$jobs"
(cd build-asan && ctest --output-on-failure -j "$jobs" --timeout 900 -LE e2e)

# Every loader's fuzz target briefly on its corpus, so a regression shows here.
scripts/fuzz.sh 20

# The browser build: its libraries from Debian's sources (once), the vector kernels' tests for
# WebAssembly under Node, and the page end to end in headless Chromium.
scripts/web-test.sh

# The release's package and page, made twice and compared; the package is then installed, run
# and removed again (dpkg as root or through sudo).
tests/package/release_test.sh

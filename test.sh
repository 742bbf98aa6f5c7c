#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the suite in Release (end-to-end
# tests under Xvfb included), again under AddressSanitizer and UndefinedBehaviorSanitizer, the
# fuzz targets of the loaders for a short while, the browser build in headless Chromium, the
# Windows build under Wine, and the release's files: made twice and compared, checked, and the
# package installed, run and removed.
# At the end, passed or not, it prints how long each stage took.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)

timings=()
run_started=$SECONDS
minutes() {
    printf '%d:%02d' $(($1 / 60)) $(($1 % 60))
}
report() {
    local status=$?
    echo
    printf '%-34s %8s\n' "stage" "min:s"
    printf '%s\n' "${timings[@]}"
    printf '%-34s %8s\n' "whole run" "$(minutes $((SECONDS - run_started)))"
    exit "$status"
}
trap report EXIT
# Runs one command as a named stage; a failing stage ends the run.
stage() {
    local name=$1 started=$SECONDS status=0
    shift
    "$@" || status=$?
    timings+=("$(printf '%-34s %8s' "$name$([ $status -eq 0 ] || echo ' (failed)')" \
        "$(minutes $((SECONDS - started)))")")
    return "$status"
}

stage "packages" scripts/install-deps.sh test

stage "Release build" sh -c "cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DSPRITE_TESTS=ON \
    -DSPRITE_BENCHMARKS=ON >/dev/null && cmake --build build -j $jobs"
stage "Release tests" sh -c "cd build && ctest --output-on-failure -j $jobs --timeout 900"
stage "sanitizer build" sh -c "cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug \
    -DSPRITE_SANITIZE=ON -DSPRITE_BENCHMARKS=OFF >/dev/null && cmake --build build-asan -j $jobs"
stage "sanitizer tests" sh -c "cd build-asan && ctest --output-on-failure -j $jobs --timeout 900 \
    -LE e2e"

# Every loader's fuzz target briefly on its corpus, so a regression shows here.
stage "fuzz (build, 20 s per target)" scripts/fuzz.sh 20

# The browser build: its libraries from Debian's sources (once), the vector kernels' tests for
# WebAssembly under Node, and the page end to end in headless Chromium.
stage "browser build and tests" scripts/web-test.sh

# The Windows build: its libraries from Debian's sources (once), the unit tests and sprite.exe
# end to end under Wine on Xvfb.
stage "windows build and tests" scripts/cross-windows.sh

# The release's package and page, made twice and compared; the package is then installed, run
# and removed again (dpkg as root or through sudo).
stage "release (twice), package" tests/package/release_test.sh

#!/usr/bin/env bash
# Cross-builds Sprite for 64-bit Windows with Debian's mingw-w64: sprite.exe and the unit tests,
# against the libraries of scripts/windows-deps.sh (built once per machine), then runs the unit
# tests (scripts/wine-tests.sh) and sprite.exe end to end (scripts/wine-e2e.sh) under Wine.
#
#   scripts/cross-windows.sh [build-dir]          default build dir: build-windows
#   scripts/cross-windows.sh --build-only [dir]   builds, runs nothing
#   scripts/cross-windows.sh --program-only [dir] builds sprite.exe alone (the release's)
#
# BUILD_TYPE (default Release) and JOBS (default nproc, at most 8) as usual.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
run_tests=1
tests=ON
case "${1:-}" in
--build-only)
    run_tests=0
    shift
    ;;
--program-only)
    run_tests=0
    tests=OFF
    shift
    ;;
esac
build_dir=$(realpath -m "${1:-build-windows}")
jobs=${JOBS:-$(nproc)}
[ "$jobs" -gt 8 ] && jobs=8

started=$SECONDS
prefix=$(JOBS=$jobs scripts/windows-deps.sh)
echo "cross-windows: libraries ready after $((SECONDS - started)) s"

cmake -S "$source_dir" -B "$build_dir" \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/x86_64-w64-mingw32.cmake" \
    -DSPRITE_WINDOWS_DEPS="$prefix" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" \
    -DSPRITE_TESTS=$tests -DSPRITE_BENCHMARKS=OFF >/dev/null
# The test lists are read at build time by running each test program under Wine, in the build
# folder's own prefix, made here once so that the parallel readers do not race to make it.
export WINEPREFIX=$build_dir/wine
if [ "$tests" = ON ] && [ ! -f "$WINEPREFIX/system.reg" ]; then
    cmake/wine-run.sh wineboot -i >/dev/null 2>&1
fi
cmake --build "$build_dir" -j "$jobs"
echo "cross-windows: built after $((SECONDS - started)) s"
size=$(stat -c %s "$build_dir/sprite.exe")
echo "cross-windows: sprite.exe $((size / 1024)) KiB"
[ $run_tests -eq 1 ] || exit 0
JOBS=$jobs scripts/wine-tests.sh "$build_dir"
scripts/wine-e2e.sh "$build_dir"
echo "cross-windows: done after $((SECONDS - started)) s"

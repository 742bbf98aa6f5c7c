#!/usr/bin/env bash
# Builds the Debian packages in build-package/ with Debian's hardening flags and prints their
# paths: sprite, the demo, and sprite-capture where FFmpeg's libraries are installed. Needs the
# "run" packages and dpkg-dev (dpkg-shlibdeps works out the dependencies), and for the capture
# the "capture" packages.
set -euo pipefail
cd "$(dirname "$0")/.."

# CMake reads CFLAGS, CXXFLAGS and LDFLAGS but not CPPFLAGS, which carries _FORTIFY_SOURCE.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
export CFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)"
export CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
export LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
# A folder of its own: flags from the environment only count when a build folder is first made.
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DSPRITE_TESTS=OFF \
    -DSPRITE_BENCHMARKS=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON "${launcher[@]}" >/dev/null
targets=(sprite packaging_files)
grep -q '^FFMPEG_FOUND:INTERNAL=1$' build-package/CMakeCache.txt && targets+=(sprite-capture)
cmake --build build-package --target "${targets[@]}" -j "$(nproc)" >/dev/null
rm -f build-package/sprite_*.deb build-package/sprite-capture_*.deb
output=$(cd build-package && cpack 2>&1) || {
    echo "$output"
    exit 1
}
ls "$PWD"/build-package/sprite_*.deb
ls "$PWD"/build-package/sprite-capture_*.deb 2>/dev/null || true

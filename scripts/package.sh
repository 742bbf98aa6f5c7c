#!/usr/bin/env bash
# Builds the Debian packages with Debian's hardening flags and prints their paths, one a line:
# sprite, the demo, and sprite-capture where FFmpeg's libraries are installed.
#   scripts/package.sh              for this machine, in build-package/
#   SPRITE_PACKAGE_ARCH=arm64 SPRITE_ARM64_SYSROOT=DIR SPRITE_DEBIAN_DEPENDS="libc6 (>= 2.34), ..." \
#       scripts/package.sh          cross-built for arm64, in build-package-arm64/ (the demo only)
# Needs the "run" packages and dpkg-dev (dpkg-shlibdeps works out the dependencies; a cross
# build cannot ask it about the other architecture's libraries, so it is told them), and for
# the capture the "capture" packages.
set -euo pipefail
cd "$(dirname "$0")/.."

host_arch=$(dpkg --print-architecture)
arch=${SPRITE_PACKAGE_ARCH:-$host_arch}
build="build-package"
cross=()
if [ "$arch" != "$host_arch" ]; then
    [ "$arch" = arm64 ] || {
        echo "package.sh: no cross build for $arch" >&2
        exit 2
    }
    [ -n "${SPRITE_DEBIAN_DEPENDS:-}" ] || {
        echo "package.sh: a cross build needs SPRITE_DEBIAN_DEPENDS" >&2
        exit 2
    }
    build="build-package-$arch"
    cross=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake"
        -DSPRITE_ARM64_SYSROOT="${SPRITE_ARM64_SYSROOT:?}"
        -DSPRITE_DEBIAN_DEPENDS="$SPRITE_DEBIAN_DEPENDS")
fi

# CMake reads CFLAGS, CXXFLAGS and LDFLAGS but not CPPFLAGS, which carries _FORTIFY_SOURCE.
# Debian 12's flags lack the stack clash protection that later releases turn on by default.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
export DEB_HOST_ARCH=$arch
extra=-fstack-clash-protection
CFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS) $extra"
CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS) $extra"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CFLAGS CXXFLAGS LDFLAGS

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
# A folder of its own: flags from the environment only count when a build folder is first made.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSPRITE_TESTS=OFF \
    -DSPRITE_BENCHMARKS=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON "${launcher[@]}" \
    "${cross[@]}" >/dev/null
targets=(sprite packaging_files)
grep -q '^FFMPEG_FOUND:INTERNAL=1$' "$build/CMakeCache.txt" && targets+=(sprite-capture)
cmake --build "$build" --target "${targets[@]}" -j "$(nproc)" >/dev/null
rm -f "$build"/*.deb
output=$(cd "$build" && cpack 2>&1) || {
    echo "$output"
    exit 1
}
ls "$PWD/$build"/*.deb

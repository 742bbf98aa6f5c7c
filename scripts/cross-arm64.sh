#!/usr/bin/env bash
# Cross-builds Sprite for 64-bit ARM and runs the test suite (end-to-end tests excepted) under
# qemu-user.
#
#   scripts/cross-arm64.sh [build-dir]        default build dir: build-arm64
#   scripts/cross-arm64.sh --sysroot-only     only makes the sysroot and prints its path
#
# Environment: SPRITE_ARM64_SYSROOT (default ~/.cache/sprite/arm64-sysroot, under
# XDG_CACHE_HOME when set, beside the page's and Windows' libraries) is the arm64 sysroot holding
# the libraries' Debian arm64 packages; it is made on the first run with debootstrap from
# deb.debian.org and reused afterwards by every clone. BUILD_TYPE (default
# Release) and JOBS (default nproc) as usual. The host needs Debian 12 amd64; the cross compiler,
# qemu-user and debootstrap are installed when missing. Nothing arm64 goes into the host's root.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
sysroot_only=0
if [ "${1:-}" = --sysroot-only ]; then
    # The path alone on standard output; every other line goes to standard error.
    sysroot_only=1
    exec 3>&1 1>&2
    shift
fi
build_dir=${1:-build-arm64}
jobs=${JOBS:-$(nproc)}
sysroot=${SPRITE_ARM64_SYSROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/sprite/arm64-sysroot}
suite=bookworm
mirror=http://deb.debian.org/debian

# The libraries the build links, with their headers, plus the C and C++ runtime to link against.
sysroot_packages=(libc6-dev libstdc++-12-dev libsdl2-dev libopenmpt-dev libpng-dev
    libjpeg62-turbo-dev zlib1g-dev libhwy-dev libgtest-dev libgmock-dev)

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    as_root=(sudo)
fi

host_tools=(g++-aarch64-linux-gnu qemu-user debootstrap cmake make pkg-config)
missing=()
for package in "${host_tools[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    "${as_root[@]}" apt-get update -qq
    "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The sysroot is only ever read by the cross tools and qemu: unpacking the packages is enough,
# no package scripts run. A finished sysroot carries a stamp listing what it holds.
stamp=$sysroot/.sprite-sysroot
wanted_stamp="$suite ${sysroot_packages[*]}"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$wanted_stamp" ]; then
    echo "Making the arm64 sysroot in $sysroot"
    partial=$sysroot.partial
    "${as_root[@]}" rm -rf "$partial"
    mkdir -p "$(dirname "$sysroot")"
    include=$(IFS=,; echo "${sysroot_packages[*]}")
    "${as_root[@]}" debootstrap --arch=arm64 --variant=minbase --foreign \
        --include="$include" "$suite" "$partial" "$mirror"
    # The first stage unpacks only the essential packages; unpack the rest too.
    for deb in "$partial"/var/cache/apt/archives/*.deb; do
        "${as_root[@]}" dpkg-deb -x "$deb" "$partial"
    done
    "${as_root[@]}" rm -rf "$partial"/var/cache/apt/archives/*.deb
    # Absolute links (libfoo.so -> /lib/...) would point into the host: make them relative.
    "${as_root[@]}" find "$partial" -type l -lname '/*' -print0 |
        while IFS= read -r -d '' link; do
            target=$(readlink "$link")
            relative=$(realpath -m -s --relative-to="$(dirname "$link")" "$partial$target")
            "${as_root[@]}" ln -sfn "$relative" "$link"
        done
    echo "$wanted_stamp" | "${as_root[@]}" tee "$partial/.sprite-sysroot" >/dev/null
    "${as_root[@]}" rm -rf "$sysroot"
    "${as_root[@]}" mv "$partial" "$sysroot"
fi

if [ $sysroot_only -eq 1 ]; then
    echo "$sysroot" >&3
    exit 0
fi

launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
SPRITE_ARM64_SYSROOT=$sysroot cmake -S "$source_dir" -B "$build_dir" \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/aarch64-linux-gnu.cmake" \
    -DSPRITE_ARM64_SYSROOT="$sysroot" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" \
    -DSPRITE_TESTS=ON -DSPRITE_BENCHMARKS=OFF "${launcher[@]}" >/dev/null
cmake --build "$build_dir" -j "$jobs"
(cd "$build_dir" && ctest --output-on-failure -j "$jobs" --timeout 900 -LE e2e)

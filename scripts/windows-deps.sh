#!/usr/bin/env bash
# Builds the demo's libraries for 64-bit Windows with Debian's mingw-w64 into a prefix, from
# Debian's own source packages, as static libraries. A prefix that is complete is reused as it is.
#   scripts/windows-deps.sh [prefix]
# Without a prefix the libraries go to a cache outside the clone, one folder per key of this
# script, the toolchain file, the compiler and the source versions, shared by every clone on the
# machine; the prefix used is printed on standard output, everything else goes to standard error.
set -euo pipefail
cd "$(dirname "$0")/.."
exec 3>&1 1>&2

scripts/install-deps.sh windows
# shellcheck source=scripts/deb-sources.sh
. scripts/deb-sources.sh
ensure_source_lines

host=x86_64-w64-mingw32
toolchain=$PWD/cmake/$host.cmake
packages=(libsdl2 libpng1.6 libjpeg-turbo highway libopenmpt googletest)
if [ $# -ge 1 ]; then
    prefix=$(realpath -m "$1")
else
    key=$({
        cat scripts/windows-deps.sh scripts/deb-sources.sh "$toolchain"
        "$host-g++-posix" --version | head -n 1
        dpkg-query -W -f='${Version}\n' libz-mingw-w64-dev nasm
        apt-cache showsrc "${packages[@]}" | grep -E '^(Package|Version):'
    } | sha256sum | cut -c1-16)
    prefix=${XDG_CACHE_HOME:-$HOME/.cache}/sprite/windows-deps-$key
fi
claim_prefix
mkdir -p "$sources" "$work" "$prefix/lib/pkgconfig" "$prefix/include"
jobs=${JOBS:-$(nproc)}
[ "$jobs" -gt 8 ] && jobs=8
started=$SECONDS
# The prefix's own folder (sources and build folders are inside it) is written as windows-deps
# in every file name the compiler keeps, so that the libraries are the same bytes in any home.
map="-ffile-prefix-map=$prefix=windows-deps"
export CFLAGS=$map CXXFLAGS=$map

cross_cmake() {
    local name=$1 src=$2
    shift 2
    cmake -S "$src" -B "$work/$name" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DSPRITE_WINDOWS_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib "$@" >"$work/$name.log" 2>&1 ||
        { cat "$work/$name.log"; return 1; }
}
cross_build() {
    local name=$1
    shift
    cmake --build "$work/$name" -j "$jobs" "$@" >>"$work/$name.log" 2>&1 ||
        { tail -n 60 "$work/$name.log"; return 1; }
}

# zlib is Debian's own mingw-w64 build (libz-mingw-w64-dev); its static archive is named here
# so that nothing picks the import library.
zlib=(-DZLIB_INCLUDE_DIR=/usr/$host/include -DZLIB_LIBRARY=/usr/$host/lib/libz.a)

# libpng
if [ ! -f "$prefix/lib/libpng16.a" ]; then
    echo "windows-deps: libpng"
    src=$(fetch_source libpng1.6)
    cross_cmake libpng "$src" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
        -DPNG_EXECUTABLES=OFF "${zlib[@]}"
    cross_build libpng --target install
fi

# libjpeg-turbo (the 6.2 interface, with its SIMD through nasm)
if [ ! -f "$prefix/lib/libjpeg.a" ]; then
    echo "windows-deps: libjpeg-turbo"
    src=$(fetch_source libjpeg-turbo)
    cross_cmake libjpeg "$src" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF \
        -DWITH_JAVA=OFF -DCMAKE_ASM_NASM_COMPILER=nasm
    cross_build libjpeg --target jpeg-static
    install -m 644 "$work/libjpeg/libjpeg.a" "$prefix/lib/"
    install -m 644 "$src/jpeglib.h" "$src/jmorecfg.h" "$src/jerror.h" \
        "$work/libjpeg/jconfig.h" "$prefix/include/"
fi

# Highway: its headers only, as on Linux; the run-time dispatch is the program's own.
if [ ! -f "$prefix/lib/pkgconfig/libhwy.pc" ]; then
    echo "windows-deps: highway"
    src=$(fetch_source highway)
    (cd "$src" && find hwy -name '*.h' -not -path '*/tests/*' -print0 |
        xargs -0 -I{} install -D -m 644 {} "$prefix/include/{}")
    version=$(sed -n 's/^Version: //p' < <(apt-cache showsrc highway) | sort -Vr | head -n 1)
    printf 'prefix=%s\nincludedir=${prefix}/include\n\nName: libhwy\nDescription: Highway headers\nVersion: %s\nCflags: -I${includedir}\n' \
        "$prefix" "${version%%-*}" >"$prefix/lib/pkgconfig/libhwy.pc"
fi

# libopenmpt, the library only, through its own configure
if [ ! -f "$prefix/lib/libopenmpt.a" ]; then
    echo "windows-deps: libopenmpt"
    src=$(fetch_source libopenmpt)
    rm -rf "$work/libopenmpt" && mkdir -p "$work/libopenmpt"
    (cd "$work/libopenmpt" &&
        "$src/configure" --host=$host --prefix="$prefix" --disable-shared --enable-static \
            --disable-openmpt123 --disable-examples --disable-tests --disable-doxygen-doc \
            --without-mpg123 --without-ogg --without-vorbis --without-vorbisfile \
            --without-portaudio --without-portaudiocpp --without-sndfile --without-flac \
            --without-pulseaudio --without-sdl2 \
            CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-gcc-ar-posix \
            RANLIB=$host-gcc-ranlib-posix PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" \
            ZLIB_CFLAGS="-I/usr/$host/include" ZLIB_LIBS="/usr/$host/lib/libz.a" \
            CFLAGS="-O2 $map" CXXFLAGS="-O2 $map" >config.out 2>&1 || { tail -n 40 config.log; exit 1; }
        make -j "$jobs" >build.out 2>&1 || { tail -n 60 build.out; exit 1; }
        make install >/dev/null)
fi

# SDL2: the window, its surface or renderer, audio and keyboard
if [ ! -f "$prefix/lib/libSDL2.a" ]; then
    echo "windows-deps: SDL2"
    src=$(fetch_source libsdl2)
    cross_cmake sdl2 "$src" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF
    cross_build sdl2 --target install
fi

# GoogleTest and its mocks, for the unit tests
if [ ! -f "$prefix/lib/libgtest.a" ]; then
    echo "windows-deps: googletest"
    src=$(fetch_source googletest)
    cross_cmake googletest "$src" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
    cross_build googletest --target install
fi

rm -rf "$work"
touch "$stamp"
echo "windows-deps: libraries for Windows in $prefix ($((SECONDS - started)) s)"
echo "$prefix" >&3

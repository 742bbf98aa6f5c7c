#!/usr/bin/env bash
# Builds the demo's libraries for WebAssembly into a prefix, from Debian's own source packages
# (Debian's emscripten has no ports and nothing may be downloaded from elsewhere). A prefix
# that is complete is reused as it is.
#   scripts/web-deps.sh [prefix]
# Without a prefix the libraries go to a cache outside the clone, one folder per key of this
# script, the compiler and the source versions, shared by every clone on the machine; the
# prefix used is printed on standard output, everything else goes to standard error.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
exec 3>&1 1>&2

scripts/install-deps.sh web
# shellcheck source=scripts/web-env.sh
. scripts/web-env.sh
# shellcheck source=scripts/deb-sources.sh
. scripts/deb-sources.sh
ensure_source_lines

packages=(zlib libpng1.6 libjpeg-turbo libopenmpt libsdl2)
if [ $# -ge 1 ]; then
    prefix=$(realpath -m "$1")
else
    key=$({
        cat scripts/web-deps.sh scripts/web-env.sh scripts/deb-sources.sh
        emcc --version | head -n 1
        apt-cache showsrc "${packages[@]}" | grep -E '^(Package|Version):'
    } | sha256sum | cut -c1-16)
    prefix=${XDG_CACHE_HOME:-$HOME/.cache}/sprite/web-deps-$key
fi
claim_prefix
mkdir -p "$sources" "$work" "$prefix/lib" "$prefix/include"
jobs=$(nproc)
# The prefix's own folder (sources and build folders are inside it) is written as web-deps in
# every file name the compiler keeps, so that the libraries are the same bytes in any home.
map="-ffile-prefix-map=$prefix=web-deps"
export CFLAGS=$map CXXFLAGS=$map

# zlib
if [ ! -f "$prefix/lib/libz.a" ]; then
    src=$(fetch_source zlib)
    rm -rf "$work/zlib" && cp -r "$src" "$work/zlib"
    (cd "$work/zlib" && CFLAGS="-O3 $map" emconfigure ./configure --static --prefix="$prefix" >/dev/null &&
        emmake make -j "$jobs" libz.a >/dev/null && emmake make install >/dev/null)
fi

# libpng
if [ ! -f "$prefix/lib/libpng16.a" ]; then
    src=$(fetch_source libpng1.6)
    emcmake cmake -S "$src" -B "$work/libpng" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
        -DPNG_EXECUTABLES=OFF -DPNG_HARDWARE_OPTIMIZATIONS=OFF \
        -DZLIB_INCLUDE_DIR="$prefix/include" -DZLIB_LIBRARY="$prefix/lib/libz.a" >/dev/null
    cmake --build "$work/libpng" -j "$jobs" >/dev/null
    cmake --install "$work/libpng" >/dev/null
fi

# libjpeg-turbo (the 6.2 interface, no SIMD: its assembly is x86/ARM only)
if [ ! -f "$prefix/lib/libjpeg.a" ]; then
    src=$(fetch_source libjpeg-turbo)
    emcmake cmake -S "$src" -B "$work/libjpeg" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
        -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF >/dev/null
    # Its size check runs a probe that the cross build cannot, and records 8.
    sed -i 's/#define SIZEOF_SIZE_T .*/#define SIZEOF_SIZE_T  4/' "$work/libjpeg/jconfigint.h"
    cmake --build "$work/libjpeg" -j "$jobs" --target jpeg-static >/dev/null
    install -m 644 "$work/libjpeg/libjpeg.a" "$prefix/lib/"
    install -m 644 "$src/jpeglib.h" "$src/jmorecfg.h" "$src/jerror.h" \
        "$work/libjpeg/jconfig.h" "$prefix/include/"
fi

# libopenmpt (its configure knows the plain wasm triple, not emscripten's own). It reports a
# file that is no module by throwing inside its own calls, so it must be built able to catch.
if [ ! -f "$prefix/lib/libopenmpt.a" ]; then
    src=$(fetch_source libopenmpt)
    rm -rf "$work/libopenmpt" && mkdir -p "$work/libopenmpt"
    (cd "$work/libopenmpt" &&
        PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" emconfigure "$src/configure" \
            --host=wasm32-unknown-none --prefix="$prefix" --disable-shared --enable-static \
            --disable-openmpt123 --disable-examples --disable-tests --disable-doxygen-doc \
            --without-mpg123 --without-ogg --without-vorbis --without-vorbisfile \
            --without-portaudio --without-portaudiocpp --without-sndfile --without-flac \
            --without-pulseaudio --without-sdl2 \
            ZLIB_CFLAGS="-I$prefix/include" ZLIB_LIBS="-L$prefix/lib -lz" \
            CFLAGS="-O2 $map" CXXFLAGS="-O2 -fexceptions $map" LDFLAGS="-fexceptions" >/dev/null &&
        emmake make -j "$jobs" >/dev/null && emmake make install >/dev/null)
fi

# SDL2: the browser's own video and audio; no threads, so no SharedArrayBuffer is needed
if [ ! -f "$prefix/lib/libSDL2.a" ]; then
    src=$(fetch_source libsdl2)
    emcmake cmake -S "$src" -B "$work/sdl2" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF \
        -DSDL_THREADS=OFF -DSDL_PTHREADS=OFF >/dev/null
    cmake --build "$work/sdl2" -j "$jobs" >/dev/null
    cmake --install "$work/sdl2" >/dev/null
fi

rm -rf "$work"
touch "$stamp"
echo "web-deps: libraries for WebAssembly in $prefix"
echo "$prefix" >&3
cd "$root"

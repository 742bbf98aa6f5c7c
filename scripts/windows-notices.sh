#!/usr/bin/env bash
# Writes the notices of the Windows build's sprite.exe: Sprite's licence, then the copyright and
# licence files of every library linked into it, as Debian gives them for the source packages
# and toolchain packages they were built from, and the full text of the licences those name from
# /usr/share/common-licenses.
#   scripts/windows-notices.sh DEPS_PREFIX > NOTICES.txt
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=$1

section() {
    printf '\n==============================================================================\n'
    printf '%s\n' "$1"
    printf '==============================================================================\n\n'
}
source_copyright() {
    local file
    file=$(find "$prefix/src" -maxdepth 3 -path "*/$1-*/debian/copyright" | head -n 1)
    [ -n "$file" ] || { echo "windows-notices: no debian/copyright of $1 in $prefix/src" >&2; exit 1; }
    cat "$file"
}

cat <<'TEXT'
Notices of Sprite for Windows

sprite.exe holds Sprite, under the MIT licence below, and the libraries that follow, linked
into it, each under its own licence: the copyright files Debian gives for the packages they
were built from.

This software is based in part on the work of the Independent JPEG Group.
TEXT
section "Sprite"
cat LICENSE
section "SDL2 (Debian source package libsdl2)"
source_copyright libsdl2
section "libpng (Debian source package libpng1.6)"
source_copyright libpng1.6
section "libjpeg-turbo (Debian source package libjpeg-turbo)"
source_copyright libjpeg-turbo
section "libopenmpt (Debian source package libopenmpt)"
source_copyright libopenmpt
section "Highway (Debian source package highway)"
source_copyright highway
section "zlib (Debian package libz-mingw-w64-dev)"
cat /usr/share/doc/libz-mingw-w64-dev/copyright
section "mingw-w64: its runtime and thread library (Debian package mingw-w64-x86-64-dev)"
cat /usr/share/doc/mingw-w64-x86-64-dev/copyright
section "GCC: its runtime, libstdc++ and libgcc (Debian package gcc-mingw-w64-x86-64-posix-runtime)"
cat /usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright
for licence in GPL-3 LGPL-2.1 Apache-2.0; do
    section "The text of $licence, from /usr/share/common-licenses/$licence"
    cat "/usr/share/common-licenses/$licence"
done

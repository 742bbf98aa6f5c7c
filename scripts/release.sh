#!/usr/bin/env bash
# Makes the release's files from the last commit, reproducibly, into dist/:
#   scripts/release.sh [amd64] [arm64] [web] [windows] [source]      (no argument: all five)
#     amd64    sprite_<version>_amd64.deb, and sprite-capture_<version>_amd64.deb where the
#              tree has the capture
#     arm64    sprite_<version>_arm64.deb, cross-built (its sysroot is made once, see
#              scripts/cross-arm64.sh); skipped, and said so, when the sysroot cannot be made
#     web      sprite-web-<version>.zip, the static page
#     windows  sprite-<version>-windows-x64.zip: sprite.exe cross-built with mingw-w64 (its
#              libraries built once, see scripts/windows-deps.sh), the shipped data, a README
#              for Windows users, the licence and the notices of every library linked in
#     source   sprite-<version>.tar.gz, the source as git archive gives it
# and SHA256SUMS over every file of this version in dist/. SPRITE_DIST names another folder.
# Each part is built in a fresh temporary tree from `git archive HEAD`, without ccache, with
# SOURCE_DATE_EPOCH from the last commit and the build folder mapped away (the libraries'
# cache in the builder's home is mapped away by the scripts that build against it), so that two
# runs anywhere, by anyone, give the same bytes. Uncommitted changes are not in the release.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

parts=("$@")
[ ${#parts[@]} -eq 0 ] && parts=(amd64 arm64 web windows source)
for part in "${parts[@]}"; do
    case "$part" in
    amd64 | arm64 | web | windows | source) ;;
    *)
        echo "usage: $0 [amd64] [arm64] [web] [windows] [source]" >&2
        exit 2
        ;;
    esac
done
wants() {
    local part
    for part in "${parts[@]}"; do [ "$part" = "$1" ] && return 0; done
    return 1
}

scripts/install-deps.sh release
version=$(sed -n 's/^project(sprite VERSION \([0-9][0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || {
    echo "release: no version in CMakeLists.txt's project()" >&2
    exit 1
}
commit=$(git rev-parse HEAD)
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
    echo "release: the tree has uncommitted changes; the release is made from $commit without them"
fi

# Everything that could reach the files: time, zone, language, permissions, the compiler cache.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct HEAD)
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C.UTF-8 CCACHE_DISABLE=1
umask 022

dist=$(realpath -m "${SPRITE_DIST:-$root/dist}")
mkdir -p "$dist"
# Files of other versions would confuse the checksums; this run's parts are made again.
find "$dist" -maxdepth 1 -type f -name 'sprite*' ! -name "*[_-]${version}[_.]*" -delete
wants amd64 && rm -f "$dist"/sprite_"$version"_amd64.deb "$dist"/sprite-capture_"$version"_amd64.deb
wants arm64 && rm -f "$dist"/sprite_"$version"_arm64.deb
wants web && rm -f "$dist/sprite-web-$version.zip"
wants windows && rm -f "$dist/sprite-$version-windows-x64.zip"
wants source && rm -f "$dist/sprite-$version.tar.gz"
rm -f "$dist/SHA256SUMS"

work=$(mktemp -d "${TMPDIR:-/tmp}/sprite-release.XXXXXX")
trap 'rm -rf "$work"' EXIT
tree=$work/sprite-$version
mkdir -p "$tree"
git archive --format=tar HEAD | tar -x -C "$tree"
notes=()

if wants source; then
    echo "release: source"
    git archive --format=tar --prefix="sprite-$version/" HEAD | gzip -9 -n >"$dist/sprite-$version.tar.gz"
fi

amd64_debs=""
if wants amd64 || wants arm64; then
    echo "release: amd64 packages"
    [ -d "$tree/capture" ] ||
        notes+=("the tree has no capture/ yet: there is no sprite-capture package")
    amd64_debs=$(cd "$tree" && scripts/package.sh)
    [ -f "$tree/build-package/sprite_${version}_amd64.deb" ] || {
        echo "release: no sprite_${version}_amd64.deb was made; cpack made: $amd64_debs" >&2
        exit 1
    }
    if [ -d "$tree/capture" ] && [ ! -f "$tree/build-package/sprite-capture_${version}_amd64.deb" ]; then
        echo "release: the tree has capture/ but no sprite-capture_${version}_amd64.deb was made" >&2
        exit 1
    fi
    if wants amd64; then
        for deb in $amd64_debs; do cp "$deb" "$dist/"; done
    fi
fi

if wants web; then
    echo "release: web page"
    (cd "$tree" && CFLAGS="-ffile-prefix-map=$tree=." CXXFLAGS="-ffile-prefix-map=$tree=." \
        scripts/web-build.sh >/dev/null)
    # The build zips the page reproducibly, with SOURCE_DATE_EPOCH's time (scripts/web-zip.py).
    cp "$tree/build-web/sprite-web-$version.zip" "$dist/"
fi

if wants windows; then
    echo "release: Windows zip"
    # The libraries' cache is the builder's, shared with the clone's own builds; the commit's
    # script names the prefix that the build below uses.
    windows_deps=$("$tree/scripts/windows-deps.sh")
    (cd "$tree" && CFLAGS="-ffile-prefix-map=$tree=." CXXFLAGS="-ffile-prefix-map=$tree=." \
        scripts/cross-windows.sh --program-only build-windows >/dev/null)
    top=sprite-$version-windows-x64
    folder=$work/windows/$top
    mkdir -p "$folder"
    cp "$tree/build-windows/sprite.exe" "$tree"/assets/* "$folder/"
    # Windows's Notepad and the rest read text with CR LF line ends.
    sed 's/$/\r/' "$tree/packaging/windows/README.txt" >"$folder/README.txt"
    sed 's/$/\r/' "$tree/LICENSE" >"$folder/LICENSE.txt"
    (cd "$tree" && scripts/windows-notices.sh "$windows_deps") | sed 's/$/\r/' >"$folder/NOTICES.txt"
    python3 "$tree/scripts/web-zip.py" "$folder" "$dist/$top.zip" "$top"
fi

if wants arm64; then
    echo "release: arm64 package"
    if sysroot=$("$root/scripts/cross-arm64.sh" --sysroot-only); then
        depends=$(dpkg-deb -f "$tree/build-package/sprite_${version}_amd64.deb" Depends)
        arm64_debs=$(cd "$tree" && SPRITE_PACKAGE_ARCH=arm64 SPRITE_ARM64_SYSROOT=$sysroot \
            SPRITE_DEBIAN_DEPENDS=$depends scripts/package.sh)
        arm64_deb=$tree/build-package-arm64/sprite_${version}_arm64.deb
        [ -f "$arm64_deb" ] || {
            echo "release: no sprite_${version}_arm64.deb was made; cpack made: $arm64_debs" >&2
            exit 1
        }
        # The packaged program under qemu-user on the headless host, from its installed data
        # folder: it ends by itself, through its own teardown, only once 50 frames are shown.
        dpkg-deb -x "$arm64_deb" "$work/arm64"
        (cd "$work/arm64/usr/share/games/sprite" && SPRITE_HEADLESS=1 SPRITE_HEADLESS_QUIT_AFTER=50 \
            timeout 600 qemu-aarch64 -L "$sysroot" "$work/arm64/usr/lib/games/sprite/sprite") || {
            echo "release: the arm64 program did not show 50 frames and end under qemu-user" >&2
            exit 1
        }
        echo "release: the arm64 program showed 50 frames under qemu-user and ended"
        cp "$arm64_deb" "$dist/"
    else
        notes+=("arm64 SKIPPED: the arm64 sysroot could not be made (see the messages above);" \
            "there is no sprite_${version}_arm64.deb")
    fi
fi

(cd "$dist" && find . -maxdepth 1 -type f -name 'sprite*' -printf '%f\n' | LC_ALL=C sort |
    xargs -r sha256sum >SHA256SUMS)
echo "release: $version from $commit in $dist:"
sed 's/^/  /' "$dist/SHA256SUMS"
for note in "${notes[@]}"; do echo "release: $note"; done

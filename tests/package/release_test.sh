#!/usr/bin/env bash
# The release as someone who receives it checks it: scripts/release.sh's amd64, web and windows
# parts, run twice, from this clone in this home and from a second clone in another folder by
# another home (another libraries' cache), minutes apart, give the same bytes; SHA256SUMS
# verifies; lintian finds no error or warning; hardening-check passes on every program in the
# packages; no build folder nor libraries' cache shows in any file; the zip's page, unpacked
# and served by a plain static server, runs in headless Chromium; and the package installs,
# runs and goes again (package_test.sh on the released package); the Windows zip holds what a
# user needs, its sprite.exe imports only Windows's own DLLs and, unpacked, shows the scene
# under Wine and ends with Escape.
#   release_test.sh [amd64] [web] [windows]   (no argument: all; one alone checks only its files)
# The second home's cache holds a copy of the first's libraries, moved as a prefix is moved (its
# text files name the new place), so the libraries are built once; what the libraries' own
# bytes could still hold of their first home is looked for in every file. SPRITE_RELEASE_FRESH=1
# builds the second home's libraries from nothing instead (the page's and Windows' together: 6
# more minutes on 8 busy cores, some 20 on 2), which shows that the libraries too are the same
# bytes in any home.
set -uo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/sprite-release-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}
version=$(sed -n 's/^project(sprite VERSION \([0-9][0-9.]*\) .*/\1/p' "$source_dir/CMakeLists.txt")
[ -n "$version" ] || fail "no version in CMakeLists.txt"
parts=("$@")
[ ${#parts[@]} -eq 0 ] && parts=(amd64 web windows)
wants() { [[ " ${parts[*]} " == *" $1 "* ]]; }

echo "Release, first run (from $source_dir)"
SPRITE_DIST=$work/first "$source_dir/scripts/release.sh" "${parts[@]}" ||
    fail "the first release run failed"
git clone -q --no-hardlinks "$source_dir" "$work/second-clone" || fail "git clone failed"
# This home's libraries' prefixes for the commit's scripts, complete after the first run.
prefixes=()
wants web && prefixes+=("$("$work/second-clone/scripts/web-deps.sh" 2>/dev/null)")
wants windows && prefixes+=("$("$work/second-clone/scripts/windows-deps.sh" 2>/dev/null)")
for prefix in "${prefixes[@]}"; do
    [ -f "$prefix/.complete-1" ] || fail "no complete libraries' prefix after the first run: $prefix"
done

# Another builder: another home of another length, its own cache, a clone elsewhere. npm's and
# git's settings and npm's download cache stay the user's: they are tools' settings, not inputs.
home=$work/home-of-another-builder
cache=$home/.cache
mkdir -p "$cache/sprite"
if [ "${SPRITE_RELEASE_FRESH:-0}" != 1 ]; then
    for prefix in "${prefixes[@]}"; do
        moved=$cache/sprite/$(basename "$prefix")
        cp -a "$prefix" "$moved" || fail "cannot copy $prefix"
        grep -rlIZF -e "$prefix" "$moved" | xargs -0 -r sed -i "s|$prefix|$moved|g"
        ! grep -rqIF -e "$prefix" "$moved" || fail "$moved still names $prefix"
    done
fi
echo "Release, second run (from $work/second-clone, home $home)"
started=$SECONDS
env HOME="$home" XDG_CACHE_HOME="$cache" \
    npm_config_userconfig="${npm_config_userconfig:-$HOME/.npmrc}" \
    npm_config_cache="${npm_config_cache:-$HOME/.npm}" \
    GIT_CONFIG_GLOBAL="${GIT_CONFIG_GLOBAL:-$HOME/.gitconfig}" \
    SPRITE_DIST="$work/second" "$work/second-clone/scripts/release.sh" "${parts[@]}" ||
    fail "the second release run failed"
echo "Release, second run: $((SECONDS - started)) s"
# Each prefix's lock, beside it, is taken only by the scripts that use it.
for prefix in "${prefixes[@]}"; do
    [ -f "$cache/sprite/$(basename "$prefix").lock" ] ||
        fail "the second run did not use its own home's $(basename "$prefix")"
done

first=$work/first
expected=()
wants amd64 && expected+=("sprite_${version}_amd64.deb")
wants amd64 && [ -d "$source_dir/capture" ] && expected+=("sprite-capture_${version}_amd64.deb")
wants web && expected+=("sprite-web-${version}.zip")
wants windows && expected+=("sprite-${version}-windows-x64.zip")
for file in "${expected[@]}"; do
    [ -f "$first/$file" ] || fail "no $file"
done
(cd "$first" && sha256sum --strict -c SHA256SUMS) || fail "sha256sum -c SHA256SUMS"
if ! cmp -s "$first/SHA256SUMS" "$work/second/SHA256SUMS"; then
    diff "$first/SHA256SUMS" "$work/second/SHA256SUMS"
    if command -v diffoscope >/dev/null; then
        for file in "${expected[@]}"; do
            cmp -s "$first/$file" "$work/second/$file" ||
                diffoscope --text - "$first/$file" "$work/second/$file" | head -n 200
        done
    fi
    fail "two runs gave different files"
fi
echo "Both runs gave the same files"

# Debian's checks of the packages, and the hardening of every program in them.
mkdir -p "$work/unpacked"
for deb in "$first"/*.deb; do
    [ -f "$deb" ] || continue
    lintian --fail-on error,warning "$deb" 2>&1 | grep -v '^running with root privileges'
    [ "${PIPESTATUS[0]}" -eq 0 ] || fail "lintian: $(basename "$deb")"
    unpacked=$work/unpacked/$(basename "$deb" .deb)
    mkdir -p "$unpacked"
    dpkg-deb -x "$deb" "$unpacked" || fail "dpkg-deb -x $deb"
    programs=0
    while IFS= read -r -d '' file; do
        [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
        # Control-flow protection cannot show: Debian 12's own start files (crt1.o) lack its
        # mark, so the linker drops it from every program built there, /usr/bin/ls included.
        hardening-check --nocfprotection "$file" || fail "hardening-check: $file"
        programs=$((programs + 1))
    done < <(find "$unpacked" -type f -print0)
    [ $programs -gt 0 ] || fail "no program in $deb"
done

mkdir -p "$work/page"
page=$work/page
if wants web; then
    (cd "$work/page" && unzip -q "$first/sprite-web-$version.zip") || fail "unzip"
    page=$(dirname "$(find "$work/page" -name index.html | head -n 1)")
    grep -q "Sprite $version " "$page/index.html" || fail "the page does not name version $version"
fi

windows=$work/windows
mkdir -p "$windows"
if wants windows; then
    (cd "$windows" && unzip -q "$first/sprite-${version}-windows-x64.zip") || fail "unzip windows"
    unpacked_windows=$windows/sprite-${version}-windows-x64
    for file in sprite.exe README.txt LICENSE.txt NOTICES.txt ms.xm ti.cng tx.cng 0.cng 22.cng; do
        [ -f "$unpacked_windows/$file" ] || fail "the Windows zip has no $file"
    done
    for library in SDL2 libpng libjpeg-turbo libopenmpt zlib Highway mingw-w64 GCC; do
        grep -q "^$library" "$unpacked_windows/NOTICES.txt" || fail "NOTICES.txt names no $library"
    done
    imports=$(x86_64-w64-mingw32-objdump -p "$unpacked_windows/sprite.exe" | sed -n 's/^\s*DLL Name: //p')
    echo "sprite.exe imports: $(echo $imports)"
    for dll in $imports; do
        case "${dll^^}" in
        KERNEL32.DLL | USER32.DLL | GDI32.DLL | WINMM.DLL | IMM32.DLL | OLE32.DLL | OLEAUT32.DLL | \
            VERSION.DLL | ADVAPI32.DLL | SETUPAPI.DLL | SHELL32.DLL | MSVCRT.DLL | RPCRT4.DLL) ;;
        *) fail "sprite.exe imports $dll, which is not Windows's own" ;;
        esac
    done
fi

# Neither run's build folder, nor the clones, nor either home's libraries (a prefix's name
# ends in its key), may show anywhere.
if grep -rlaF -e sprite-release. -e "$source_dir" -e "$work" -e /.cache/sprite/ \
    "$work/unpacked" "$page" "$windows" ||
    grep -rlaE -e '(web|windows)-deps-[0-9a-f]{16}' "$work/unpacked" "$page" "$windows"; then
    fail "build folders are written in the files above"
fi

if wants web; then
    echo "The page from the zip, served by a plain static server, in headless Chromium"
    # The checks that take the shipped page; the rest need the test build's hooks.
    SPRITE_WEB_SERVER=plain SPRITE_WEB_TESTS='a plain static server' \
        "$source_dir/tests/web/run.sh" "$source_dir/build-web/test-page" "$page" ||
        fail "the zip's page"
fi
if wants windows; then
    echo "The unpacked Windows zip under Wine"
    WINE_PROGRAM=$unpacked_windows/sprite.exe WINE_DATA=$unpacked_windows WINE_E2E_CASES=scene \
        "$source_dir/scripts/wine-e2e.sh" "$work/wine" || fail "the Windows zip's sprite.exe"
fi
if wants amd64; then
    "$source_dir/tests/package/package_test.sh" "$first/sprite_${version}_amd64.deb" ||
        fail "the released package"
fi
echo "PASS: release"

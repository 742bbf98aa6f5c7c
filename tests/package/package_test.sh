#!/usr/bin/env bash
# The Debian package as a user gets it: package_test.sh [package.deb]
# Builds it (or takes the one given), checks it with lintian, installs it with dpkg, starts the
# installed launcher from an unrelated folder under Xvfb, sees the shipped background picture,
# ends the demo with Escape, removes the package and checks that none of its files is left behind.
# dpkg runs as root, through sudo when the caller is not root. Every process started here is
# ended by its id.
set -uo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
package=sprite
as_root=()
[ "$(id -u)" -ne 0 ] && as_root=(sudo)
installed_here=0
installed_before=0

is_installed() {
    [ "$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null)" = "installed" ]
}

# A run leaves the package installed exactly when it found it installed.
cleanup_more() {
    if [ $installed_before -eq 0 ] && [ $installed_here -eq 1 ] && is_installed; then
        "${as_root[@]}" dpkg -r "$package" >/dev/null 2>&1
    elif [ $installed_before -eq 1 ] && ! is_installed; then
        "${as_root[@]}" dpkg -i "$deb" >/dev/null 2>&1 || echo "reinstalling $package failed"
    fi
}
source "$source_dir/tests/e2e/harness.sh"

if [ $# -ge 1 ]; then
    # A package built elsewhere (the release's), with the capture's package beside it if any.
    deb=$(realpath "$1")
    debs=$(ls "$(dirname "$deb")"/*.deb)
else
    echo "Building the package"
    debs=$("$source_dir/scripts/package.sh") || fail "the package did not build"
    deb=$(echo "$debs" | grep "/${package}_[^/]*\.deb$")
fi
[ -f "$deb" ] || fail "no package file: $deb"
echo "$deb"
# Debian's own checks: warnings are shown, errors fail.
lintian --fail-on error "$deb" 2>&1 | grep -v '^running with root privileges'
[ "${PIPESTATUS[0]}" -eq 0 ] || fail "lintian reports errors"
# The demo never needs FFmpeg; the capture, where it was built, is a package of its own that
# holds the program and its manual page.
dpkg-deb -f "$deb" Depends | grep -q 'libav' && fail "the demo's package depends on FFmpeg"
capture_deb=$(echo "$debs" | grep "/${package}-capture_[^/]*\.deb$")
if [ -n "$capture_deb" ]; then
    echo "$capture_deb"
    lintian --fail-on error "$capture_deb" 2>&1 | grep -v '^running with root privileges'
    [ "${PIPESTATUS[0]}" -eq 0 ] || fail "lintian reports errors in the capture's package"
    dpkg-deb -f "$capture_deb" Depends | grep -q 'libavcodec' ||
        fail "the capture's package does not depend on libavcodec"
    dpkg-deb -c "$capture_deb" >"$work/capture-files"
    for file in ./usr/bin/sprite-capture ./usr/share/man/man1/sprite-capture.1.gz; do
        grep -q " $file\$" "$work/capture-files" || fail "the capture's package has no $file"
    done
fi

# One machine has one installed package: two clones testing at once take turns from here on.
exec 9>"${TMPDIR:-/tmp}/sprite-package-test.lock"
flock -w 1800 9 || fail "another package test held the machine's package for 30 minutes"

# An earlier run's package (ours: same maintainer) is removed first; the new one is installed
# again at the end.
if is_installed; then
    ours=$(dpkg-deb -f "$deb" Maintainer)
    theirs=$(dpkg-query -W -f='${Maintainer}' "$package")
    [ "$ours" = "$theirs" ] || fail "another package named $package is installed ($theirs)"
    echo "$package is installed already: removing it first, reinstalling it at the end"
    installed_before=1
    "${as_root[@]}" dpkg -r "$package" >/dev/null || fail "dpkg -r of the earlier package failed"
fi

"${as_root[@]}" dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || {
    cat "$work/dpkg.log"
    fail "dpkg -i failed"
}
installed_here=1
is_installed || fail "the package is not installed after dpkg -i"
dpkg -L "$package" | grep -vx '/\.' >"$work/files"

launcher=/usr/games/$package
grep -qx "$launcher" "$work/files" || fail "the package has no $launcher"
grep -qx "Exec=$package" /usr/share/applications/$package.desktop ||
    fail "the desktop entry does not start $launcher"

# The display, as the end-to-end tests make it.
start_display 800x600x24

# An empty folder elsewhere: the pictures can only come from the installed data.
mkdir "$work/elsewhere"
(cd "$work/elsewhere" && exec env SDL_AUDIODRIVER=dummy "$launcher" >"$work/stdout" 2>"$work/stderr") &
demo=$!
pids+=("$demo")

wait_window 300

# Compares the screen with the background picture on a grid of 200x150 samples, right of where
# the swinging picture can reach. The fade caps each channel at a level that is the brightest
# value on screen, so only samples the picture holds below that level can show it; of those,
# nearly all must match the picture (the falling squares cover a few).
reference=$source_dir/assets/ti.cng
match_background() {
    paste -d' ' <(convert "$1" -sample 200x150 -depth 8 txt:- | tail -n +2) \
        <(convert "$reference" -sample 200x150 -depth 8 txt:- | tail -n +2) |
        awk '
        {
            split($1, at, /[,:]/); shot = $2; known = $(NF - 2)
            gsub(/[()]/, "", shot); gsub(/[()]/, "", known)
            split(shot, s, ","); split(known, k, ",")
            n++; x[n] = at[1]
            for (c = 1; c <= 3; c++) {
                S[n, c] = s[c] + 0; K[n, c] = k[c] + 0
                if (S[n, c] > level[c]) level[c] = S[n, c]
            }
        }
        END {
            for (i = 1; i <= n; i++) {
                if (x[i] < 83) continue
                below = 1; same = 1
                for (c = 1; c <= 3; c++) {
                    if (K[i, c] >= level[c] - 4) below = 0
                    d = S[i, c] - K[i, c]
                    if (d < -3 || d > 3) same = 0
                }
                if (below) { shown++; if (same) matching++ }
            }
            printf "%d %d %d/%d/%d\n", shown, matching, level[1], level[2], level[3]
        }'
}

# The fade is slow, slower still on a loaded machine: wait until enough of the picture shows.
shown=0 matching=0 levels=none
for _ in $(seq 90); do
    kill -0 "$demo" 2>/dev/null || fail "the demo ended early"
    xwd -root -silent | convert xwd:- "$work/screen.png" 2>/dev/null || fail "screenshot failed"
    read -r shown matching levels < <(match_background "$work/screen.png")
    [ "$shown" -ge 3000 ] && break
    sleep 1
done
echo "levels $levels: $matching of $shown samples below the levels match the background"
[ "$shown" -ge 3000 ] || fail "the screen did not fade in far enough (levels $levels)"
[ $((matching * 100)) -ge $((shown * 90)) ] || fail "the shipped background picture is not on screen"

press_escape 3 || fail "Escape did not end the demo"
[ "$status" -eq 0 ] || fail "exit code $status"

# The launcher's own conventions: help, version, and a folder of the user's own, refused with a
# line when it is none or holds none of the demo's files. Each case: arguments, exit code, and
# what its first line of output must hold.
version=$(dpkg-deb -f "$deb" Version)
touch "$work/a-file"
mkdir "$work/unrelated" && touch "$work/unrelated/notes.txt"
while IFS='|' read -r arguments code expected; do
    # shellcheck disable=SC2086
    output=$("$launcher" $arguments 2>&1)
    got=$?
    [ "$got" -eq "$code" ] || fail "sprite $arguments: exit code $got, not $code"
    [[ "$(head -n1 <<<"$output")" == *"$expected"* ]] ||
        fail "sprite $arguments: '$(head -n1 <<<"$output")' does not hold '$expected'"
done <<EOF_CASES
--help|0|Usage: sprite [FOLDER]
-h|0|Usage: sprite [FOLDER]
--version|0|sprite $version
-V|0|sprite $version
--fast|2|sprite: unknown option --fast
$work/elsewhere $work/unrelated|2|sprite: one folder at most
$work/missing|1|sprite: $work/missing: no such folder
$work/a-file|1|sprite: $work/a-file: not a folder
$work/unrelated|1|sprite: $work/unrelated: holds none of the demo's files
EOF_CASES

# A folder of the user's own: its one file, a pure green background, is what is shown.
mkdir "$work/mine"
convert -size 800x600 xc:'#00ff00' "BMP3:$work/mine/ti.cng" || fail "no green picture"
(cd "$work/elsewhere" && exec env SDL_AUDIODRIVER=dummy "$launcher" "$work/mine" \
    >"$work/stdout" 2>"$work/stderr") &
demo=$!
pids+=("$demo")
wait_window 300
green=""
for _ in $(seq 60); do
    kill -0 "$demo" 2>/dev/null || fail "the demo ended early in the user's folder"
    xwd -root -silent | convert xwd:- -crop 1x1+400+300 -depth 8 txt:- 2>/dev/null |
        tail -n 1 >"$work/pixel"
    read -r red green blue < <(sed -E 's/.*\(([0-9]+),([0-9]+),([0-9]+)\).*/\1 \2 \3/' "$work/pixel")
    [ "${green:-0}" -ge 16 ] && break
    sleep 0.5
done
echo "the user's folder: centre pixel ${red:-?},${green:-?},${blue:-?}"
[ "${green:-0}" -ge 16 ] && [ "${red:-1}" -eq 0 ] && [ "${blue:-1}" -eq 0 ] ||
    fail "the user's green background is not on screen"
press_escape 3 || fail "Escape did not end the demo in the user's folder"
[ "$status" -eq 0 ] || fail "exit code $status in the user's folder"

"${as_root[@]}" dpkg -r "$package" >"$work/dpkg.log" 2>&1 || {
    cat "$work/dpkg.log"
    fail "dpkg -r failed"
}
dpkg-query -W "$package" >/dev/null 2>&1 && fail "dpkg still knows the package after dpkg -r"

# Every file must be gone, and every folder but those other packages own or that hold other
# things; the package's own folders must be gone whatever they hold.
left=()
while read -r path; do
    [ -e "$path" ] || [ -L "$path" ] || continue
    if [ -d "$path" ] && [ ! -L "$path" ]; then
        case "$path" in
        */$package) ;;
        *)
            dpkg-query -S "$path" >/dev/null 2>&1 && continue
            [ -n "$(ls -A "$path")" ] && continue
            ;;
        esac
    fi
    left+=("$path")
done <"$work/files"
[ ${#left[@]} -eq 0 ] || fail "left behind after dpkg -r: ${left[*]}"
echo "PASS: package"

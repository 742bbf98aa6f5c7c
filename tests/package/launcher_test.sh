#!/usr/bin/env bash
# The launcher as a user calls it, without installing it: launcher_test.sh <configured launcher>
# <version>. It is put into an install layout of its own, in front of a stand-in program that
# prints the folder it was started in. As root, the cases run as the user nobody, so that a
# folder without permission is one.
set -uo pipefail

launcher=$1
version=$2
work=$(mktemp -d)
trap 'chmod -R u+rwx "$work"; rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

prefix=$work/prefix
mkdir -p "$prefix/games" "$prefix/lib/games/sprite" "$prefix/share/games/sprite"
cp "$launcher" "$prefix/games/sprite"
printf '#!/bin/sh\necho "played $(pwd -P) $#"\n' >"$prefix/lib/games/sprite/sprite"
chmod 755 "$prefix/games/sprite" "$prefix/lib/games/sprite/sprite"
touch "$prefix/share/games/sprite/ms.xm"

# The user's folders, in the folder the launcher is started from ($here), and a decoy of the same
# names on CDPATH and as the previous folder.
here=$work/here
elsewhere=$work/elsewhere
for folder in "$here" "$elsewhere"; do
    mkdir -p "$folder/mine" "$folder/-x" "$folder/-" "$folder/unrelated" "$folder/locked"
    touch "$folder/mine/ti.cng" "$folder/-x/ms.xm" "$folder/-/7.cng" "$folder/locked/ms.xm"
    touch "$folder/unrelated/notes.txt" "$folder/a-file"
done
chmod -R a+rX "$work"
chmod 000 "$here/locked"

as_user=()
[ "$(id -u)" -eq 0 ] && as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
# The condition the unreadable case needs must hold, or the case proves nothing.
"${as_user[@]}" test -x "$here/locked" && fail "the locked folder can be entered; no case for it"

played() { echo "played $(cd "$1" && pwd -P) 0"; }
# Each case: arguments, exit code, and what the first line of output must be.
while IFS='|' read -r arguments code expected; do
    # shellcheck disable=SC2086
    output=$(cd "$here" && OLDPWD=$elsewhere CDPATH=$elsewhere "${as_user[@]}" \
        "$prefix/games/sprite" $arguments 2>&1)
    got=$?
    [ "$got" -eq "$code" ] || fail "sprite $arguments: exit code $got, not $code ($output)"
    [ "$(head -n1 <<<"$output")" = "$expected" ] ||
        fail "sprite $arguments: '$(head -n1 <<<"$output")', not '$expected'"
    echo "sprite $arguments: $expected"
done <<EOF_CASES
--help|0|Usage: sprite [FOLDER]
-h|0|Usage: sprite [FOLDER]
--version|0|sprite $version
-V|0|sprite $version
--fast|2|sprite: unknown option --fast (see sprite --help)
-x|2|sprite: unknown option -x (see sprite --help)
mine unrelated|2|sprite: one folder at most (see sprite --help)
|0|$(played "$prefix/share/games/sprite")
mine|0|$(played "$here/mine")
$here/mine|0|$(played "$here/mine")
-- -x|0|$(played "$here/-x")
-|0|$(played "$here/-")
-- -|0|$(played "$here/-")
missing|1|sprite: missing: no such folder
a-file|1|sprite: a-file: not a folder
unrelated|1|sprite: unrelated: holds none of the demo's files (ms.xm, ti.cng, tx.cng, 0.cng to 22.cng)
locked|1|sprite: locked: cannot be opened (permission denied)
EOF_CASES
echo "PASS: launcher"

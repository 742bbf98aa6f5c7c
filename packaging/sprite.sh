#!/bin/sh
# Starts the demo in its installed data folder, since it reads its files from the folder it is
# started in. Paths are found from this script's own place, so any install prefix works.
set -e
prefix=$(dirname "$(readlink -f "$0")")/..
cd "$prefix/share/games/sprite"
exec "$prefix/lib/games/sprite/sprite" "$@"

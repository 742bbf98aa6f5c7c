#!/bin/sh
# Runs an arm64 program under qemu-user:  qemu-aarch64-run.sh --sysroot DIR PROGRAM [ARGS...]
# The host cannot exec an arm64 program itself, so the program's argv[0] is a link to this
# script named like the program (PROGRAM's folder/.qemu-aarch64/NAME): a re-execution of itself
# (GoogleTest's threadsafe death tests) comes back here and runs under qemu again.
set -eu
if [ "${1:-}" = --sysroot ]; then
    SPRITE_QEMU_SYSROOT=$(realpath "$2")
    export SPRITE_QEMU_SYSROOT
    program=$(realpath "$3")
    shift 3
    links=$(dirname "$program")/.qemu-aarch64
    link=$links/$(basename "$program")
    if [ ! -L "$link" ]; then
        # Tests of one program start in parallel: whoever makes the link first wins.
        mkdir -p "$links"
        ln -s "$(realpath "$0")" "$link" 2>/dev/null || [ -L "$link" ]
    fi
elif [ -n "${SPRITE_QEMU_SYSROOT:-}" ]; then
    link=$0
    program=$(dirname "$(dirname "$link")")/$(basename "$link")
else
    echo "usage: $0 --sysroot DIR PROGRAM [ARGS...]" >&2
    exit 2
fi
exec qemu-aarch64 -L "$SPRITE_QEMU_SYSROOT" -0 "$link" "$program" "$@"

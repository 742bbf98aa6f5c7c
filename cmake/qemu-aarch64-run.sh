#!/bin/sh
# Runs an arm64 program under qemu-user:  qemu-aarch64-run.sh --sysroot DIR PROGRAM [ARGS...]
# The program sees this script as its argv[0] and the program's path in SPRITE_QEMU_PROGRAM, so
# that a re-execution of itself (GoogleTest's threadsafe death tests) comes back here and runs
# under qemu again instead of failing in the host's exec.
set -eu
if [ "${1:-}" = --sysroot ]; then
    SPRITE_QEMU_SYSROOT=$2
    SPRITE_QEMU_PROGRAM=$(realpath "$3")
    export SPRITE_QEMU_SYSROOT SPRITE_QEMU_PROGRAM
    shift 3
fi
if [ -z "${SPRITE_QEMU_PROGRAM:-}" ]; then
    echo "usage: $0 --sysroot DIR PROGRAM [ARGS...]" >&2
    exit 2
fi
exec qemu-aarch64 -L "$SPRITE_QEMU_SYSROOT" -0 "$(realpath "$0")" "$SPRITE_QEMU_PROGRAM" "$@"

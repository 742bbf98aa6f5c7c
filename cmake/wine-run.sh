#!/bin/sh
# Runs a Windows program under Wine, quietly, in the prefix named by WINEPREFIX (else Wine's
# own). Without Gecko and Mono a new prefix asks for nothing.
WINEDEBUG=${WINEDEBUG:--all}
WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEDEBUG WINEDLLOVERRIDES
if command -v wine64 >/dev/null 2>&1; then
    exec wine64 "$@"
fi
exec /usr/lib/wine/wine64 "$@"

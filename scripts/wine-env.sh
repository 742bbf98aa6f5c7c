# Wine for the Windows build's tests (sourced, not run): wine_start <build-dir> makes the build
# folder's own Wine prefix once, starts Xvfb with a display of its own and keeps one Wine server
# for the whole run; all of them end with the sourcing script.
wine_pids=()
wine_server=$(command -v wineserver || command -v /usr/lib/wine/wineserver64 || echo wineserver)
wine_stop() {
    "$wine_server" -k 2>/dev/null || true
    for pid in "${wine_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
}

wine_start() {
    local build_dir=$1
    export WINEPREFIX=$build_dir/wine
    export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    trap wine_stop EXIT
    local display_file
    display_file=$(mktemp)
    Xvfb -displayfd 3 -screen 0 "${WINE_SCREEN:-800x600x24}" -nolisten tcp 3>"$display_file" 2>/dev/null &
    wine_pids+=($!)
    for _ in $(seq 100); do
        [ -s "$display_file" ] && break
        sleep 0.05
    done
    [ -s "$display_file" ] || { echo "wine: Xvfb did not start" >&2; return 1; }
    export DISPLAY=:$(head -n 1 "$display_file")
    rm -f "$display_file"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        cmake/wine-run.sh wineboot -i >/dev/null 2>&1
    fi
    # One server for every program of the run, not one started and ended with each.
    # (A server that wineboot left running already is that one.)
    "$wine_server" -p 2>/dev/null || true
}

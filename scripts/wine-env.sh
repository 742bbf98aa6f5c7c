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

# The numbers, one a line, of the tests in ctest's log $1 (Testing/Temporary/LastTest.log) whose
# program never reached its main (googletest's "Running main() from" or "[==========] Running"
# is not in their output) and in whose output Wine itself wrote a line: its loader's or its
# server's "wine: ", "wine64: ", "wineserver: ", or "wine client error". That is Wine's failed
# start; a test that reached its main ran, whatever became of it.
wine_failed_starts() {
    awk '
        function judge() { if (number != "" && !ran && wine) print number; number = "" }
        /^[0-9]+\/[0-9]+ Test: / { judge(); number = $1; sub(/\/.*/, "", number); ran = 0; wine = 0; inside = 0; next }
        /^Output:$/ { inside = 1; getline; next }
        /^<end of output>$/ { inside = 0; next }
        inside && /Running main\(\) from |^\[==========\] Running / { ran = 1 }
        inside && /^(wine|wine64|wineserver): |^wine client error/ { wine = 1 }
        END { judge() }
    ' "$1" 2>/dev/null
}

# Shared by the end-to-end scripts, which source it: a scratch folder, every process started
# ended by its id at exit, failures shown with the demo's standard error, and a display.
# A sourcing script may define cleanup_more, which runs before the scratch folder goes.

work=$(mktemp -d)
pids=()

cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null
    done
    sleep 0.2
    for pid in "${pids[@]}"; do
        kill -9 "$pid" 2>/dev/null
    done
    if declare -F cleanup_more >/dev/null; then
        cleanup_more
    fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL${case_name:+ ($case_name)}: $*"
    if [ -f "$work/stderr" ]; then
        echo "--- demo stderr"
        # The first lines name the files left out; the last ones show how it ended.
        if [ "$(wc -l <"$work/stderr")" -le 40 ]; then
            cat "$work/stderr"
        else
            head -n 20 "$work/stderr"
            echo "..."
            tail -n 20 "$work/stderr"
        fi
    fi
    exit 1
}

# Starts Xvfb with screen $1 (WxHxD, 800x600x24 when not given) and a small window manager,
# which lets the full-screen window take the screen and the focus.
start_display() {
    Xvfb -displayfd 3 -screen 0 "${1:-800x600x24}" -nolisten tcp 3>"$work/display" 2>/dev/null &
    pids+=($!)
    for _ in $(seq 100); do
        [ -s "$work/display" ] && break
        sleep 0.05
    done
    [ -s "$work/display" ] || fail "Xvfb did not start"
    export DISPLAY=:$(head -n1 "$work/display")
    openbox --sm-disable >/dev/null 2>&1 &
    pids+=($!)
    sleep 0.5
}

# Starts $sprite in folder $1, the rest as environment settings, with its standard output and
# error in $work; under the address-space limit $limit (kB) when that is set. Sets demo.
start_demo() {
    local folder=$1
    shift
    (cd "$folder" && { [ -z "${limit:-}" ] || ulimit -v "$limit"; } &&
        exec env "$@" "$sprite" >"$work/stdout" 2>"$work/stderr") &
    demo=$!
    pids+=("$demo")
}

# Waits up to $1 seconds for the demo ($demo) to end; sets status.
wait_exit() {
    for _ in $(seq $(($1 * 10))); do
        if ! kill -0 "$demo" 2>/dev/null; then
            wait "$demo"
            status=$?
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# Waits until the demo's window has been visible with the same id for half a second, at most
# $1 tenths of a second (200 when not given); sets window.
wait_window() {
    local last="" same=0 id
    for _ in $(seq "${1:-200}"); do
        kill -0 "$demo" 2>/dev/null || fail "the demo ended early"
        id=$(xdotool search --onlyvisible --name '^Sprite$' 2>/dev/null | head -n1)
        if [ -n "$id" ] && [ "$id" = "$last" ]; then
            same=$((same + 1))
            [ $same -ge 5 ] && { window=$id; return 0; }
        else
            same=0
        fi
        last=$id
        sleep 0.1
    done
    fail "no window titled Sprite"
}

# Waits up to ten seconds, while the demo runs, for a message box titled "Error"; sets dialog.
wait_error_dialog() {
    dialog=""
    for _ in $(seq 100); do
        kill -0 "$demo" 2>/dev/null || break
        dialog=$(xwininfo -root -tree 2>/dev/null | awk '/"Error"/ { print $1; exit }')
        [ -n "$dialog" ] && return 0
        sleep 0.1
    done
    fail "no dialog titled Error"
}

# Presses Escape in the demo's window, up to three times, each followed by up to $1 seconds
# (3 when not given) for the demo to end; sets status.
press_escape() {
    local id
    for _ in 1 2 3; do
        id=$(xdotool search --onlyvisible --name '^Sprite$' 2>/dev/null | head -n1)
        [ -n "$id" ] && xdotool windowfocus "$id" 2>/dev/null
        xdotool keydown Escape sleep 0.3 keyup Escape 2>/dev/null
        wait_exit "${1:-3}" && return 0
    done
    return 1
}

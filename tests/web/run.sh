#!/usr/bin/env bash
# End-to-end tests of the web build in each browser engine: run.sh [test page [shipped page]]
# (default build-web/test-page and build-web/page of this tree). Serves the test build's folder
# on a free port, starts a sound server of its own with a null sink (a headless browser with no
# sound device keeps its audio suspended) and a display of its own for WebKit, runs the tests
# once per engine, and ends all it started by their ids on every way out.
# SPRITE_WEB_ENGINES names the engines (default "chromium firefox webkit"); an engine whose
# browser cannot start fails. SPRITE_WEB_SERVER=plain serves the page with Python's plain static
# server instead of scripts/web-serve.sh, as anyone might; SPRITE_WEB_TESTS picks tests by name.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
folder=$(realpath "${1:-$root/build-web/test-page}")
shipped=$(realpath "${2:-$root/build-web/page}")
for page in "$folder" "$shipped"; do
    [ -f "$page/index.html" ] || { echo "FAIL: no $page/index.html (run scripts/web-build.sh --test first)"; exit 1; }
done
engines=${SPRITE_WEB_ENGINES:-chromium firefox webkit}
for engine in $engines; do
    case $engine in
    chromium) browser=${SPRITE_CHROMIUM:-/usr/bin/chromium} ;;
    firefox) browser=${SPRITE_FIREFOX:-/usr/bin/firefox-esr} ;;
    webkit) browser=$(command -v "${SPRITE_WEBKITWEBDRIVER:-WebKitWebDriver}") ;;
    *) echo "FAIL: unknown engine $engine (chromium, firefox or webkit)"; exit 1 ;;
    esac
    [ -x "$browser" ] || { echo "FAIL: no browser for $engine (${browser:-WebKitWebDriver}); scripts/install-deps.sh web installs it"; exit 1; }
done

if [ ! -f "$here/node_modules/playwright-core/package.json" ] || [ ! -f "$here/node_modules/puppeteer-core/package.json" ]; then
    (cd "$here" && npm ci --no-audit --no-fund --loglevel=error) || { echo "FAIL: npm ci"; exit 1; }
fi

work=$(mktemp -d)
server=""
runner=""
sound=""
display=""
# shellcheck disable=SC2317  # run by the trap
cleanup() {
    # The runner leads its own process group: its test process and browser go with it.
    [ -n "$runner" ] && kill -TERM -- "-$runner" 2>/dev/null && wait "$runner" 2>/dev/null
    [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    [ -n "$display" ] && kill "$display" 2>/dev/null && wait "$display" 2>/dev/null
    [ -n "$sound" ] && kill "$sound" 2>/dev/null && wait "$sound" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ "${SPRITE_WEB_SERVER:-}" = plain ]; then
    python3 -u -m http.server --bind 127.0.0.1 --directory "$folder" 0 >"$work/server" 2>&1 &
else
    "$root/scripts/web-serve.sh" --quiet "$folder" 0 >"$work/server" 2>&1 &
fi
server=$!
url=""
for _ in $(seq 100); do
    url=$(sed -n -e 's|^Serving .* at \(http://[^ ]*\)$|\1|p' \
        -e 's|^Serving HTTP on .* (\(http://[^ ]*\)) \.\.\.$|\1|p' "$work/server")
    [ -n "$url" ] && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.05
done
[ -n "$url" ] || { echo "FAIL: the server did not start"; cat "$work/server"; exit 1; }

# The sound server of these tests alone: its socket, cookie and state in the work folder, one
# null sink as the default, no module that looks for devices, sessions or other servers.
export XDG_RUNTIME_DIR=$work/run PULSE_RUNTIME_PATH=$work/run/pulse HOME=$work/home
mkdir -p "$XDG_RUNTIME_DIR" "$HOME" && chmod 700 "$XDG_RUNTIME_DIR"
export PULSE_SERVER=unix:$PULSE_RUNTIME_PATH/native PULSE_STATE_PATH=$work/run/state
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes \
    -L "module-null-sink sink_name=sprite_null" -L "module-native-protocol-unix auth-anonymous=1" \
    -L "module-always-sink" >"$work/sound" 2>&1 &
sound=$!
for _ in $(seq 200); do
    [ -S "$PULSE_RUNTIME_PATH/native" ] && break
    kill -0 "$sound" 2>/dev/null || break
    sleep 0.05
done
[ -S "$PULSE_RUNTIME_PATH/native" ] || { echo "FAIL: the sound server did not start"; cat "$work/sound"; exit 1; }

if [[ " $engines " == *" webkit "* ]]; then
    # Xvfb says its display's number once it takes connections.
    # The tests' window size: WebKit's window fills it, and its full screen is that window.
    Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$work/display" 2>"$work/display.log" &
    display=$!
    for _ in $(seq 200); do
        [ -s "$work/display" ] && break
        kill -0 "$display" 2>/dev/null || break
        sleep 0.05
    done
    [ -s "$work/display" ] || { echo "FAIL: Xvfb did not start"; cat "$work/display.log"; exit 1; }
    DISPLAY=":$(head -n1 "$work/display")"
    export DISPLAY
fi

# In the background, so that a signal to this script is handled at once; one file after the
# other and one engine after the other, so that no browser loads the machine under another's.
cd "$here" || exit 1
failed=()
for engine in $engines; do
    echo "# the page in $engine"
    SPRITE_WEB_ENGINE=$engine SPRITE_WEB_URL=$url SPRITE_WEB_FOLDER=$folder SPRITE_WEB_SHIPPED=$shipped \
        setsid node --test --test-concurrency=1 ${SPRITE_WEB_TESTS:+--test-name-pattern="$SPRITE_WEB_TESTS"} web.test.mjs share.test.mjs link.test.mjs screens.test.mjs &
    runner=$!
    wait "$runner" || failed+=("$engine")
    runner=""
done
[ ${#failed[@]} -eq 0 ] || { echo "FAIL: the page's tests in ${failed[*]}"; exit 1; }

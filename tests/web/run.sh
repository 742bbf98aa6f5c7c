#!/usr/bin/env bash
# End-to-end tests of the web build in headless Chromium: run.sh [test page [shipped page]]
# (default build-web/test-page and build-web/page of this tree). Serves the test build's folder
# on a free port, runs the tests, and ends the server by its id on every way out.
# SPRITE_WEB_SERVER=plain serves it with Python's plain static server instead of
# scripts/web-serve.sh, as anyone might; SPRITE_WEB_TESTS picks tests by name.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
folder=$(realpath "${1:-$root/build-web/test-page}")
shipped=$(realpath "${2:-$root/build-web/page}")
for page in "$folder" "$shipped"; do
    [ -f "$page/index.html" ] || { echo "FAIL: no $page/index.html (run scripts/web-build.sh --test first)"; exit 1; }
done
[ -x "${SPRITE_CHROMIUM:-/usr/bin/chromium}" ] || { echo "FAIL: no Chromium at ${SPRITE_CHROMIUM:-/usr/bin/chromium}"; exit 1; }

if [ ! -f "$here/node_modules/playwright-core/package.json" ]; then
    (cd "$here" && npm ci --no-audit --no-fund --loglevel=error) || { echo "FAIL: npm ci"; exit 1; }
fi

work=$(mktemp -d)
server=""
runner=""
# shellcheck disable=SC2317  # run by the trap
cleanup() {
    # The runner leads its own process group: its test process and browser go with it.
    [ -n "$runner" ] && kill -TERM -- "-$runner" 2>/dev/null && wait "$runner" 2>/dev/null
    [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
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

# In the background, so that a signal to this script is handled at once; one file after the
# other, so that no browser of one file's tests loads the machine under another's.
cd "$here" || exit 1
SPRITE_WEB_URL=$url SPRITE_WEB_FOLDER=$folder SPRITE_WEB_SHIPPED=$shipped \
    setsid node --test --test-concurrency=1 ${SPRITE_WEB_TESTS:+--test-name-pattern="$SPRITE_WEB_TESTS"} web.test.mjs share.test.mjs link.test.mjs screens.test.mjs &
runner=$!
wait "$runner"
status=$?
runner=""
exit "$status"

#!/usr/bin/env bash
# The page's frame cost in headless Chromium without a GPU (or SPRITE_WEB_ENGINE=firefox or
# webkit, WebKit on an Xvfb display of its own), against its floor:
#   scripts/web-bench.sh [WIDTHxHEIGHT ...]      (default 800x600 1920x1080)
#   scripts/web-bench.sh --profile [WIDTHxHEIGHT] where the page's time goes, by function
# SPRITE_WEB_SCALE=browser or program overrides the page's choice of who scales the picture;
# SPRITE_WEB_RECORD=1 measures the demo while the page records a video of it.
# Builds the page's test build, serves it on a free port and ends the server on every way out.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/web-build.sh --test >&2
if [ ! -f tests/web/node_modules/playwright-core/package.json ] || [ ! -f tests/web/node_modules/puppeteer-core/package.json ]; then
    (cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
fi
work=$(mktemp -d)
scripts/web-serve.sh --quiet build-web/test-page 0 >"$work/server" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
url=""
for _ in $(seq 100); do
    url=$(sed -n 's|^Serving .* at \(http://[^ ]*\)$|\1|p' "$work/server")
    [ -n "$url" ] && break
    sleep 0.05
done
[ -n "$url" ] || { echo "web-bench: the server did not start" >&2; exit 1; }
if [ "${1:-}" = --profile ]; then
    shift
    SPRITE_WEB_URL=$url node tests/web/profile.mjs "$@"
elif [ "${SPRITE_WEB_ENGINE:-}" = webkit ]; then
    # Room for a 1920x1080 page inside the browser's own bars.
    SPRITE_WEB_URL=$url xvfb-run -a -s "-screen 0 2560x1600x24 -nolisten tcp" node tests/web/bench.mjs "$@"
else
    SPRITE_WEB_URL=$url node tests/web/bench.mjs "$@"
fi

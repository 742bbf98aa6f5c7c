#!/usr/bin/env bash
# The page's frame cost in headless Chromium without a GPU (or SPRITE_WEB_ENGINE=firefox or
# webkit, WebKit on an Xvfb display of its own), against its floor:
#   scripts/web-bench.sh [WIDTHxHEIGHT ...]      (default 800x600 1920x1080)
#   scripts/web-bench.sh --profile [WIDTHxHEIGHT] where the page's time goes, by function
#   scripts/web-bench.sh --native [WIDTHxHEIGHT ...] also the native frame (bench_frame, Release,
#                                                 build-bench) before and after, set beside each
# SPRITE_WEB_SCALE=browser or program overrides the page's choice of who scales the picture;
# SPRITE_WEB_RECORD=1 measures the demo while the page records a video of it; SPRITE_WEB_AFTER=55
# starts the readings 55 s in, in the steady scene after the fade.
# Builds the page's test build, serves it on a free port and ends the server on every way out.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/web-build.sh --test >&2
if [ ! -f tests/web/node_modules/playwright-core/package.json ] || [ ! -f tests/web/node_modules/puppeteer-core/package.json ]; then
    (cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
fi
# shellcheck source=scripts/web-serve-start.sh
. scripts/web-serve-start.sh
work=$(mktemp -d)
web_server=""
trap '[ -n "$web_server" ] && kill "$web_server" 2>/dev/null; rm -rf "$work"' EXIT
web_serve "$work/server" build-web/test-page || exit 1
# The native frame's median processor time in ms, from five repetitions of bench_frame.
native_frame() {
    build-bench/bench/bench_frame --benchmark_filter='BM_Frame$' --benchmark_repetitions=5 \
        --benchmark_report_aggregates_only=true --benchmark_color=false 2>/dev/null |
        awk '$1 == "BM_Frame_median" { printf "%.3f", $4 / ($5 == "ns" ? 1e6 : $5 == "us" ? 1e3 : 1) }'
}
if [ "${1:-}" = --native ]; then
    shift
    cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DSPRITE_TESTS=OFF >/dev/null
    cmake --build build-bench --target bench_frame -j2 >/dev/null
    before=$(native_frame)
    echo "native frame before: $before ms (load $(cut -d' ' -f1-3 /proc/loadavg))"
    SPRITE_WEB_URL=$web_url SPRITE_WEB_NATIVE_MS=$before node tests/web/bench.mjs "$@"
    echo "native frame after: $(native_frame) ms (load $(cut -d' ' -f1-3 /proc/loadavg))"
elif [ "${1:-}" = --profile ]; then
    shift
    SPRITE_WEB_URL=$web_url node tests/web/profile.mjs "$@"
elif [ "${SPRITE_WEB_ENGINE:-}" = webkit ]; then
    # Room for a 1920x1080 page inside the browser's own bars.
    SPRITE_WEB_URL=$web_url xvfb-run -a -s "-screen 0 2560x1600x24 -nolisten tcp" node tests/web/bench.mjs "$@"
else
    SPRITE_WEB_URL=$web_url node tests/web/bench.mjs "$@"
fi

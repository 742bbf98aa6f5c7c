#!/usr/bin/env bash
# Builds the demo for WebAssembly, with its shipped data, into a folder that holds the whole
# page: index.html, sprite.js, sprite.wasm and sprite.data, and a zip of it to upload. The
# libraries come from Debian's source packages, built once per machine into a cache
# (scripts/web-deps.sh) that build-web/deps points to.
#   scripts/web-build.sh            the page in build-web/page, zipped as
#                                   build-web/sprite-web-<version>.zip
#   scripts/web-build.sh --test     also the page's test build, in build-web/test-page
#   scripts/web-serve.sh            serves the page on http://127.0.0.1:8000/
set -euo pipefail
cd "$(dirname "$0")/.."
targets=(sprite_zip)
[ "${1:-}" = --test ] && targets+=(sprite_test_page)
deps=$(scripts/web-deps.sh)
# The zip library that the page ships, at the version web/package-lock.json names.
if [ ! -f web/node_modules/.package-lock.json ] ||
    [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
    (cd web && npm ci --no-audit --no-fund --loglevel=error >&2)
fi
mkdir -p build-web
[ -d build-web/deps ] && [ ! -L build-web/deps ] && rm -rf build-web/deps
ln -sfn "$deps" build-web/deps
# shellcheck source=scripts/web-env.sh
. scripts/web-env.sh

# Highway is headers only; its folder alone, so that no other header of the host is seen.
mkdir -p build-web/hwy
ln -sfn /usr/include/hwy build-web/hwy/hwy

emcmake cmake -S . -B build-web/program -DCMAKE_BUILD_TYPE=Release \
    -DSPRITE_TESTS=OFF -DSPRITE_BENCHMARKS=OFF \
    -DSPRITE_WEB_DEPS="$PWD/build-web/deps" -DSPRITE_WEB_HWY_INCLUDE="$PWD/build-web/hwy" \
    -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$PWD/build-web/page" \
    -DSPRITE_WEB_ZIP_DIR="$PWD/build-web" -DSPRITE_WEB_TEST_PAGE_DIR="$PWD/build-web/test-page" \
    >/dev/null
cmake --build build-web/program -j "$(nproc)" --target "${targets[@]}"
zip=$(find build-web -maxdepth 1 -name 'sprite-web-*.zip' -printf '%T@ %p\n' | sort -n | tail -n 1)
echo "web-build: the page is in build-web/page ($(du -sh build-web/page | cut -f1)), zipped as" \
    "${zip#* }; serve it with scripts/web-serve.sh"

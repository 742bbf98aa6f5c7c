#!/usr/bin/env bash
# The browser build's tests: the vector kernels' tests built for WebAssembly and run under Node
# (SIMD128 runs nowhere else), the page's pure modules under Node, then the page end to end in
# Chromium, Firefox and WebKit.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/web-build.sh --test
# After the build, whose npm ci brings the zip library that the zip's tests read with.
(cd tests/web && node --test unit/)
# shellcheck source=scripts/web-env.sh
. scripts/web-env.sh
emcmake cmake -S . -B build-web/tests -DCMAKE_BUILD_TYPE=Release \
    -DSPRITE_TESTS=ON -DSPRITE_BENCHMARKS=OFF \
    -DSPRITE_WEB_DEPS="$PWD/build-web/deps" -DSPRITE_WEB_HWY_INCLUDE="$PWD/build-web/hwy" \
    >/dev/null
cmake --build build-web/tests -j "$(nproc)" --target web_ddraw_vector_test \
    web_presentation_scale_test web_presentation_update_test web_pixel_import_test
(cd build-web/tests && ctest --output-on-failure)
tests/web/run.sh build-web/test-page build-web/page

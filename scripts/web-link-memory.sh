#!/usr/bin/env bash
# The browser's memory while the page opens demos from hostile hosts (endless answers, a zip
# that inflates to gigabytes, an endless demo.json, a damaged picture of 400 MiB) and from a
# folder: scripts/web-link-memory.sh [page folder] (default build-web/test-page, built first).
# SPRITE_MEMORY_CEILING_MIB (default 4096) ends a case whose browser holds more;
# SPRITE_MEMORY_CASES picks cases by name (comma-separated; "folder" for the folder's).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -eq 0 ]; then
    scripts/web-build.sh --test >&2
fi
folder=$(realpath "${1:-build-web/test-page}")
if [ ! -f tests/web/node_modules/playwright-core/package.json ]; then
    (cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
fi
# shellcheck source=scripts/web-serve-start.sh
. scripts/web-serve-start.sh
work=$(mktemp -d)
web_server=""
trap '[ -n "$web_server" ] && kill "$web_server" 2>/dev/null; rm -rf "$work"' EXIT
web_serve "$work/server" "$folder" || exit 1
echo "web-link-memory: $(uptime)"
SPRITE_WEB_URL=$web_url node tests/web/link_memory.mjs

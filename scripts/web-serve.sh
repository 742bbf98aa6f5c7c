#!/usr/bin/env bash
# Serves the web build on this machine only: web-serve.sh [folder] [port]
# (defaults build-web/page and 8000); --quiet logs no requests. Port 0 picks a free one; the
# first line printed names the address; --gzip compresses the page's files, as a host should.
set -euo pipefail
exec /usr/bin/python3 "$(dirname "$0")/web_serve.py" "$@"

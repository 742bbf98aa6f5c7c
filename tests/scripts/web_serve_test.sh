#!/usr/bin/env bash
# scripts/web-serve.sh on a port that another server holds: one line naming the port and how to
# choose another, a non-zero exit code, no traceback.
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
holder=""
trap '[ -n "$holder" ] && kill "$holder" 2>/dev/null; rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}
mkdir "$work/page"
"$source_dir/scripts/web-serve.sh" --quiet "$work/page" 0 >"$work/first" 2>&1 &
holder=$!
port=""
for _ in $(seq 100); do
    port=$(sed -n 's|.* at http://127\.0\.0\.1:\([0-9]*\)/$|\1|p' "$work/first")
    [ -n "$port" ] && break
    kill -0 "$holder" 2>/dev/null || fail "the first server did not start: $(cat "$work/first")"
    sleep 0.1
done
[ -n "$port" ] || fail "the first server named no port"
"$source_dir/scripts/web-serve.sh" --quiet "$work/page" "$port" >"$work/second" 2>&1
status=$?
said=$(cat "$work/second")
[ "$status" -ne 0 ] || fail "the second server on port $port exited 0"
[ "$(wc -l <"$work/second")" -eq 1 ] || fail "not one line: $said"
[[ $said == "web_serve: port $port: in use; choose another"*"or 0 for a free one" ]] ||
    fail "the line: $said"
echo "PASS: $said"

#!/usr/bin/env bash
# web_serve of scripts/web-serve-start.sh: the address it sets serves the folder (compressed when asked),
# the id it sets is the server's, and a server that cannot start fails the call with a line that
# names the calling script.
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=scripts/web-serve-start.sh
. "$source_dir/scripts/web-serve-start.sh"
work=$(mktemp -d)
web_server=""
trap '[ -n "$web_server" ] && kill "$web_server" 2>/dev/null; rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}
mkdir "$work/page"
echo "the page" >"$work/page/index.html"

# Each case: its name, the options before the folder, the Content-Encoding the answer carries.
for case in "uncompressed||" "compressed|--gzip|gzip"; do
    IFS='|' read -r name options encoding <<<"$case"
    # shellcheck disable=SC2086  # no options: no word
    web_serve "$work/server" $options "$work/page" || fail "$name: did not start: $(cat "$work/server")"
    [[ $web_url =~ ^http://127\.0\.0\.1:[0-9]+/$ ]] || fail "$name: the address: $web_url"
    curl -sf --compressed -D "$work/headers" -o "$work/body" "${web_url}index.html" ||
        fail "$name: $web_url does not answer"
    [ "$(cat "$work/body")" = "the page" ] || fail "$name: served $(cat "$work/body")"
    said=$(sed -n 's/^content-encoding: *\([a-z]*\).*$/\1/ip' "$work/headers")
    [ "$said" = "$encoding" ] || fail "$name: Content-Encoding '$said', not '$encoding'"
    kill "$web_server" || fail "$name: no process $web_server"
    wait "$web_server" 2>/dev/null
    ! curl -s -o /dev/null "${web_url}index.html" || fail "$name: $web_url answers without the server"
    web_server=""
done

# A folder that is not there: web-serve.sh ends at once, and so does the wait.
if web_serve "$work/server" "$work/none" 2>"$work/said"; then
    fail "no folder: returned 0 with $web_url"
fi
[ -z "$web_url" ] || fail "no folder: an address: $web_url"
[ "$(cat "$work/said")" = "web_serve_start_test: the server did not start" ] ||
    fail "no folder: said $(cat "$work/said")"
kill -0 "$web_server" 2>/dev/null && fail "no folder: the server $web_server still runs"
echo "PASS"

# shellcheck shell=bash
# Sourced by the browser scripts that serve the page to a browser of their own.

# Serves a folder with scripts/web-serve.sh on a free port of this machine, its lines in LOG:
#   web_serve LOG [--gzip] FOLDER
# Sets web_server to the server's id at once, so that the caller's trap can end it on every way
# out, and web_url to the address once the server names it. Returns 1, with a line that names
# the calling script, when the server ends or names none within five seconds.
web_serve() {
    local log=$1
    shift
    # Emptied here, not by the server's start in the background: a log left from an earlier
    # server would give its address.
    : >"$log"
    web_url=""
    "$(dirname "${BASH_SOURCE[0]}")/web-serve.sh" --quiet "$@" 0 >>"$log" 2>&1 &
    web_server=$!
    for _ in $(seq 100); do
        web_url=$(sed -n 's|^Serving .* at \(http://[^ ]*\)$|\1|p' "$log")
        [ -n "$web_url" ] && return 0
        kill -0 "$web_server" 2>/dev/null || break
        sleep 0.05
    done
    echo "$(basename "$0" .sh): the server did not start" >&2
    return 1
}

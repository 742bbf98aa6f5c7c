#!/usr/bin/env bash
# Which tests of the Windows build scripts/wine-tests.sh runs again: only those that Wine did not
# start (their program never reached its main, and Wine wrote a line of its own), never one that
# ran, however it ended, and never one that failed without a sign of Wine's.
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=scripts/wine-env.sh
. "$source_dir/scripts/wine-env.sh"
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# One test's record in ctest's log: number, its output (a line each, "" for none), its end.
record() {
    local number=$1 end=$2
    shift 2
    printf '%s/9 Testing: case%s\n%s/9 Test: case%s\nCommand: "wine-run.sh" "t.exe"\n' \
        "$number" "$number" "$number" "$number"
    printf 'Output:\n----------------------------------------------------------\n'
    local line
    for line in "$@"; do
        [ -n "$line" ] && printf '%s\n' "$line"
    done
    printf '<end of output>\nTest time =   1.00 sec\n----------------------------------------------------------\n%s\n\n' "$end"
}
{
    record 1 "Test Failed." "Running main() from gtest_main.cc" "[  FAILED  ] A.B"
    record 2 "Test Failed." ""
    record 3 "Test Failed." "wine: could not load kernel32.dll, status c0000135"
    record 4 "Test Failed." "Running main() from gtest_main.cc" "wine: Unhandled page fault"
    record 5 "Test Failed." "wineserver: could not save registry branch"
    record 6 "Test Passed." "Running main() from gtest_main.cc" "[  PASSED  ] 1 test."
    record 7 "Test Failed." "[==========] Running 1 test" "wine client error:0: write: Bad file descriptor"
    record 8 "Test Failed." "some words" "a line with wine: inside"
    record 9 "Test Failed." "wine64: failed to start"
} >"$log"

got=$(wine_failed_starts "$log" | tr '\n' ' ')
expected="3 5 9 "
if [ "$got" != "$expected" ]; then
    echo "FAIL: retried '$got', not '$expected'"
    exit 1
fi
echo "PASS: only Wine's failed starts are run again ($got)"

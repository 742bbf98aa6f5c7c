#!/usr/bin/env bash
# Runs the Windows build's unit tests under Wine on a display of their own (Xvfb), each test with
# a time limit. Wine sometimes fails a cold start: a test that failed or ran out of time without
# ever reaching its main (googletest's first line is not in its output), and for which Wine
# itself wrote a line (its loader's or its server's "wine...: "), is run once more, alone, and
# the count of such retries is reported. Every other failure fails the run: a test that ran, or
# that gave no sign of Wine's, is never run again.
#   scripts/wine-tests.sh [build-dir]        default: build-windows
# JOBS (default nproc, at most 8) tests at once; TEST_TIMEOUT seconds each (default 120).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath "${1:-build-windows}")
jobs=${JOBS:-$(nproc)}
[ "$jobs" -gt 8 ] && jobs=8
limit=${TEST_TIMEOUT:-120}
# shellcheck source=scripts/wine-env.sh
. scripts/wine-env.sh
wine_start "$build_dir"
# The first program a new Wine server starts is the one most often left hanging: a throwaway one.
timeout 60 cmake/wine-run.sh cmd /c exit >/dev/null 2>&1 || echo "wine-tests: Wine's first start did not finish"

log=$build_dir/wine-tests.log
status=0
(cd "$build_dir" && ctest -j "$jobs" --timeout "$limit" -LE e2e) >"$log" 2>&1 || status=$?
cp "$build_dir/Testing/Temporary/LastTest.log" "$build_dir/wine-tests-first.log" 2>/dev/null || true
total=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p; s/^100% tests passed, 0 tests failed out of \([0-9]*\)$/\1/p' "$log" | tail -n 1)
# Tests by number: the names of parameterised ones hold spaces and brackets.
timed_out=$(sed -n 's/^\s*\([0-9]*\) - .* (Timeout)$/\1/p' "$log")
failed=$(sed -n 's/^\s*\([0-9]*\) - .* (\(Failed\|SEGFAULT\|Exception\|Child aborted\|Not Run\))$/\1/p' "$log")
# The tests whose program never reached its main while Wine wrote a line of its own: Wine's
# failed start, not the test's.
wine_failed_start=$(wine_failed_starts "$build_dir/wine-tests-first.log")
name_of() { sed -n "s/^\s*$1 - \(.*\) ([A-Za-z ]*)$/\1/p" "$log" | head -n 1; }
run_again() { (cd "$build_dir" && ctest --timeout "$limit" -I "$1,$1") >>"$log" 2>&1; }
retried=0
still=()
for number in $timed_out $failed; do
    if grep -qx "$number" <<<"$wine_failed_start"; then
        retried=$((retried + 1))
        if run_again "$number"; then
            echo "wine-tests: $(name_of "$number") was not started by Wine and passed when run again"
            continue
        fi
    fi
    if grep -qx "$number" <<<"$timed_out"; then
        still+=("$(name_of "$number") (out of time)")
    else
        still+=("$(name_of "$number")")
    fi
done
echo "wine-tests: ${total:-?} tests under Wine, $retried retried after Wine did not start them"
if [ ${#still[@]} -gt 0 ]; then
    printf 'wine-tests: failed: %s\n' "${still[@]}"
    echo "wine-tests: the log is $log"
    exit 1
fi
if [ "$status" -ne 0 ] && [ -z "$timed_out" ] && [ -z "$failed" ]; then
    tail -n 20 "$log"
    exit 1
fi
echo "wine-tests: all passed"

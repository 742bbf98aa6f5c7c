#!/usr/bin/env bash
# Runs the Windows build's unit tests under Wine on a display of their own (Xvfb), each test with
# a time limit. Wine itself sometimes leaves a finished test process hanging, or fails a cold
# start: a test that ran out of time, or failed without writing a word (it never started), is run
# once more, alone, and the count of such retries is reported, so that Wine's faults are told
# apart from the tests' failures. A test that fails with its output, or twice, fails the run.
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
# A failed test that wrote nothing at all never started: Wine's cold start, not the test.
not_started=$(awk '
    /^[0-9]+\/[0-9]+ Test: / { number = $1; sub(/\/.*/, "", number); lines = -1; next }
    /^Output:$/ { lines = 0; getline; next }
    /^<end of output>$/ { output = lines; lines = -1; next }
    lines >= 0 { lines++ }
    /^Test Failed\.$/ { if (output == 0) print number }
' "$build_dir/wine-tests-first.log" 2>/dev/null)
name_of() { sed -n "s/^\s*$1 - \(.*\) ([A-Za-z ]*)$/\1/p" "$log" | head -n 1; }
run_again() { (cd "$build_dir" && ctest --timeout "$limit" -I "$1,$1") >>"$log" 2>&1; }
retried_time=0
retried_start=0
still=()
for number in $timed_out; do
    retried_time=$((retried_time + 1))
    if run_again "$number"; then
        echo "wine-tests: $(name_of "$number") ran out of time under Wine and passed when run again"
    else
        still+=("$(name_of "$number") (out of time twice)")
    fi
done
for number in $failed; do
    if grep -qx "$number" <<<"$not_started"; then
        retried_start=$((retried_start + 1))
        if run_again "$number"; then
            echo "wine-tests: $(name_of "$number") did not start under Wine and passed when run again"
            continue
        fi
    fi
    still+=("$(name_of "$number")")
done
echo "wine-tests: ${total:-?} tests under Wine, $retried_time retried after running out of time," \
    "$retried_start after not starting"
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

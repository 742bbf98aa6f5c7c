#!/usr/bin/env bash
# Runs the Windows build's unit tests under Wine on a display of their own (Xvfb), each test with
# a time limit. Wine itself sometimes leaves a finished test process hanging, or fails a cold
# start: a test that ran out of time is run once more, alone, and the count of such retries is
# reported, so that Wine's hangs are told apart from the tests' failures. A test that fails, or
# runs out of time twice, fails the run.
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
timed_out=$(sed -n 's/^\s*[0-9]* - \(.*\) (Timeout)$/\1/p' "$log")
failed=$(sed -n 's/^\s*[0-9]* - \(.*\) (\(Failed\|SEGFAULT\|Exception\|Child aborted\|Not Run\))$/\1/p' "$log")
total=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p; s/^100% tests passed, 0 tests failed out of \([0-9]*\)$/\1/p' "$log" | tail -n 1)
retries=0
still=()
for name in $timed_out; do
    retries=$((retries + 1))
    if (cd "$build_dir" && ctest --timeout "$limit" -R "^${name//./\\.}\$") >>"$log" 2>&1; then
        echo "wine-tests: $name ran out of time under Wine and passed when run again"
    else
        still+=("$name")
    fi
done
echo "wine-tests: ${total:-?} tests under Wine, $retries retried after running out of time"
if [ -n "$failed" ] || [ ${#still[@]} -gt 0 ]; then
    grep -E '^\s*[0-9]+ - .*\((Failed|SEGFAULT|Exception|Child aborted|Not Run)\)$' "$log" |
        sed 's/^\s*/wine-tests: failed: /' || true
    if [ ${#still[@]} -gt 0 ]; then
        echo "wine-tests: out of time twice: ${still[*]}"
    fi
    echo "wine-tests: the log is $log"
    exit 1
fi
if [ "$status" -ne 0 ] && [ -z "$timed_out" ]; then
    tail -n 20 "$log"
    exit 1
fi
echo "wine-tests: all passed"

#!/usr/bin/env bash
# Builds the fuzz programs (clang-14, AddressSanitizer, UBSan, libFuzzer) into build-fuzz and runs
# each one for the given number of seconds on its corpus from fuzz/corpus. New inputs and
# findings stay under build-fuzz/fuzz-work; nothing in the tree changes unless FUZZ_SAVE=1, which
# merges the new inputs that add coverage into fuzz/corpus. Exits non-zero when any program
# found a crash, a leak, a timeout or an out-of-memory.
#
#   scripts/fuzz.sh [seconds per program, default 20] [program ...]
#   programs: fuzz_png fuzz_jpeg fuzz_sprite32 fuzz_sprite16 fuzz_module (default: all)
set -euo pipefail

seconds=${1:-20}
shift || true
if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
    echo "usage: $0 [seconds] [program ...]" >&2
    exit 2
fi
programs=("$@")
if [ ${#programs[@]} -eq 0 ]; then
    programs=(fuzz_png fuzz_jpeg fuzz_sprite32 fuzz_sprite16 fuzz_module)
fi

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
work=$build/fuzz-work

CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -DSPRITE_FUZZ=ON -DSPRITE_TESTS=OFF \
    -DSPRITE_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target "${programs[@]}" -j2 >/dev/null

# The corpus and dictionary each program reads: the two sprite programs share theirs, which
# takes the words of all three picture formats.
corpus_of() {
    case $1 in
        fuzz_sprite32 | fuzz_sprite16) echo sprite ;;
        *) echo "${1#fuzz_}" ;;
    esac
}
dictionary_of() {
    local name
    name=$(corpus_of "$1")
    if [ "$name" = sprite ]; then
        cat "$root/fuzz/png.dict" "$root/fuzz/jpeg.dict" "$root/fuzz/bmp.dict" >"$work/sprite.dict"
        echo "$work/sprite.dict"
    else
        echo "$root/fuzz/$name.dict"
    fi
}

# The final statistics libFuzzer prints, as "name value" pairs.
stat_of() {
    sed -n "s/^stat::$2: *//p" "$1" | tail -1
}

failed=()
for program in "${programs[@]}"; do
    name=$(corpus_of "$program")
    mkdir -p "$work/$program/corpus" "$work/$program/findings"
    dictionary=$(dictionary_of "$program")
    log=$work/$program/log
    status=0
    # Pictures of 16384 x 16384 legitimately take gigabytes, hence the memory limit. The
    # libraries' messages about damaged files (stderr) are dropped; reports still reach the log.
    nice -n 10 "$build/fuzz/$program" -max_total_time="$seconds" -rss_limit_mb=2560 -timeout=10 \
        -close_fd_mask=2 -dict="$dictionary" -artifact_prefix="$work/$program/findings/" \
        -print_final_stats=1 \
        "$work/$program/corpus" "$root/fuzz/corpus/$name" >"$log" 2>&1 || status=$?
    units=$(find "$work/$program/corpus" "$root/fuzz/corpus/$name" -type f | wc -l)
    printf '%-14s %10s runs %8s exec/s %6s new inputs %6s corpus files  ' "$program" \
        "$(stat_of "$log" number_of_executed_units)" "$(stat_of "$log" average_exec_per_sec)" \
        "$(stat_of "$log" new_units_added)" "$units"
    if [ "$status" -ne 0 ]; then
        echo "FAILED (exit $status), see $log and $work/$program/findings/"
        grep -m1 -E "ERROR: |runtime error|==ERROR|SUMMARY" "$log" || true
        failed+=("$program")
    else
        echo "ok"
    fi
    if [ "${FUZZ_SAVE:-0}" = 1 ]; then
        "$build/fuzz/$program" -merge=1 -rss_limit_mb=2560 -timeout=10 \
            "$root/fuzz/corpus/$name" "$work/$program/corpus" >>"$log" 2>&1
    fi
done

if [ ${#failed[@]} -ne 0 ]; then
    echo "findings in: ${failed[*]}" >&2
    exit 1
fi

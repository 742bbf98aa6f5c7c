#!/usr/bin/env bash
# The real `sprite` under Xvfb in a folder whose every picture file is hostile: the demo must open
# its window, name each file it leaves out on standard error, and end on Escape with exit code 0.
# Usage: hostile_pictures.sh <sprite binary> <assets folder> <case>
# Cases: claims (tiny PNG and JPEG headers claiming 16384 x 16384), sparse (3 GiB of nothing),
# truncated (a PNG cut in half), random (random bytes).
# Every wait is bounded and every process started here is ended by its id. Peak memory, when
# /usr/bin/time is there, and the times taken are printed, not judged.
set -uo pipefail

sprite=$1
assets=$2
case_name=$3
source "$(dirname "$0")/harness.sh"

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }

pictures=(ti.cng tx.cng)
for n in $(seq 0 22); do
    pictures+=("$n.cng")
done

# 69 bytes of PNG and 159 and 281 bytes of baseline and progressive JPEG, each claiming
# 16384 x 16384 pixels.
png_claim=iVBORw0KGgoAAAANSUhEUgAAQAAAAEAACAIAAAAmqofTAAAADElEQVR4nGNgYGAAAAAEAAH2FzhVAAAAAElFTkSuQmCC
baseline_claim=/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAMCAgICAgMCAgIDAwMDBAYEBAQEBAgGBgUGCQgKCgkICQkKDA8MCgsOCwkJDRENDg8QEBEQCgwSExIQEw8QEBD/wAALCEAAQAABAREA/8QAFAABAAAAAAAAAAAAAAAAAAAAAv/EABQQAQAAAAAAAAAAAAAAAAAAAAD/2gAIAQEAAD8AD//Z
progressive_claim=/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAMCAgICAgMCAgIDAwMDBAYEBAQEBAgGBgUGCQgKCgkICQkKDA8MCgsOCwkJDRENDg8QEBEQCgwSExIQEw8QEBD/wgALCEAAQAABAREA/8QAFAABAAAAAAAAAAAAAAAAAAAAAv/aAAgBAQAAAAE//8QAFBABAAAAAAAAAAAAAAAAAAAAAP/aAAgBAQABBQJ//8QAFBABAAAAAAAAAAAAAAAAAAAAAP/aAAgBAQAGPwJ//8QAFBABAAAAAAAAAAAAAAAAAAAAAP/aAAgBAQABPyF//9oACAEBAAAAEP8A/8QAFBABAAAAAAAAAAAAAAAAAAAAAP/aAAgBAQABPxB//9k=

data=$work/data
mkdir "$data"
cp "$assets/ms.xm" "$data/" 2>/dev/null
i=0
for name in "${pictures[@]}"; do
    case "$case_name" in
    claims)
        claims=("$png_claim" "$baseline_claim" "$progressive_claim")
        base64 -d <<<"${claims[$((i % 3))]}" >"$data/$name"
        ;;
    sparse) truncate -s 3G "$data/$name" ;;
    truncated)
        size=$(stat -c %s "$assets/tx.cng")
        head -c $((size / 2)) "$assets/tx.cng" >"$data/$name"
        ;;
    random) head -c 100000 /dev/urandom >"$data/$name" ;;
    *) fail "unknown case" ;;
    esac
    i=$((i + 1))
done

start_display

measure=()
[ -x /usr/bin/time ] && measure=(/usr/bin/time -f "peak %M KiB" -o "$work/peak")
started=$(now)
(cd "$data" && exec env SDL_AUDIODRIVER=dummy "${measure[@]}" "$sprite" >"$work/stdout" 2>"$work/stderr") &
demo=$!
pids+=($demo)

wait_window
echo "window after $(since "$started") s"
sleep 1

pressed=$(now)
press_escape 5 || fail "Escape did not end the demo"
echo "ended $(since "$pressed") s after Escape"
[ -f "$work/peak" ] && cat "$work/peak"
[ "$status" -eq 0 ] || fail "exit code $status"

grep -Eq "AddressSanitizer|LeakSanitizer|runtime error:" "$work/stderr" && fail "sanitizer report"
case "$case_name" in
truncated) expected="damaged picture, shown with the part that could not be decoded black" ;;
claims) expected="left out: damaged picture: it claims more pixels than its" ;;
sparse) expected="left out: too large" ;;
random) expected="left out: not a BMP, PNG or JPEG picture" ;;
esac
# The first load of each file; a reload after a lost display would name it again.
for name in "${pictures[@]}"; do
    grep -Fq "sprite: $name: $expected" "$work/stderr" || fail "no line for $name"
done
echo "every file named: $(grep -c '^sprite: ' "$work/stderr") lines"
exit 0

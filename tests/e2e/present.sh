#!/usr/bin/env bash
# How the real `sprite` shows its picture on desktops of other sizes and depths, under Xvfb.
# Usage: present.sh <sprite binary> <case>
#   letterbox  a 1280x720 screen: black bars of 160 pixels left and right, the 800x600 picture
#              between them at 960x720, and a picture of 1-pixel white and dark grey columns
#              shown with every source column at the same total brightness (none dropped or
#              doubled by the scaling).
#   eightbit   an 8-bit screen, on which no picture can be shown: the full-screen message, and
#              exit code 0 once it is answered.
# Every wait is bounded and every process started here is ended by its id.
set -uo pipefail

sprite=$1
case_name=$2
source "$(dirname "$0")/harness.sh"

# The screen's columns, one line each: "<x> <mean of red, green and blue over the rows, 0..255>".
column_means() {
    xwd -root -silent | convert xwd:- -scale "${1}x1!" -depth 16 txt:- 2>/dev/null |
        awk -F'[,:() ]+' 'NR > 1 { print $1, ($3 + $4 + $5) / 3 / 257 }'
}

case "$case_name" in
letterbox)
    start_display 1280x720x24
    mkdir "$work/data"
    # Columns alternate white and dark grey, one pixel each; no other data, so nothing covers it.
    convert -size 2x1 xc:'#404040' -fill white -draw 'point 0,0' -write mpr:pair +delete \
        -size 800x600 tile:mpr:pair png24:"$work/data/ti.cng" || fail "no picture made"
    start_demo "$work/data" SDL_AUDIODRIVER=dummy
    # The display fades in from black; wait until white stands well above dark grey.
    ready=0
    for _ in $(seq 120); do
        kill -0 "$demo" 2>/dev/null || fail "the demo ended early"
        column_means 1280 >"$work/columns"
        if awk '$1 >= 160 && $1 < 1120 { if ($2 > top) top = $2; if (low == "" || $2 < low) low = $2 }
                END { exit !(top > 2 * low + 20) }' "$work/columns"; then
            ready=1
            break
        fi
        sleep 0.5
    done
    [ $ready -eq 1 ] || fail "the picture never showed its columns"
    # Bars: black to the last column. Picture: no column of it black.
    awk '($1 < 160 || $1 >= 1120) && $2 > 0.5 { print "bar column " $1 " is " $2; bad = 1 }
         $1 >= 160 && $1 < 1120 && $2 < 1 { print "picture column " $1 " is black"; bad = 1 }
         END { exit bad }' "$work/columns" || fail "the letterbox is not 160 black columns a side"
    # Rows: the picture fills the height, 720 = 600 x 1.2, so no bar above or below.
    xwd -root -silent | convert xwd:- -crop 960x720+160+0 -scale '1x720!' -depth 16 txt:- |
        awk -F'[,:() ]+' 'NR > 1 && ($3 + $4 + $5) < 3 * 257 { bad = 1 } END { exit bad }' ||
        fail "black rows inside the picture"
    # Source column i covers screen columns [160 + 1.2 i, 160 + 1.2 (i + 1)). A screen column
    # meets one white source column at most, so what it shows above the dark grey belongs to
    # that column; each white column's sum must match the others'.
    awk '$1 >= 160 && $1 < 1120 { v[$1 - 160] = $2; if (low == "" || $2 < low) low = $2 }
         END {
             n = 0; total = 0
             for (i = 0; i < 800; i += 2) {
                 first = int(1.2 * i); last = int(1.2 * (i + 1) - 1e-9)
                 s = 0
                 for (j = first; j <= last; j++) s += v[j] - low
                 sum[i] = s; total += s; n++
             }
             mean = total / n; worst = 0
             for (i = 0; i < 800; i += 2) {
                 d = (sum[i] - mean) / mean; if (d < 0) d = -d
                 if (d > worst) { worst = d; at = i }
             }
             printf "white columns: mean excess %.2f, worst deviation %.1f%% at source column %d\n",
                 mean, 100 * worst, at
             exit !(worst <= 0.05)
         }' "$work/columns" || fail "source columns differ by more than 5% on screen"
    [ -n "${E2E_KEEP:-}" ] && xwd -root -silent | convert xwd:- "$E2E_KEEP/letterbox.png"
    press_escape || fail "Escape did not end the demo"
    [ "$status" -eq 0 ] || fail "exit code $status"
    ;;
eightbit)
    start_display 800x600x8
    start_demo "$(dirname "$0")/../../assets" SDL_AUDIODRIVER=dummy
    wait_error_dialog
    grep -q "The display cannot show pictures" "$work/stderr" ||
        fail "the failure is not reported on standard error"
    for _ in 1 2 3 4 5; do
        xdotool windowfocus "$dialog" 2>/dev/null
        xdotool key Return 2>/dev/null
        wait_exit 2 && break
    done
    kill -0 "$demo" 2>/dev/null && fail "the dialog did not end the demo"
    [ "$status" -eq 0 ] || fail "exit code $status"
    ;;
*)
    fail "unknown case $case_name"
    ;;
esac
echo "PASS: $case_name"

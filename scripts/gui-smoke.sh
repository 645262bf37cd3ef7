#!/usr/bin/env bash
# Drives the real window under a virtual X display, as a user would: opens a generated file of
# three pages, moves through the pages by keyboard, sets a filter and switches it on, exports,
# and quits. Checks the pages shown, the export's bytes and the program's end, and saves a
# screenshot (build/gui-smoke.png); a failure says what it saw.
# A small window manager (openbox) gives the keyboard focus back to the main window when a dialog
# closes, as a desktop does. Bounded in time; whatever it started goes with it.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${GUI_SMOKE_BOUNDED:-}" ]; then
  GUI_SMOKE_BOUNDED=1 exec timeout --kill-after=10 240 "$0" "$@"
fi
./scripts/deps.sh xvfb xauth xdotool imagemagick openbox >/dev/null

build="${BUILD_DIR:-build}"
bin="$build/bin/marlow-csv"
[ -x "$bin" ] || ./scripts/build.sh
work="$(mktemp -d)"
shot="$build/gui-smoke.png"
log="$work/status.log"

# 700,000 rows of 64 bytes: three pages of 16 MiB; the filter passes the last ten.
awk 'BEGIN { print "Id,Name"; for (i = 1; i <= 700000; i++) printf "%d,%0*d\n", i, 62 - length(i), i }' \
  >"$work/rows.csv"
awk 'BEGIN { printf "\"Id\",\"Name\"\r\n"; for (i = 699991; i <= 700000; i++) printf "\"%d\",\"%0*d\"\r\n", i, 62 - length(i), i }' \
  >"$work/expected.csv"

. scripts/xdisplay.sh
start_display gui-smoke.sh

fail() {
  echo "gui-smoke.sh: $*" >&2
  echo "the status bar read, in order:" >&2
  sed 's/^/  /' "$log" >&2 2>/dev/null || true
  echo "windows of the program:" >&2
  for w in $(xdotool search --pid "$app" --onlyvisible --name '' 2>/dev/null); do
    echo "  $w: $(xdotool getwindowname "$w" 2>/dev/null)" >&2
  done
  [ -s "$work/stderr" ] && { echo "its standard error:" >&2; sed 's/^/  /' "$work/stderr" >&2; }
  import -window root "$shot" 2>/dev/null && echo "what the screen showed: $shot" >&2
  exit 1
}
# Waits until the status bar has read $1 (a pattern of grep) as its last text.
status_reads() {
  for _ in $(seq 100); do
    tail -n1 "$log" 2>/dev/null | grep -q -- "$1" && return 0
    sleep 0.1
  done
  return 1
}
keys() { xdotool key --clearmodifiers --delay 100 "$@"; sleep 0.4; }

MARLOW_STATUS_LOG="$log" QT_QPA_PLATFORM=xcb "$bin" "$work/rows.csv" 2>"$work/stderr" &
app=$!
main=$(window_named "Marlow CSV $work/rows.csv") || fail "the main window did not appear"
xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
status_reads "page 1 of  3" || fail "the file did not open on page 1 of 3"

for step in "ctrl+Next 2" "ctrl+Next 3" "ctrl+Prior 2" "ctrl+End 3" "ctrl+Home 1"; do
  set -- $step
  keys "$1"
  status_reads "page $2 of  3" || fail "$1 did not show page $2"
done

keys ctrl+shift+f
filter=$(window_named "filter condition") || fail "Ctrl+Shift+F opened no filter dialog"
xdotool windowactivate --sync "$filter" >/dev/null 2>&1 || true
# The expression's box and the OK button by their mnemonics, wherever the layout puts them.
keys alt+e
xdotool type --delay 30 'Id > 699990'
sleep 0.5
keys alt+o
for _ in $(seq 50); do
  xdotool search --pid "$app" --onlyvisible --name "filter condition" >/dev/null 2>&1 || break
  sleep 0.1
done
xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
# Data menu, then Filter enable, each by its mnemonic.
keys alt+d b
status_reads "^0 records\|^1 records" || fail "switching the filter on left no status"

out="$work/out.csv"
keys ctrl+e
window_named "." >/dev/null || fail "Ctrl+E opened no save dialog"
sleep 1
xdotool type --delay 20 "$out"
keys Return
for _ in $(seq 150); do
  [ -f "$out" ] && xdotool search --pid "$app" --onlyvisible --name "^Marlow CSV$" >/dev/null 2>&1 &&
    break
  sleep 0.1
done
[ -f "$out" ] || fail "the export wrote no $out"
window_named "^Marlow CSV$" >/dev/null || fail "no message closed the export"
sleep 0.5
import -window root "$shot"
keys Return
cmp -s "$out" "$work/expected.csv" || {
  echo "the export holds:" >&2
  head -c 600 "$out" >&2
  fail "the export's bytes differ from the ten rows that pass Id > 699990"
}

# File menu, its last item: Exit program, then Yes.
xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
keys alt+f Up Return
window_named "^Marlow CSV$" >/dev/null || fail "Exit program asked nothing"
keys Return
for _ in $(seq 50); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && fail "Exit program did not end the program"
wait "$app" || fail "the program ended with status $?"
app=""

# A cell of 5 MB: the window opens it and moves over it at once, as its text is cut before the
# view lays it out. Timed from before the first click: a click and three moves under a second.
awk 'BEGIN { print "Id,Text"; printf "1,"; for (i = 0; i < 81920; i++) printf "%s", "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ--"; print ""; for (i = 2; i <= 40; i++) printf "%d,short\n", i }' \
  >"$work/longcell.csv"
: >"$log"
MARLOW_STATUS_LOG="$log" QT_QPA_PLATFORM=xcb "$bin" "$work/longcell.csv" 2>>"$work/stderr" &
app=$!
main=$(window_named "Marlow CSV $work/longcell.csv") || fail "the file with a 5 MB cell did not open"
xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
status_reads "page 1 of  1" || fail "the file with a 5 MB cell did not show page 1"
start=$(date +%s%N)
lines=$(wc -l <"$log")
xdotool mousemove --window "$main" 300 160 click 1
for _ in $(seq 100); do [ "$(wc -l <"$log")" -gt "$lines" ] && break; sleep 0.05; done
row=$(tail -n1 "$log" | sed -n 's/^\([0-9]*\) records.*/\1/p')
[ -n "$row" ] && [ "$row" -ge 1 ] || fail "a click on the grid selected no row"
xdotool key --clearmodifiers Down Down Down
status_reads "^$((row + 3)) records" || fail "three moves down did not reach row $((row + 3))"
elapsed=$((($(date +%s%N) - start) / 1000000))
[ "$elapsed" -le 1000 ] || fail "a click and three moves over a 5 MB cell took $elapsed ms"
keys alt+f Up Return
window_named "^Marlow CSV$" >/dev/null || fail "Exit program asked nothing"
keys Return
for _ in $(seq 50); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
wait "$app" || fail "the program ended with status $?"
app=""
echo "gui-smoke.sh: passed ($elapsed ms over a 5 MB cell); screenshot $shot"

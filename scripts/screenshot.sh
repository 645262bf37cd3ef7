#!/usr/bin/env bash
# Opens the sample file in a real window under a virtual X display and saves a PNG of the window.
# Usage: scripts/screenshot.sh [FILE [OUTPUT.png]]   (defaults: samples/sample.csv, docs/screenshot.png)
# SCREENSHOT_SETTINGS holds lines of the window's settings to start from, one a line, such as
# SCREENSHOT_SETTINGS=standardQuoting=true; without it the window starts from none.
# SCREENSHOT_KEYS, keys as xdotool names them, are pressed before the picture (ctrl+shift+f opens
# the filter dialog); the picture is then of the whole screen, so that a dialog shows in it.
# With QT_SCALE_FACTOR=2 it shows how the window and its dialogs fit a 1280x800 screen.
set -euo pipefail
cd "$(dirname "$0")/.."
# A font with CJK glyphs, so that every script of the sample file shows.
./scripts/deps.sh xvfb xauth xdotool imagemagick fonts-droid-fallback

file="${1:-samples/sample.csv}"
out="${2:-docs/screenshot.png}"
bin="${BUILD_DIR:-build}/bin/marlow-csv"
[ -x "$bin" ] || ./scripts/build.sh
mkdir -p "$(dirname "$out")"

display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
app=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT

export DISPLAY="$display"
# The window remembers its settings; not in the user's own.
XDG_CONFIG_HOME="$(mktemp -d)"
export XDG_CONFIG_HOME
if [ -n "${SCREENSHOT_SETTINGS:-}" ]; then
  mkdir -p "$XDG_CONFIG_HOME/marlow-csv"
  printf '[General]\n%s\n' "$SCREENSHOT_SETTINGS" >"$XDG_CONFIG_HOME/marlow-csv/marlow-csv.conf"
fi
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
QT_QPA_PLATFORM=xcb "$bin" "$file" &
app=$!

window=""
for _ in $(seq 100); do
  window=$(xdotool search --pid "$app" --onlyvisible --name "Marlow CSV" 2>/dev/null | head -n1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "screenshot.sh: the window did not appear" >&2; exit 1; }
sleep 1.5
if [ -n "${SCREENSHOT_KEYS:-}" ]; then
  xdotool windowactivate --sync "$window" >/dev/null 2>&1 || xdotool windowfocus "$window" || true
  # shellcheck disable=SC2086
  xdotool key --clearmodifiers --delay 200 $SCREENSHOT_KEYS
  sleep 1.5
  import -window root "$out"
else
  import -window "$window" "$out"
fi
echo "$out"

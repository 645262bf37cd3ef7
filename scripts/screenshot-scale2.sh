#!/usr/bin/env bash
# Shows the filter and Define Header dialogs of a real window at QT_SCALE_FACTOR=2 on a virtual
# 1280x800 screen, checks that each fits the screen whole, and saves the two screens side by side.
# Usage: scripts/screenshot-scale2.sh [OUTPUT.png]   (default: docs/screenshot-scale2.png)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${SCREENSHOT_BOUNDED:-}" ]; then
  SCREENSHOT_BOUNDED=1 exec timeout --kill-after=10 120 "$0" "$@"
fi
./scripts/deps.sh xvfb xauth xdotool imagemagick openbox fonts-droid-fallback >/dev/null

out="${1:-docs/screenshot-scale2.png}"
bin="${BUILD_DIR:-build}/bin/marlow-csv"
[ -x "$bin" ] || ./scripts/build.sh
work="$(mktemp -d)"
. scripts/xdisplay.sh
start_display screenshot-scale2.sh

keys() { xdotool key --clearmodifiers --delay 100 "$@"; sleep 0.6; }
# Fails unless window $1 lies wholly on the 1280x800 screen.
fits() {
  eval "$(xdotool getwindowgeometry --shell "$1")"
  # shellcheck disable=SC2153
  if [ "$X" -lt 0 ] || [ "$Y" -lt 0 ] || [ $((X + WIDTH)) -gt 1280 ] || [ $((Y + HEIGHT)) -gt 800 ]; then
    echo "screenshot-scale2.sh: $2 lies at ${X},${Y}, ${WIDTH}x${HEIGHT}: off the 1280x800 screen" >&2
    exit 1
  fi
}

QT_SCALE_FACTOR=2 QT_QPA_PLATFORM=xcb "$bin" samples/sample.csv 2>"$work/stderr" &
app=$!
main=$(window_named "Marlow CSV") || { echo "screenshot-scale2.sh: no main window" >&2; exit 1; }
xdotool windowactivate --sync "$main" 2>/dev/null || true
sleep 1

keys ctrl+shift+f
filter=$(window_named "filter condition") || { echo "screenshot-scale2.sh: no filter dialog" >&2; exit 1; }
sleep 0.5
fits "$filter" "the filter dialog"
import -window root "$work/filter.png"
keys Escape

# Define Header is the tool bar's fifth button, after Open, Export, Close and Load Header: at
# scale 2 its middle lies about 318,75 into the window.
xdotool mousemove --window "$main" 318 75 click 1
sleep 0.6
header=$(window_named "Define Header") || { echo "screenshot-scale2.sh: no Define Header" >&2; exit 1; }
sleep 0.5
fits "$header" "Define Header"
import -window root "$work/header.png"
keys Escape

mkdir -p "$(dirname "$out")"
convert "$work/filter.png" "$work/header.png" +append -resize 50% "$out"
echo "$out"

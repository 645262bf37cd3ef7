#!/usr/bin/env bash
# Renders the PNG sizes of the icon from marlow-csv.svg; run after changing the drawing, and
# commit the PNGs with it (the build uses them as they are).
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 24 32 48 64 128 256; do
  mkdir -p "${size}x${size}"
  rsvg-convert -w "$size" -h "$size" marlow-csv.svg -o "${size}x${size}/marlow-csv.png"
done

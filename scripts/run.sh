#!/usr/bin/env bash
# Installs what is missing, builds, and opens FILE (the bundled sample when none is given) in the
# window. Without a display it shows the file through marlow-cli instead.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
./scripts/build.sh >/dev/null

file="${1:-samples/sample.csv}"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): showing $file with marlow-cli instead."
  build/bin/marlow-cli info "$file"
  build/bin/marlow-cli page "$file" 1 --header
  exit 0
fi
exec build/bin/marlow-csv "$file"

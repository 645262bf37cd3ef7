#!/usr/bin/env bash
# Seconds for the row index, a find of a text near the end and one row near the end of a 1 GiB
# file, each the best of three runs with the file in the page cache. Usage: bench/index_find.sh
# [BUILD_DIR] [THREADS]
set -euo pipefail
build="${1:-build}"
threads="${2:-$(nproc)}"
file="/tmp/marlow-bench-1073741824.csv"
[ -f "$file" ] || "$build/bin/marlow-bench-gen" 1073741824 >/dev/null
cat "$file" >/dev/null
rows=$("$build/bin/marlow-cli" info "$file" --threads "$threads" | sed -n 's/^rows: //p')
best() {
  local least=""
  for _ in 1 2 3; do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    least=$(awk -v t=$((end - start)) -v l="$least" \
      'BEGIN { s = t / 1e9; printf "%.3f", (l == "" || s < l) ? s : l }')
  done
  echo "$least"
}
echo "rows: $rows, threads: $threads"
echo "index (info):        $(best "$build/bin/marlow-cli" info "$file" --threads "$threads") s"
echo "find near the end:   $(best "$build/bin/marlow-cli" find "$file" "$((rows - 5))" --column Id \
  --threads "$threads") s"
echo "find, ignoring case: $(best "$build/bin/marlow-cli" find "$file" "NOWHERE" --ignore-case \
  --threads "$threads") s"
echo "row near the end:    $(best "$build/bin/marlow-cli" row "$file" "$((rows - 5))" \
  --threads "$threads") s"

#!/usr/bin/env bash
# Seconds (the best of three) and peak memory (the most of three) of info and of count on one
# thread and on THREADS, for a header of COLUMNS names (c0,c1,...) over ROWS rows as wide, with
# the file in the page cache. Usage: bench/wide_header.sh [BUILD_DIR] [COLUMNS] [ROWS] [THREADS]
set -euo pipefail
build="${1:-build}"
columns="${2:-10000000}"
rows="${3:-2}"
threads="${4:-$(nproc)}"
file="/tmp/marlow-bench-header-$columns-$rows.csv"
if [ ! -f "$file" ]; then
  awk -v n="$columns" -v r="$rows" 'BEGIN {
    for (i = 0; i < n; i++) printf "%sc%d", (i ? "," : ""), i; printf "\n"
    for (k = 0; k < r; k++) { for (i = 0; i < n; i++) printf "%s1", (i ? "," : ""); printf "\n" }
  }' >"$file.part"
  mv "$file.part" "$file"
fi
best() {
  local least="" peak=""
  for _ in 1 2 3; do
    cat "$file" >/dev/null
    /usr/bin/time -o "$file.time" -f "%e %M" "$@" >/dev/null 2>&1
    local out
    out=$(tail -1 "$file.time")
    least=$(awk -v s="${out% *}" -v l="$least" 'BEGIN { printf "%.2f", (l == "" || s < l) ? s : l }')
    peak=$(( ${out#* } > ${peak:-0} ? ${out#* } : ${peak:-0} ))
  done
  rm -f "$file.time"
  echo "$least s, $((peak / 1024)) MiB"
}
echo "$columns columns, $rows rows, $(stat -c %s "$file") bytes"
echo "info:                $(best "$build/bin/marlow-cli" info "$file")"
echo "count, 1 thread:     $(best "$build/bin/marlow-cli" count "$file" --threads 1)"
echo "count, $threads threads:   $(best "$build/bin/marlow-cli" count "$file" --threads "$threads")"

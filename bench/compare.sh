#!/usr/bin/env bash
# Times marlow-cli's export of a generated 1 GiB, 10-column CSV, filtered and whole, against
# Miller and DuckDB doing the same where they can be installed, all from the page cache.
# Usage: [RUNS=N] bench/compare.sh [BYTES]
set -uo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh miller >/dev/null
./scripts/build.sh >/dev/null

bytes="${1:-1073741824}"
file=$(build/bin/marlow-bench-gen "$bytes")
out=$(mktemp -d /tmp/marlow-compare-XXXXXX)
trap 'rm -rf "$out"' EXIT
filter='City="Paris" AND Age > 30'
cat "$file" >/dev/null  # into the page cache

duck=/tmp/marlow-duckdb
if [ ! -d "$duck/node_modules/@duckdb/node-api" ]; then
  mkdir -p "$duck" && (cd "$duck" && npm install --silent @duckdb/node-api >/dev/null 2>&1) || true
fi
cat > "$out/duck.mjs" <<'JS'
import { DuckDBInstance } from '@duckdb/node-api';
const [file, target, where] = process.argv.slice(2);
const db = await DuckDBInstance.create(':memory:');
const con = await db.connect();
const query = `SELECT * FROM read_csv('${file}', header=true, all_varchar=false)` + (where ? ` WHERE ${where}` : '');
await con.run(`COPY (${query}) TO '${target}' (HEADER, FORCE_QUOTE *)`);
JS

# Runs a command RUNS times (default 3) and prints its best wall time in seconds and its peak
# memory in MB: the machine is shared, and the best of a few runs is the least disturbed.
runs="${RUNS:-3}"
measure() {
  local best="" peak=0 seconds kb
  for ((i = 0; i < runs; i++)); do
    rm -f "$out"/*.csv  # every run writes a new file rather than truncating the last one
    sync  # and none pays for the write-back of the output before it
    cat "$file" >/dev/null  # the machine may drop its caches now and then: read in again
    /usr/bin/time -f "%e %M" -o "$out/time" "$@" >/dev/null 2>"$out/err" || { echo "failed"; return; }
    read -r seconds kb <"$out/time"
    if [ -z "$best" ] || awk -v a="$seconds" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$seconds; fi
    [ "$kb" -gt "$peak" ] && peak=$kb
  done
  echo "$best $((peak / 1024))"
}

size=$(stat -c %s "$file")
printf '%-10s %-10s %10s %10s %10s %9s\n' tool export seconds "GB/s" "x ours" "peak MB"
row() {  # tool, kind, seconds, MB, our seconds
  local gbs ratio
  gbs=$(awk -v b="$size" -v s="$3" 'BEGIN { printf "%.2f", b / s / 1e9 }')
  ratio=$(awk -v s="$3" -v o="$5" 'BEGIN { printf "%.2f", s / o }')
  printf '%-10s %-10s %10s %10s %10s %9s\n' "$1" "$2" "$3" "$gbs" "$ratio" "$4"
}

for kind in filtered whole; do
  args=(); [ "$kind" = filtered ] && args=(--filter "$filter")
  read -r ours ours_mb <<<"$(measure build/bin/marlow-cli export "$file" "$out/marlow.csv" "${args[@]}" --quiet)"
  row marlow "$kind" "$ours" "$ours_mb" "$ours"
  if command -v mlr >/dev/null; then
    mexpr='true'; [ "$kind" = filtered ] && mexpr='$City == "Paris" && $Age > 30'
    read -r s mb <<<"$(measure mlr --icsv --ocsv --quote-all filter "$mexpr" "$file")"
    [ "$s" != failed ] && row miller "$kind" "$s" "$mb" "$ours"
  fi
  if [ -d "$duck/node_modules/@duckdb/node-api" ]; then
    where=""; [ "$kind" = filtered ] && where="City = 'Paris' AND Age > 30"
    cp "$out/duck.mjs" "$duck/duck.mjs"
    read -r s mb <<<"$(measure node "$duck/duck.mjs" "$file" "$out/duck.csv" "$where")"
    [ "$s" != failed ] && row duckdb "$kind" "$s" "$mb" "$ours"
  fi
done

#!/usr/bin/env bash
# A matrix of everyday workloads on generated 1 GiB files: marlow-cli (all cores, and one) against
# DuckDB (all cores) and Miller where they can be installed, each from the page cache, each
# tool's output rows counted and compared. Then standard quoting against the default rules: the
# same walk over a file of multi-line records, counted both ways. Last, the limits: count, find
# and the row index of a file ten times as large against the probe (the file mapped once, its
# line feeds counted with memchr on every core), the export against cat copying a file of the
# export's size and against the write probe (the export's bytes written from memory), and the
# export with --rfc4180 against DuckDB, each timed in pairs.
# Then the column profile: stats against DuckDB's SUMMARIZE and frequency against GROUP BY, and
# the peak memory of both on the file ten times as large.
# Usage: [RUNS=N] [PAIRS=N] [MILLER_RUNS=N] [TOOLS="marlow duckdb miller"]
#        [PARTS="matrix quoting profile limits"] bench/compare.sh [BYTES]
set -uo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh miller >/dev/null
./scripts/build.sh >/dev/null

bytes="${1:-1073741824}"
tools="${TOOLS:-marlow duckdb miller}"
base=$(build/bin/marlow-bench-gen "$bytes")
packages=$(build/bin/marlow-bench-gen "$bytes" packages)
work=$(mktemp -d /tmp/marlow-compare-XXXXXX)
trap 'rm -rf "$work"' EXIT
cli=build/bin/marlow-cli

# The variants, made once beside the base file: CR LF, tab-separated, every field quoted, and a
# wide file of 100 columns (the 10 columns ten times over, a tenth of the lines).
variant() {  # name, command writing it to stdout
  local file="${base%.csv}-$1"
  if [ ! -s "$file" ]; then "${@:2}" >"$file.part" && mv "$file.part" "$file"; fi
  echo "$file"
}
crlf=$(variant crlf.csv sed 's/$/\r/' "$base")
tab=$(variant tab.txt sh -c "sed -e 's/\"quoted, with comma\"/quoted with comma/' -e 's/,/\t/g' '$base'")
quoted=$(variant quoted.csv "$cli" export "$base" /dev/stdout --quiet --threads 4)
wide=$(variant wide.csv sh -c "
  { printf 'c0'; for i in \$(seq 1 99); do printf ',c%d' \$i; done; printf '\n';
    tail -n +2 '$base' | head -c $((bytes / 10)) | sed '\$d' |
      sed 's/\"quoted, with comma\"/quoted with comma/; s/.*/&,&,&,&,&,&,&,&,&,&/'; }")

duck=/tmp/marlow-duckdb
if [[ " $tools " == *" duckdb "* && ! -d "$duck/node_modules/@duckdb/node-api" ]]; then
  mkdir -p "$duck" && (cd "$duck" && npm install --silent @duckdb/node-api >/dev/null 2>&1) || true
fi
cat >"$duck/duck.mjs" <<'JS'
import { DuckDBInstance } from '@duckdb/node-api';
const [file, target, where, delim, options] = process.argv.slice(2);
const db = await DuckDBInstance.create(':memory:');
const con = await db.connect();
const source = `read_csv('${file}', header=true${delim ? `, delim='${delim}'` : ''}` +
               `${options ? `, ${options}` : ''})`;
if (target === 'count') {
  const reader = await con.runAndReadAll(`SELECT count(*) FROM ${source}` + (where ? ` WHERE ${where}` : ''));
  console.log(String(reader.getRows()[0][0]));
} else {
  await con.run(`COPY (SELECT * FROM ${source}` + (where ? ` WHERE ${where}` : '') +
                `) TO '${target}' (HEADER, FORCE_QUOTE *)`);
}
JS

# Runs a command RUNS times and prints its best wall time in seconds and its peak memory in MB:
# the machine is shared, and the best of a few runs is the least disturbed.
measure() {  # runs, command...
  local runs=$1 best="" peak=0 seconds kb
  shift
  for ((i = 0; i < runs; i++)); do
    rm -f "$work"/out*  # every run writes a new file rather than truncating the last one
    sync                # and none pays for the write-back of the output before it
    cat "$file" >/dev/null  # the machine may drop its caches now and then: read in again
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/stdout" 2>"$work/err" || {
      echo "failed 0"
      return
    }
    read -r seconds kb <"$work/time"
    if [ -z "$best" ] || awk -v a="$seconds" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$seconds; fi
    [ "$kb" -gt "$peak" ] && peak=$kb
  done
  echo "$best $((peak / 1024))"
}

# The data rows a run produced: the count it printed, or the lines of its output less the header;
# the records, for output whose fields hold line breaks.
rows_of() {  # kind, our options
  if [ "$1" = count ]; then tr -dc '0-9' <"$work/stdout"; else
    out=$(ls "$work"/out* 2>/dev/null | head -1)
    if [ -z "$out" ]; then
      echo "?"
    elif [[ " ${2:-} " == *" --rfc4180 "* ]]; then
      "$cli" count "$out" --rfc4180
    else
      echo $(($(wc -l <"$out") - 1))
    fi
  fi
}

printf '%-10s %-13s %9s %9s %8s %8s %11s\n' workload tool seconds "GB/s" "x ours" "peak MB" rows
row() {  # workload, tool, seconds, MB, our seconds, rows
  local gbs ratio size
  size=$(stat -c %s "$file")
  gbs=$(awk -v b="$size" -v s="$3" 'BEGIN { printf "%.2f", (s > 0 ? b / s / 1e9 : 0) }')
  ratio=$(awk -v s="$3" -v o="$5" 'BEGIN { printf "%.2f", (o > 0 ? s / o : 0) }')
  printf '%-10s %-13s %9s %9s %8s %8s %11s\n' "$1" "$2" "$3" "$gbs" "$ratio" "$4" "$6"
}

runs="${RUNS:-3}"
parts="${PARTS:-matrix quoting profile limits input views}"
# name | file | kind | our filter | DuckDB condition | Miller condition | our options | DuckDB's
# read_csv options
while IFS='|' read -r name file kind ours where mexpr flags options; do
  [ -z "$name" ] && continue
  [[ " $parts " == *" matrix "* ]] || continue
  delim=""; iformat=--icsv
  [[ "$file" == *.txt ]] && delim='\t' && iformat=--itsv
  args=(); [ -n "$ours" ] && args=(--filter "$ours")
  read -ra extra <<<"$flags"
  args+=("${extra[@]}")
  if [ "$kind" = count ]; then
    command=("$cli" count "$file" "${args[@]}")
  else
    command=("$cli" export "$file" "$work/out.csv" "${args[@]}" --quiet)
  fi
  read -r s mb <<<"$(measure "$runs" "${command[@]}")"
  ours_s=$s
  row "$name" marlow "$s" "$mb" "$ours_s" "$(rows_of "$kind" "$flags")"
  read -r s mb <<<"$(measure "$runs" "${command[@]}" --threads 1)"
  row "$name" "marlow 1 thr" "$s" "$mb" "$ours_s" "$(rows_of "$kind" "$flags")"
  if [[ " $tools " == *" duckdb "* && -d "$duck/node_modules/@duckdb/node-api" ]]; then
    target="$work/out.csv"; [ "$kind" = count ] && target=count
    read -r s mb <<<"$(measure "$runs" node "$duck/duck.mjs" "$file" "$target" "$where" "$delim" \
      "$options")"
    row "$name" duckdb "$s" "$mb" "$ours_s" "$(rows_of "$kind" "$flags")"
  fi
  if [[ " $tools " == *" miller "* ]] && command -v mlr >/dev/null; then
    if [ "$kind" = count ]; then
      mcommand=(mlr "$iformat" --ojson filter "${mexpr:-true}" then count "$file")
    else
      mcommand=(sh -c "exec mlr $iformat --ocsv --quote-all filter '${mexpr:-true}' '$file' >'$work/out.csv'")
    fi
    read -r s mb <<<"$(measure "${MILLER_RUNS:-1}" "${mcommand[@]}")"
    row "$name" miller "$s" "$mb" "$ours_s" "$(rows_of "$kind" "$flags")"
  fi
done <<EOF
current|$base|export|City="Paris" AND Age > 30|City = 'Paris' AND Age > 30|\$City == "Paris" && \$Age > 30
decimal|$base|export|Amount > 5000|Amount > 5000|\$Amount > 5000
like-infix|$base|export|Note like "%with%"|Note LIKE '%with%'|\$Note =~ "with"
like-last|$base|export|Score like "9%"|CAST(Score AS VARCHAR) LIKE '9%'|\$Score =~ "^9"
or-texts|$base|export|City="Paris" OR City="Oslo"|City = 'Paris' OR City = 'Oslo'|\$City == "Paris" || \$City == "Oslo"
crlf|$crlf|export|City="Paris" AND Age > 30|City = 'Paris' AND Age > 30|\$City == "Paris" && \$Age > 30
tab|$tab|export|City="Paris" AND Age > 30|City = 'Paris' AND Age > 30|\$City == "Paris" && \$Age > 30
quoted|$quoted|export|City="Paris" AND Age > 30|City = 'Paris' AND Age > 30|\$City == "Paris" && \$Age > 30
wide|$wide|export|c50 < 1000|c50 < 1000|\$c50 < 1000
whole|$base|export||||
count|$base|count||||
packages|$packages|export||||--rfc4180|quote='"', escape='"'
pk-count|$packages|count||||--rfc4180|quote='"', escape='"'
EOF

# The walk of standard quoting against the default rules over the same bytes (which the default
# rules cut into more, shorter rows): "x ours" is the time over the default rules' time.
file=$packages
for threads in "" 1; do
  [[ " $parts " == *" quoting "* ]] || break
  limit=()
  label=""
  [ -n "$threads" ] && limit=(--threads "$threads") && label=" 1 thr"
  read -r s mb <<<"$(measure "$runs" "$cli" count "$file" "${limit[@]}")"
  default_s=$s
  row pk-walk "default$label" "$s" "$mb" "$default_s" "$(rows_of count)"
  read -r s mb <<<"$(measure "$runs" "$cli" count "$file" --rfc4180 "${limit[@]}")"
  row pk-walk "rfc4180$label" "$s" "$mb" "$default_s" "$(rows_of count)"
done

if [[ " $parts " == *" profile "* ]]; then
  # The column profile: every column of the base file against DuckDB's SUMMARIZE, and the counts of
  # one column's values against GROUP BY, both on all cores; then our peak memory for both on a
  # file ten times the size. "x ours" is the time over ours.
  cat >"$duck/profile.mjs" <<'JS'
  import { DuckDBInstance } from '@duckdb/node-api';
  const [file, what, column] = process.argv.slice(2);
  const db = await DuckDBInstance.create(':memory:');
  const con = await db.connect();
  const source = `read_csv('${file}', header=true)`;
  const sql = what === 'summarize'
    ? `SUMMARIZE SELECT * FROM ${source}`
    : `SELECT "${column}", count(*) FROM ${source} GROUP BY "${column}" ORDER BY 2 DESC LIMIT 10`;
  const reader = await con.runAndReadAll(sql);
  console.log(reader.getRows().length);
JS
  file=$base
  for kind in stats frequency; do
    if [ "$kind" = stats ]; then ours=("$cli" stats "$file" --csv); peer=summarize; else
      ours=("$cli" frequency "$file" --column City); peer=frequency; fi
    read -r s mb <<<"$(measure "$runs" "${ours[@]}")"
    ours_s=$s
    row "$kind" marlow "$s" "$mb" "$ours_s" "$(($(wc -l <"$work/stdout") - 1))"
    if [[ " $tools " == *" duckdb "* && -d "$duck/node_modules/@duckdb/node-api" ]]; then
      read -r s mb <<<"$(measure "$runs" node "$duck/profile.mjs" "$file" "$peer" City)"
      row "$kind" duckdb "$s" "$mb" "$ours_s" "$(cat "$work/stdout")"
    fi
  done
  big=$(build/bin/marlow-bench-gen $((bytes * 10)))
  file=$big
  for kind in stats frequency; do
    if [ "$kind" = stats ]; then ours=("$cli" stats "$file" --csv); else
      ours=("$cli" frequency "$file" --column City); fi
    read -r s mb <<<"$(measure 1 "${ours[@]}")"
    row "$kind-10x" marlow "$s" "$mb" "$s" "$(($(wc -l <"$work/stdout") - 1))"
  done
fi

[[ " $parts " == *" limits "* || " $parts " == *" input "* || " $parts " == *" views "* ]] || exit 0

# Runs A and B in turn, PAIRS times, each after its input is read into the page cache again and
# the write-back of the last output is done; prints A's and B's median seconds, the median of the
# ratios A/B pair by pair with their range, and A's peak memory. The pairs keep the ratio true
# while the machine's speed drifts.
pairs() {  # label, input of A, command A, input of B, command B (each a string for bash -c)
  local label=$1 a_in=$2 a=$3 b_in=$4 b=$5 n=${PAIRS:-7} i start kb peak=0
  local -a as=() bs=() rs=()
  for ((i = 0; i < n; i++)); do
    rm -f "$work"/out* "$work"/copy*
    sync
    cat "$a_in" >/dev/null
    start=$EPOCHREALTIME
    /usr/bin/time -f %M -o "$work/time" bash -c "$a" >/dev/null 2>"$work/err" || {
      echo "$label: A failed: $(cat "$work/err")"
      return
    }
    as+=("$(awk -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.3f", e - s }')")
    kb=$(tail -1 "$work/time")
    [ "$kb" -gt "$peak" ] && peak=$kb
    rm -f "$work"/out* "$work"/copy*
    sync
    cat "$b_in" >/dev/null
    start=$EPOCHREALTIME
    bash -c "$b" >/dev/null 2>"$work/berr" || {
      echo "$label: B failed: $(grep -m1 -i error "$work/berr" || tail -1 "$work/berr")"
    }
    bs+=("$(awk -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.3f", e - s }')")
    rs+=("$(awk -v a="${as[-1]}" -v b="${bs[-1]}" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')")
  done
  median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
  range() { printf '%s\n' "$@" | sort -g | awk 'NR == 1 { l = $1 } { h = $1 } END { print l "-" h }'; }
  printf '%-26s %8s %8s %8s %12s %8s\n' "$label" "$(median "${as[@]}")" "$(median "${bs[@]}")" \
    "$(median "${rs[@]}")" "$(range "${rs[@]}")" "$((peak / 1024))"
}

if [[ " $parts " == *" limits "* ]]; then
big=$(build/bin/marlow-bench-gen $((bytes * 10)))
probe=build/bin/marlow-limit-probe
wprobe=build/bin/marlow-write-probe
# The output of each export, made once, is what cat copies: the same bytes written.
"$cli" export "$base" "$work/whole.csv" --quiet
"$cli" export "$base" "$work/half.csv" --filter "Score < 50" --quiet
"$cli" export "$packages" "$work/packages.csv" --rfc4180 --quiet
echo
printf '%-26s %8s %8s %8s %12s %8s\n' "limits (pairs: A / B)" "A s" "B s" "x B" "range" "peak MB"
pairs "count 10x / probe" "$big" "$cli count $big" "$big" "$probe $big"
# find answers 1 for "not found", which is what it is to find here.
pairs "find nowhere 10x / probe" "$big" "$cli find $big NOWHERE; [ \$? = 1 ]" "$big" "$probe $big"
pairs "index 10x / probe" "$big" "$cli info $big" "$big" "$probe $big"
pairs "count 1 thr 10x / probe 1" "$big" "$cli count $big --threads 1" "$big" "$probe $big 1"
pairs "whole export / cat" "$base" "$cli export $base $work/out.csv --quiet" \
  "$work/whole.csv" "cat $work/whole.csv >$work/copy.csv"
# The walk and the making of the rows alone, their bytes thrown away: what the export costs
# before any write, the least it can take.
pairs "export to null / cat" "$base" "$cli export $base /dev/null --quiet" \
  "$work/whole.csv" "cat $work/whole.csv >$work/copy.csv"
pairs "half export / cat whole" "$base" "$cli export $base $work/out.csv --filter 'Score < 50' --quiet" \
  "$work/whole.csv" "cat $work/whole.csv >$work/copy.csv"
pairs "half export / cat half" "$base" "$cli export $base $work/out.csv --filter 'Score < 50' --quiet" \
  "$work/half.csv" "cat $work/half.csv >$work/copy.csv"
pairs "half to null / cat half" "$base" "$cli export $base /dev/null --filter 'Score < 50' --quiet" \
  "$work/half.csv" "cat $work/half.csv >$work/copy.csv"
pairs "export to pipe / cat" "$base" "$cli export $base /dev/stdout --quiet | cat >$work/out.csv" \
  "$work/whole.csv" "cat $work/whole.csv >$work/copy.csv"
# The write limit: the export's bytes, made once in memory, written by one thread, as the export
# writes them, and by two and four each writing its own stretch, where the file system lets one
# write in at a time; from a block in the cache, and from one of 48 MB, as far from the caches as
# the export's buffers are when they are written.
whole_bytes=$(stat -c %s "$work/whole.csv")
half_bytes=$(stat -c %s "$work/half.csv")
pairs "write probe / cat" "$work/whole.csv" "$wprobe $work/out.bin $whole_bytes 1" \
  "$work/whole.csv" "cat $work/whole.csv >$work/copy.csv"
pairs "write probe 48 MB / cat" "$work/whole.csv" "$wprobe $work/out.bin $whole_bytes 1 48" \
  "$work/whole.csv" "cat $work/whole.csv >$work/copy.csv"
pairs "write probe 2 thr / cat" "$work/whole.csv" "$wprobe $work/out.bin $whole_bytes 2" \
  "$work/whole.csv" "cat $work/whole.csv >$work/copy.csv"
pairs "write probe 4 thr / cat" "$work/whole.csv" "$wprobe $work/out.bin $whole_bytes 4" \
  "$work/whole.csv" "cat $work/whole.csv >$work/copy.csv"
pairs "whole export / probe" "$base" "$cli export $base $work/out.csv --quiet" \
  "$work/whole.csv" "$wprobe $work/out.bin $whole_bytes 1 48"
pairs "write probe half / cat half" "$work/half.csv" "$wprobe $work/out.bin $half_bytes 1 48" \
  "$work/half.csv" "cat $work/half.csv >$work/copy.csv"
if [ -d "$duck/node_modules/@duckdb/node-api" ]; then
  pairs "packages rfc4180 / duckdb" "$packages" \
    "$cli export $packages $work/out.csv --rfc4180 --quiet" "$packages" \
    "node $duck/duck.mjs $packages $work/out.csv '' '' \"quote='\\\"', escape='\\\"'\""
fi
fi

if [[ " $parts " == *" input "* ]]; then
  # Files as they arrive: UTF-16, gzip and zstd copies of the base file, made once and kept.
  echo
  printf '%-26s %8s %8s %8s %12s %8s\n' "input (pairs: A / B)" "A s" "B s" "x B" "range" "peak MB"
  utf16=/tmp/marlow-bench-input-utf16le.csv
  gz=/tmp/marlow-bench-input.csv.gz
  zst=/tmp/marlow-bench-input.csv.zst
  [ -s "$utf16" ] || iconv -f UTF-8 -t UTF-16LE "$base" >"$utf16"
  [ -s "$gz" ] || gzip -6 -c "$base" >"$gz"
  [ -s "$zst" ] || zstd -q -T0 -c "$base" >"$zst"
  # pzstd writes a frame for every 8 MiB of text, each of which decompresses on its own.
  pzst=/tmp/marlow-bench-input-pzstd.csv.zst
  [ -s "$pzst" ] || pzstd -q -p 8 -c "$base" >"$pzst"
  pairs "utf-16 count / utf-8" "$utf16" "$cli count $utf16 --filter 'Score < 50'" \
    "$base" "$cli count $base --filter 'Score < 50'"
  # A gzip file through its checkpoints: the first pass that notes them (the cache emptied before
  # each run), then, with them kept, the first page and the count on all cores.
  cache=$work/cache
  pairs "gz index pass / gzip -dc" "$gz" \
    "rm -rf $cache; XDG_CACHE_HOME=$cache $cli page $gz --page-size 65536" \
    "$gz" "gzip -dc $gz >/dev/null"
  pairs "gz page 1 / plain page 1" "$gz" "XDG_CACHE_HOME=$cache $cli page $gz" \
    "$base" "$cli page $base"
  pairs "gz count / gzip -dc pipe" "$gz" "XDG_CACHE_HOME=$cache $cli count $gz --filter 'Score < 50'" \
    "$gz" "gzip -dc $gz | $cli count - --filter 'Score < 50'"
  pairs "gz count / gzip -dc" "$gz" "XDG_CACHE_HOME=$cache $cli count $gz --filter 'Score < 50'" \
    "$gz" "gzip -dc $gz >/dev/null"
  rm -rf "$cache"
  pairs "zst count / zstd -dc pipe" "$zst" "$cli count $zst --filter 'Score < 50'" \
    "$zst" "zstd -dc -T0 $zst | $cli count - --filter 'Score < 50'"
  pairs "pzstd count / zstd -dc pipe" "$pzst" "$cli count $pzst --filter 'Score < 50'" \
    "$pzst" "zstd -dc -T0 $pzst | $cli count - --filter 'Score < 50'"
  pairs "pzstd page 60 / zstd -dc" "$pzst" "$cli page $pzst 60 >/dev/null" \
    "$pzst" "zstd -dc -T0 $pzst >/dev/null"
fi

[[ " $parts " == *" views "* ]] || exit 0

# Views: the rows of the whole file that pass a filter, as the window builds them in the
# background (seconds to the first rows, to the whole view, and the count of the same filter),
# and the whole file sorted by a column as a header click sorts it (seconds to the first screen
# and to the whole view); then sorted exports against DuckDB's ORDER BY and GNU sort, in pairs,
# each in its default memory (ours 512MB: the 1 GiB file goes through runs on disk), and a file
# ten times as large sorted in a budget of 1GB: its seconds, peak memory and the most temporary
# disk it held (its scratch files have no names: their descriptors are measured), then DuckDB
# under the same memory limit, and what becomes of it.
echo
printf '%-26s %8s %8s %8s %8s\n' "view (seconds)" "first" "whole" "count" "x count"
for filter in 'Id > 12900000' 'City="Paris"'; do
  cat "$base" >/dev/null
  read -r first whole rows count counted <<<"$(build/bin/marlow-view-timing "$base" "$filter")"
  printf '%-26s %8s %8s %8s %8s\n' "$filter" "$first" "$whole" "$count" \
    "$(awk -v w="$whole" -v c="$count" 'BEGIN { printf "%.2f", (c > 0 ? w / c : 0) }')"
done
for key in Email Amount Name; do
  cat "$base" >/dev/null
  read -r first whole rows count counted <<<"$(build/bin/marlow-view-timing "$base" "" "$key")"
  printf '%-26s %8s %8s\n' "sorted by $key" "$first" "$whole"
done
cat >"$duck/sort.mjs" <<'JS'
import { DuckDBInstance } from '@duckdb/node-api';
const [file, target, order, memory] = process.argv.slice(2);
const db = await DuckDBInstance.create(':memory:');
const con = await db.connect();
if (memory) await con.run(`SET memory_limit='${memory}'`);
await con.run(`COPY (SELECT * FROM read_csv('${file}', header=true) ORDER BY ${order}) ` +
              `TO '${target}' (HEADER, FORCE_QUOTE *)`);
JS
echo
printf '%-26s %8s %8s %8s %12s %8s\n' "sorted export (A / B)" "A s" "B s" "x B" "range" "peak MB"
for key in Email:5 Amount:6n; do
  name=${key%:*} field=${key#*:}
  if [ -d "$duck/node_modules/@duckdb/node-api" ]; then
    pairs "by $name / duckdb" "$base" "$cli export $base $work/out.csv --sort $name --quiet" \
      "$base" "node $duck/sort.mjs $base $work/out.csv $name"
  fi
  pairs "by $name / sort" "$base" "$cli export $base $work/out.csv --sort $name --quiet" \
    "$base" "tail -n +2 $base | LC_ALL=C sort --parallel=15 -S 512M -T $work -t, -k${field%n},$field >$work/out.csv"
done
big=$(build/bin/marlow-bench-gen $((bytes * 10)))
mkdir -p "$work/scratch"
rm -f "$work"/out*
sync
cat "$big" >/dev/null
start=$EPOCHREALTIME
/usr/bin/time -f %M -o "$work/time" \
  "$cli" export "$big" "$work/out.csv" --sort Amount --memory 1GB --temp-dir "$work/scratch" --quiet &
sleep 0.2
pid=$(pgrep -P $! -x marlow-cli | head -1)
held=0
while [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; do
  now=0
  for fd in /proc/"$pid"/fd/*; do
    [[ "$(readlink "$fd" 2>/dev/null)" == "$work/scratch/"* ]] || continue
    now=$((now + $(stat -L -c %s "$fd" 2>/dev/null || echo 0)))
  done
  [ "$now" -gt "$held" ] && held=$now
  sleep 0.5
done
wait
seconds=$(awk -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.1f", e - s }')
echo
printf '%-26s %8s %8s %10s %8s\n' "10x by Amount, 1GB" "s" "peak MB" "temp MB" "x file"
printf '%-26s %8s %8s %10s %8s\n' marlow "$seconds" "$(($(tail -1 "$work/time") / 1024))" \
  "$((held / 1048576))" "$(awk -v h="$held" -v f="$(stat -c %s "$big")" 'BEGIN { printf "%.2f", h / f }')"
if [ -d "$duck/node_modules/@duckdb/node-api" ]; then
  rm -f "$work"/out*
  sync
  cat "$big" >/dev/null
  start=$EPOCHREALTIME
  if /usr/bin/time -f %M -o "$work/time" node "$duck/sort.mjs" "$big" "$work/out.csv" Amount 1GB \
    >/dev/null 2>"$work/err"; then
    status=done
  else
    status="failed: $(grep -m1 -o 'Out of Memory[^(]*' "$work/err" || tail -1 "$work/err")"
  fi
  printf '%-26s %8s %8s  %s\n' "duckdb memory_limit 1GB" \
    "$(awk -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.1f", e - s }')" \
    "$(($(tail -1 "$work/time") / 1024))" "$status"
fi
rm -f "$work"/out*

#!/usr/bin/env bash
# Instructions of the one-thread walk, counted by callgrind rather than by the processor's
# counters, which a virtual machine may not offer: the same commands over the same generated
# files for this build's marlow-cli and, when given, another's (an older build), each command's
# total for the whole process with the ratio of the two: count and export with a filter, the
# whole export, and the export of package records under standard quoting (not for a build that
# lacks --rfc4180). The counts barely move from run to run,
# so a change of a few per cent is seen where timings would drown it.
# Usage: [BYTES=N] [RUNS=N] bench/instructions.sh [OTHER_MARLOW_CLI]
set -euo pipefail
cd "$(dirname "$0")/.."
command -v valgrind >/dev/null || { echo "valgrind is needed" >&2; exit 1; }
ours=build/bin/marlow-cli
other="${1:-}"
file=$(build/bin/marlow-bench-gen "${BYTES:-33554432}")
packages=$(build/bin/marlow-bench-gen "${BYTES:-33554432}" packages)
work=$(mktemp -d /tmp/marlow-instructions-XXXXXX)
trap 'rm -rf "$work"' EXIT
filter='City="Paris" AND Age > 30'

# The total instructions of a run, the median of RUNS (the counts move by a few in ten thousand
# with where the system puts things); a build that walks on one thread only takes no --threads.
count() {  # cli, arguments...
  local cli=$1 threads=() i
  shift
  [[ " $* " == *" --rfc4180 "* ]] && ! "$cli" --help 2>&1 | grep -q -- '--rfc4180' && return
  "$cli" --help 2>&1 | grep -q -- '--threads' && threads=(--threads 1)
  for ((i = 0; i < ${RUNS:-3}; i++)); do
    rm -f "$work"/out*
    cat "$file" "$packages" >/dev/null  # a file read from the disk takes a few other turns
    valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$cli" "$@" \
      "${threads[@]}" >/dev/null 2>"$work/log"
    sed -n 's/^==[0-9]*== Collected : *//p' "$work/log"
  done | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

printf '%-28s %14s %14s %8s\n' "one thread ($(basename "$file"))" "this" "other" "x other"
while IFS='|' read -r name filtered args; do
  read -ra argv <<<"$args"
  argv=("${argv[@]//@FILE@/$file}")
  argv=("${argv[@]//@PACKAGES@/$packages}")
  argv=("${argv[@]//@OUT@/$work/out.csv}")
  [ "$filtered" = yes ] && argv+=(--filter "$filter")
  mine=$(count "$ours" "${argv[@]}")
  theirs="" ratio=""
  [ -n "$other" ] && theirs=$(count "$other" "${argv[@]}")
  [ -n "$theirs" ] && ratio=$(awk -v a="$mine" -v b="$theirs" 'BEGIN { printf "%.3f", a / b }')
  printf '%-28s %14s %14s %8s\n' "$name" "$mine" "${theirs:--}" "$ratio"
done <<EOF
count filtered|yes|count @FILE@
export filtered|yes|export @FILE@ @OUT@ --quiet
whole export|no|export @FILE@ @OUT@ --quiet
packages export rfc4180|no|export @PACKAGES@ @OUT@ --quiet --rfc4180
EOF

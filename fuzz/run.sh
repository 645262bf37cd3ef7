#!/usr/bin/env bash
# Usage: fuzz/run.sh SECONDS [target ...]
# Runs every fuzz target (or those named) for SECONDS each, in parallel. New inputs go to the
# working corpus build-fuzz/corpus/<target>, seeded from fuzz/corpus/<target>; a finding goes to
# build-fuzz/artifacts/<target>/ and makes the exit status non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:?usage: fuzz/run.sh SECONDS [target ...]}"
shift
dir="${FUZZ_BUILD_DIR:-build-fuzz}"
fuzz/build.sh >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/fuzz_*.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi

declare -A pids
for t in "${targets[@]}"; do
  # A finding of an earlier run is a regression input under fuzz/corpus/<target>/ by now.
  rm -rf "$dir/artifacts/$t"
  mkdir -p "$dir/corpus/$t" "$dir/artifacts/$t" "$dir/logs"
  extra=()
  [ -f "fuzz/${t#fuzz_}.dict" ] && extra+=("-dict=fuzz/${t#fuzz_}.dict")
  # A target's own libFuzzer flags, one a line; lines that begin with # are remarks.
  # Read without a process substitution, which takes the place of the last background job.
  if [ -f "fuzz/${t#fuzz_}.flags" ]; then
    while IFS= read -r flag; do
      case "$flag" in '' | '#'*) ;; *) extra+=("$flag") ;; esac
    done <"fuzz/${t#fuzz_}.flags"
  fi
  "$dir/bin/$t" -max_total_time="$seconds" -timeout=20 -max_len=8192 -rss_limit_mb=3072 \
    -print_final_stats=1 -artifact_prefix="$dir/artifacts/$t/" "${extra[@]}" \
    "$dir/corpus/$t" "fuzz/corpus/$t" >"$dir/logs/$t.log" 2>&1 &
  pids[$t]=$!
done

failed=0
for t in "${targets[@]}"; do
  status=0
  wait "${pids[$t]}" || status=$?
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$dir/logs/$t.log" | grep -o '[0-9]*$' || echo "?")
  rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$dir/logs/$t.log" | grep -o '[0-9]*$' || echo "?")
  if [ "$status" -eq 0 ]; then
    echo "fuzz: $t ok, $runs runs, $rate exec/s"
  else
    failed=1
    echo "fuzz: $t FAILED (exit $status); log $dir/logs/$t.log" >&2
    grep -E 'ERROR|check failed|SUMMARY|Test unit written' "$dir/logs/$t.log" | head -20 >&2 || true
    for crash in "$dir/artifacts/$t"/*; do
      [ -f "$crash" ] || continue
      echo "  $crash:" >&2
      od -An -tx1 -v "$crash" | head -20 >&2
    done
  fi
done
exit $failed

#!/usr/bin/env bash
# marlow-bench-gen asked for help, given nothing or given no number prints its usage and makes no
# file: a mistyped call must not fill /tmp with a gigabyte.
set -uo pipefail
gen="$1"
fail() { echo "FAIL: $*" >&2; exit 1; }
out=$("$gen" --help 2>/dev/null); rc=$?
[ "$rc" -eq 0 ] || fail "--help exits $rc"
[[ "$out" == usage:* ]] || fail "--help prints: $out"
for args in "" "-h x" "1GiB" "0" "-5" "12 wide" "1 2 3"; do
  # shellcheck disable=SC2086
  out=$("$gen" $args 2>/tmp/marlow-gen-usage.$$); rc=$?
  err=$(cat /tmp/marlow-gen-usage.$$); rm -f /tmp/marlow-gen-usage.$$
  [ "$rc" -eq 2 ] || fail "'$args' exits $rc"
  [ -z "$out" ] || fail "'$args' prints a file name: $out"
  [[ "$err" == *"usage: marlow-bench-gen"* ]] || fail "'$args' says: $err"
done
for name in /tmp/marlow-bench-0.csv /tmp/marlow-bench-1.csv /tmp/marlow-bench--5.csv; do
  [ ! -e "$name.part" ] || fail "$name.part was begun"
done
echo ok

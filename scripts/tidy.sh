#!/usr/bin/env bash
# Runs clang-tidy, with the checks of .clang-tidy (faults, not style), over the sources of the core
# and of the command line, from the compile commands of build/ (or BUILD_DIR); fails on a finding.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${BUILD_DIR:-build}"
[ -f "$dir/compile_commands.json" ] || { echo "tidy: no $dir/compile_commands.json; build first" >&2; exit 1; }
tidy=$(command -v run-clang-tidy || command -v run-clang-tidy-14 || true)
[ -n "$tidy" ] || { echo "tidy: run-clang-tidy not found (scripts/deps.sh installs clang-tidy)" >&2; exit 1; }
"$tidy" -quiet -j "${JOBS:-$(nproc)}" -p "$dir" "^$(pwd)/(csv|expression|engine|cli)/.*\.cpp$" >"$dir/tidy.log" 2>&1 || {
  grep -E "(warning|error):" "$dir/tidy.log" | sed 's/\x1b\[[0-9;]*m//g' | sort -u >&2
  echo "tidy: findings above (the whole output in $dir/tidy.log)" >&2
  exit 1
}
echo "tidy: no findings"

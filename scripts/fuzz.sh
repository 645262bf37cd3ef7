#!/usr/bin/env bash
# Usage: scripts/fuzz.sh SECONDS
# Builds the fuzz targets (clang, libFuzzer, ASan, UBSan) and runs every one for SECONDS, all in
# parallel; prints each target's executions per second, and fails on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
exec fuzz/run.sh "${1:?usage: scripts/fuzz.sh SECONDS}"

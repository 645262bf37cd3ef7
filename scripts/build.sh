#!/usr/bin/env bash
# Configures and builds into build/ (or the folder given as BUILD_DIR), binaries in build/bin/.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${BUILD_DIR:-build}"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" ${CMAKE_ARGS:-} >/dev/null
cmake --build "$dir" -j"${JOBS:-$(nproc)}"

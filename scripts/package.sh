#!/usr/bin/env bash
# Builds the Debian package for plain x86-64 into build-pkg/ (or BUILD_DIR), apart from the
# developer build, whose processor level it does not share: build-pkg/marlow-csv_VERSION_amd64.deb,
# its library dependencies worked out by dpkg-shlibdeps. Prints the package's path.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
dir="${BUILD_DIR:-build-pkg}"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" -DMARLOW_ARCH=x86-64 \
  -DMARLOW_BUILD_BENCH=OFF ${CMAKE_ARGS:-} >/dev/null
cmake --build "$dir" -j"${JOBS:-$(nproc)}"
rm -f "$dir"/marlow-csv_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
ls "$dir"/marlow-csv_*.deb

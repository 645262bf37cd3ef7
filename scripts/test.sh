#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the plain build (its install included),
# the real window driven under Xvfb (where its packages can be installed), then the core tests
# again under AddressSanitizer and UndefinedBehaviorSanitizer, then the core tests of the
# packaged build under qemu64.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh

werror=""
[ -n "${CI:-}${MARLOW_WERROR:-}" ] && werror="-DMARLOW_WERROR=ON"

echo "== formatting"
scripts/check-format.sh

echo "== plain build"
CMAKE_ARGS="$werror" ./scripts/build.sh
(cd build && ctest --output-on-failure -j"$(nproc)" --timeout 600)

echo "== clang-tidy (core and command line)"
JOBS="${JOBS:-$(nproc)}" scripts/tidy.sh

echo "== the window under a virtual display"
if ./scripts/deps.sh xvfb xauth xdotool imagemagick openbox >/dev/null 2>&1; then
  ./scripts/gui-smoke.sh
else
  echo "skipped: xvfb, xdotool, imagemagick or openbox could not be installed"
fi

echo "== sanitizer build (core and command-line tests)"
BUILD_DIR=build-asan BUILD_TYPE=Debug \
  CMAKE_ARGS="$werror -DMARLOW_SANITIZE=ON -DMARLOW_BUILD_UI=OFF -DMARLOW_BUILD_BENCH=OFF" \
  ./scripts/build.sh
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j"$(nproc)" --timeout 900 -L 'core|cli')

echo "== packaged build for plain x86-64: core tests on an emulated first-generation processor"
./scripts/check-baseline.sh

if [ -x fuzz/run-short.sh ]; then
  echo "== fuzz targets, briefly"
  fuzz/run-short.sh
fi

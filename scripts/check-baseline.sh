#!/usr/bin/env bash
# Runs the core tests of the packaged build (build-pkg/, or BUILD_DIR) on an emulated processor of
# the first x86-64 generation, qemu64: SSE2, but no SSE4.2, POPCNT or AVX. An instruction that a
# baseline machine lacks ends a test with "Illegal instruction"; the faster kernels must be chosen
# at run time. Skipped, saying so, where qemu-x86_64 (Debian's qemu-user) cannot be installed.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${BUILD_DIR:-build-pkg}"

if ! command -v qemu-x86_64 >/dev/null 2>&1 && ! ./scripts/deps.sh qemu-user >/dev/null 2>&1; then
  echo "check-baseline: SKIPPED: qemu-x86_64 is missing and the package qemu-user cannot be installed"
  exit 0
fi

# The same configuration as scripts/package.sh, which may have made the folder already.
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
    -DMARLOW_ARCH=x86-64 -DMARLOW_BUILD_BENCH=OFF ${CMAKE_ARGS:-} >/dev/null
fi
if ! grep -qx 'MARLOW_ARCH:STRING=x86-64' "$dir/CMakeCache.txt"; then
  echo "check-baseline: $dir is not built for plain x86-64 (MARLOW_ARCH=x86-64)" >&2
  exit 1
fi
tests=(test_csv test_expression test_engine)
cmake --build "$dir" -j"${JOBS:-$(nproc)}" --target "${tests[@]}"

failed=0
for t in "${tests[@]}"; do
  if qemu-x86_64 -cpu qemu64 "$dir/bin/$t" --gtest_brief=1 >"$dir/$t.qemu64.log" 2>&1; then
    echo "check-baseline: $t passed under qemu64"
  else
    echo "check-baseline: $t FAILED under qemu64:" >&2
    tail -n 20 "$dir/$t.qemu64.log" >&2
    failed=1
  fi
done
# And natively with the quicker kernels forced off: the plain kernel in use for every test.
for t in "${tests[@]}"; do
  if MARLOW_KERNEL=plain "$dir/bin/$t" --gtest_brief=1 >"$dir/$t.plain.log" 2>&1; then
    echo "check-baseline: $t passed with the plain kernel"
  else
    echo "check-baseline: $t FAILED with the plain kernel:" >&2
    tail -n 20 "$dir/$t.plain.log" >&2
    failed=1
  fi
done
exit "$failed"

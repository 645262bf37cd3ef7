#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; quiet and quick when all are there.
# Usage: scripts/deps.sh [extra-package ...]
set -euo pipefail

# The second line checks the install and makes the package: the entry and metainfo validators,
# man and groff for the manual pages, dpkg-dev for dpkg-shlibdeps, file for the icons' sizes.
packages=(g++ cmake ninja-build pkg-config libgtest-dev libbenchmark-dev qt6-base-dev
          locales-all python3 clang clang-format libclang-rt-14-dev
          desktop-file-utils appstream man-db groff dpkg-dev file gzip
          qt6-charts-dev libutf8proc-dev libuchardet-dev zlib1g-dev libisal-dev libdeflate-dev
          libzstd-dev zstd clang-tidy "$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO apt-get update -q >/dev/null
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends \
  -o DPkg::Lock::Timeout=300 "${missing[@]}" >/dev/null

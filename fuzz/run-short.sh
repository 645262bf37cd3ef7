#!/usr/bin/env bash
# Builds the fuzz targets if needed and runs each for FUZZ_SECONDS (20 by default), all at once,
# from its committed seed corpus. Exits non-zero when any target finds something; the input that
# did it is kept under build-fuzz/artifacts/<target>/ and printed in hex.
set -euo pipefail
cd "$(dirname "$0")/.."
exec fuzz/run.sh "${FUZZ_SECONDS:-20}"

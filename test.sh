#!/usr/bin/env bash
# Sets up what is missing, builds, and runs the whole test suite through ctest.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh
./scripts/build.sh
cd build
QT_QPA_PLATFORM=offscreen QTEST_FUNCTION_TIMEOUT=60000 ctest --output-on-failure -j2 "$@"

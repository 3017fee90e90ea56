#!/usr/bin/env bash
# Sets up what is missing, builds, and runs the whole test suite through ctest.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh test
./scripts/build.sh
cd build
# The damaged-device tests need root, FUSE and loop devices: elsewhere one line says so.
skip=()
if why=$(RIG_BADFS=tests/device/velmora_badfs bash -c 'source ../tests/device/rig.sh && rig_unavailable'); then
  echo "Damaged-device tests skipped: $why."
  skip=(-LE device)
fi
QT_QPA_PLATFORM=offscreen QTEST_FUNCTION_TIMEOUT=60000 ctest --output-on-failure -j2 "${skip[@]}" "$@"

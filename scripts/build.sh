#!/usr/bin/env bash
# Configures (once) and builds everything in build/. With --quiet, the build's own lines are
# shown only when it fails.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build/CMakeCache.txt ] || cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [ "${1:-}" = --quiet ]; then
  if ! cmake --build build -j"$(nproc)" >build/build.log 2>&1; then
    cat build/build.log >&2
    exit 1
  fi
else
  cmake --build build -j"$(nproc)"
fi

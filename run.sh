#!/usr/bin/env bash
# Sets up what is missing, builds, and starts Velmora.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh run
./scripts/build.sh --quiet
if [ ! -x build/app/velmora ]; then
  echo "Velmora: built, but the window is not built yet." >&2
  exit 1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Velmora: no display (DISPLAY is not set); start it from a desktop session, or try build/cli/velmora-cli." >&2
  exit 1
fi
exec build/app/velmora "$@"

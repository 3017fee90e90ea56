#!/usr/bin/env bash
# Times the pause's opening and closing animations of the real progress window (151 steps each)
# under a private Xvfb with openbox, where every step is a real resize that the window manager
# frames and the window repaints.
#
#   bench/pause_animation.sh [BUILD_DIR] [PAUSES]     (default: build/, 20 pauses)
#
# Prints the median and longest opening and closing time in milliseconds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
pauses=${2:-20}
cmake --build "$build" --target velmora-pause-bench >/dev/null
LANG=zh_CN.UTF-8 "$root/tests/app/under_wm.sh" "$build/bench/velmora-pause-bench" "$pauses"

#!/usr/bin/env bash
# The windows on a damaged device whose drive stops answering: tst_devicewindows rescues it while
# velmora_badfs holds the read of one block for 60 s (heldReadKeepsTheWindowsAnswering says what
# it checks). The hold ends with the test's own release, or, however it ends, with the rig's
# teardown and guard.
# Exit 77 (skipped, with one line saying why) where the rig cannot run.
#
#   hang_windows.sh TST_DEVICEWINDOWS VELMORA_BADFS
set -uo pipefail
test_program=$1
RIG_BADFS=$2
source "$(dirname "$0")/rig.sh"
if why=$(rig_unavailable); then
    echo "damaged-device window test skipped: $why"
    exit 77
fi
rig_init
held=$((5 << 20))
rig_source device $((8 << 20)) 7340032+4096 || exit 1
RIG_HOLD=$held+4096:60000 rig_up 512 131072 || exit 1
rig_bad_sectors 512 7340032+4096 | rig_expected "$RIG_TMP/expected"
VELMORA_DEVICE=$RIG_SRC VELMORA_DEVICE_EXPECTED=$RIG_TMP/expected VELMORA_HOLD_AT=$held \
    VELMORA_HOLD_LOG=$RIG_LOG VELMORA_HOLD_RELEASE=$RIG_RELEASE QT_QPA_PLATFORM=offscreen \
    QTEST_FUNCTION_TIMEOUT=120000 "$test_program" heldReadKeepsTheWindowsAnswering 9>&-

#!/usr/bin/env bash
# The windows on the damaged device: tst_devicewindows types the loop device as a source row and
# copies it with sub-blocks ticked, on a 512-byte and a 4096-byte device. Exit 77 (skipped, with
# one line saying why) where the rig cannot run.
#
#   device_windows.sh TST_DEVICEWINDOWS VELMORA_BADFS
set -uo pipefail
test_program=$1
RIG_BADFS=$2
source "$(dirname "$0")/rig.sh"
if why=$(rig_unavailable); then
    echo "damaged-device window test skipped: $why"
    exit 77
fi
rig_init
areas=(1000000+4096 3000000+65536 5000000+1048576)
rig_source device $((8 << 20)) "${areas[@]}" || exit 1
for sector in 512 4096; do
    rig_up "$sector" 131072 || exit 1
    rig_bad_sectors "$sector" "${areas[@]}" >"$RIG_TMP/bad.$sector"
    rig_expected "$RIG_TMP/expected.$sector" <"$RIG_TMP/bad.$sector"
    VELMORA_DEVICE=$RIG_SRC VELMORA_DEVICE_SECTOR=$sector \
        VELMORA_DEVICE_EXPECTED=$RIG_TMP/expected.$sector \
        VELMORA_DEVICE_BAD=$(cat "$RIG_TMP/bad.$sector") QT_QPA_PLATFORM=offscreen \
        "$test_program" || exit 1
    rig_down
done

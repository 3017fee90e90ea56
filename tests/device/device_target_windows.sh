#!/usr/bin/env bash
# The windows rescuing the damaged device of rig.sh into a block device: a writable loop device
# over a file on a tmpfs. tst_devicewindows deviceTargetAsksWhereItsMapGoes answers the save
# dialog that asks where the device's map goes. Exit 77 (skipped) where the rig cannot run.
#
#   device_target_windows.sh TST_DEVICEWINDOWS VELMORA_BADFS
set -uo pipefail
test_program=$1
RIG_BADFS=$2
source "$(dirname "$0")/rig.sh"
if why=$(rig_unavailable); then
    echo "damaged-device window test skipped: $why"
    exit 77
fi
rig_init
size=$((4 << 20))
areas=(1000000+4096 3000000+65536)
rig_source device "$size" "${areas[@]}" || exit 1
rig_expected "$RIG_TMP/expected" <<<"$(rig_bad_sectors 512 "${areas[@]}")"
source_hash=$(sha256sum <"$RIG_IMAGE")
rig_up 512 131072 || exit 1
mkdir "$RIG_TMP/ram"
mount -t tmpfs -o size=$((size * 2)) velmora-target "$RIG_TMP/ram" || exit 1
rig_hold mount "$RIG_TMP/ram"
head -c "$size" /dev/urandom >"$RIG_TMP/ram/target.img"
cp "$RIG_TMP/ram/target.img" "$RIG_TMP/target.before"
target=$(losetup -f --show "$RIG_TMP/ram/target.img") || exit 1
rig_hold loop "$target"
VELMORA_DEVICE=$RIG_SRC VELMORA_DEVICE_EXPECTED=$RIG_TMP/expected \
    VELMORA_TARGET_DEVICE=$target VELMORA_TARGET_BEFORE=$RIG_TMP/target.before \
    QT_QPA_PLATFORM=offscreen "$test_program" deviceTargetAsksWhereItsMapGoes
status=$?
rig_down
if [ "$(sha256sum <"$RIG_IMAGE")" != "$source_hash" ]; then
    echo "FAIL: the source's bytes changed"
    exit 1
fi
exit $status

#!/usr/bin/env bash
# The windows on the damaged device: tst_devicewindows types the loop device as a source row and
# copies it with sub-blocks ticked, on a 512-byte and a 4096-byte device; then rescues it with
# "抢救模式" ticked, each on a fresh device, where the windows may ask the device for no more
# failing reads than velmora-cli --rescue with the same settings did on its own fresh device.
# Last, the disk into a 1 MiB loop device: neither the plain copy nor the rescue may read the disk
# or write the device.
# Exit 77 (skipped, with one line saying why) where the rig cannot run.
#
#   device_windows.sh TST_DEVICEWINDOWS VELMORA_BADFS VELMORA_CLI
set -uo pipefail
test_program=$1
RIG_BADFS=$2
cli=$3
source "$(dirname "$0")/rig.sh"
if why=$(rig_unavailable); then
    echo "damaged-device window test skipped: $why"
    exit 77
fi
rig_init
areas=(1000000+4096 3000000+65536 5000000+1048576)
rig_source device $((8 << 20)) "${areas[@]}" || exit 1
# windows SECTOR TEST_FUNCTION: the test function on a fresh device of SECTOR-byte sectors.
windows() {
    rig_up "$1" 131072 || exit 1
    rig_bad_sectors "$1" "${areas[@]}" >"$RIG_TMP/bad.$1"
    [ -f "$RIG_TMP/expected.$1" ] || rig_expected "$RIG_TMP/expected.$1" <"$RIG_TMP/bad.$1"
    VELMORA_DEVICE=$RIG_SRC VELMORA_DEVICE_SECTOR=$1 \
        VELMORA_DEVICE_EXPECTED=$RIG_TMP/expected.$1 \
        VELMORA_DEVICE_BAD=$(cat "$RIG_TMP/bad.$1") QT_QPA_PLATFORM=offscreen \
        "$test_program" "$2" || exit 1
}
for sector in 512 4096; do
    windows "$sector" typedDiskGivesEveryGoodByte
    rig_down
    # The windows' settings: 256 KiB blocks, the smallest read raised to the sector, fill byte 0.
    rig_up "$sector" 131072 || exit 1
    : >"$RIG_TMP/none.ini"  # no settings of the machine's user
    "$cli" --rescue --block-size 256 --sub-block 64 --fill 0 --retries 0 \
        --settings "$RIG_TMP/none.ini" \
        "$RIG_SRC" "$RIG_TMP/cli.img" >/dev/null 2>&1
    cli_fails=$(rig_fails)
    rig_down
    rm -f "$RIG_TMP/cli.img" "$RIG_TMP/cli.img.map"
    windows "$sector" typedDiskRescued
    windows_fails=$(rig_fails)
    rig_down
    echo "failing device reads on $sector-byte sectors: windows $windows_fails, velmora-cli $cli_fails"
    if [ "$windows_fails" -gt "$cli_fails" ]; then
        echo "FAIL: the windows' rescue made more failing device reads than velmora-cli's"
        exit 1
    fi
done

head -c $((1 << 20)) /dev/zero | tr '\0' 'T' >"$RIG_TMP/small"
cp "$RIG_TMP/small" "$RIG_TMP/small.before"
rig_up 512 131072 || exit 1
small=$(losetup -f --show "$RIG_TMP/small") || exit 1
rig_hold loop "$small"
VELMORA_DEVICE=$RIG_SRC VELMORA_DEVICE_SMALL=$small QT_QPA_PLATFORM=offscreen \
    "$test_program" typedDiskIntoASmallDevice || exit 1
reads=$(wc -l <"$RIG_LOG")
rig_down
echo "device reads of the windows with a target device too small: $reads"
if [ "$reads" -ne 0 ] || ! cmp -s "$RIG_TMP/small" "$RIG_TMP/small.before"; then
    echo "FAIL: the disk was read or the small device written"
    exit 1
fi

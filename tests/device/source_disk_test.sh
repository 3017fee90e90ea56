#!/usr/bin/env bash
# velmora-cli never writes onto the disk it reads: a real loop device over an image with a
# partition table (sfdisk, losetup -P), its first partition ext4 and mounted, its second holding
# a pattern. A rescue or plain copy into a partition of the source, or into a file on the mounted
# partition, is refused ("目标错误-与其他任务冲突", one line on stderr saying why) with the
# source device's sha256 the same and no target written; the second partition copies fine onto
# the first one's file system, and a source with a mounted file system is warned of in one line.
#
#   source_disk_test.sh VELMORA_CLI VELMORA_BADFS [TST_SOURCEDISK]
#
# With TST_SOURCEDISK, the windows (offscreen) are run on the same device: a rescue of it asks
# first, and a target on its mounted partition is refused with the reason shown.
#
# Exit status 0 all passed, 1 some check failed, 77 the rig cannot run here.
set -uo pipefail
cli=$1
RIG_BADFS=$2
windows=${3:-}
source "$(dirname "$0")/rig.sh"
why=$(rig_unavailable) || why=
command -v sfdisk >/dev/null || why+="${why:+,}no sfdisk"
command -v partx >/dev/null || why+="${why:+,}no partx"
if [ -n "$why" ]; then
    echo "source-disk tests skipped: $why"
    exit 77
fi

failed=0
absent() {
    [ ! -e "$1" ] && return 0
    echo "      $1 was written"
    return 1
}

# The device's sha256 as it is on the medium: a partition's writes pass by the whole device's cache.
device_sum() { dd if="$dev" iflag=direct bs=1M status=none | sha256sum; }

rig_init
image=$RIG_TMP/disk.img
truncate -s 40M "$image"
printf 'label: gpt\n,28MiB,L\n,,L\n' | sfdisk -q "$image" || exit 1
dev=$(losetup -P -f --show "$image") || exit 1
rig_hold loop "$dev"
# Without a partition reader for the label in the kernel, partx adds the partitions itself.
[ -e "/sys/block/${dev#/dev/}/${dev#/dev/}p1" ] || partx -a "$dev" || exit 1
p1=${dev}p1 p2=${dev}p2
for i in $(seq 50); do [ -b "$p2" ] && break; sleep 0.1; done
# Nothing written behind the test's back: no lazy initialisation, no access times.
mkfs.ext4 -q -E lazy_itable_init=0,lazy_journal_init=0 "$p1" || exit 1
rig_pattern "$RIG_TMP/p2.bytes" $(($(blockdev --getsize64 "$p2")))
dd if="$RIG_TMP/p2.bytes" of="$p2" bs=1M oflag=direct status=none || exit 1
mnt=$RIG_TMP/mnt
mkdir "$mnt"
mount -o noatime "$p1" "$mnt" || exit 1
rig_hold mount "$mnt"
sync
before=$(device_sum)
echo "source $dev: $p1 ext4 on $mnt, $p2 a pattern"
in_use="velmora-cli: warning: $dev is in use ($p1 is mounted on $mnt): what is read of it may change while it is read"

refused() {  # refused NAME TARGET REASON OPTION...: the run of $dev to TARGET is refused
    local name=$1 target=$2 reason=$3 status
    shift 3
    "$cli" "$@" "$dev" "$target" >"$RIG_TMP/$name.stdout" 2>"$RIG_TMP/$name.stderr"
    status=$?
    check "$name: exit status 1" same_text status "$status" 1
    check "$name: the row is a conflict" same_text stdout \
        "$(head -n 1 "$RIG_TMP/$name.stdout")" "$(printf '目标错误-与其他任务冲突\t%s\t%s' "$dev" "$target")"
    check "$name: stderr warns of the mount and says why" same_text stderr \
        "$(cat "$RIG_TMP/$name.stderr")" "$(printf '%s\nvelmora-cli: %s: not written' "$in_use" "$reason")"
    check "$name: the source device is unchanged" same_text sha256 "$(device_sum)" "$before"
}

refused rescue-into-partition "$p1" "$p1 is a partition of the source $dev" \
    --rescue --range 1:1048576
check "rescue-into-partition: no map in /dev" absent "$p1.map"
refused rescue-into-mounted-partition "$mnt/disk.img" \
    "$mnt/disk.img is on a file system mounted from $p1, a partition of the source $dev" --rescue
check "rescue-into-mounted-partition: no target" absent "$mnt/disk.img"
check "rescue-into-mounted-partition: no map" absent "$mnt/disk.img.map"
refused plain-into-mounted-partition "$mnt/disk.img" \
    "$mnt/disk.img is on a file system mounted from $p1, a partition of the source $dev"
check "plain-into-mounted-partition: no target" absent "$mnt/disk.img"
refused rescue-into-itself "$dev" "$dev is the source $dev" --rescue --range 1:1048576

if [ -n "$windows" ]; then
    VELMORA_DISK=$dev VELMORA_DISK_PART=$p1 VELMORA_DISK_MOUNT=$mnt QT_QPA_PLATFORM=offscreen \
        "$windows" realMountedDisk >"$RIG_TMP/windows.out" 2>&1
    status=$?
    grep -E '^(PASS|FAIL|SKIP|   Loc|   Actual|   Expected)' "$RIG_TMP/windows.out" | sed 's/^/      /'
    check "windows: the rescue asks, the target on the partition is refused with why" \
        same_text status "$status" 0
    check "windows: the source device is unchanged" same_text sha256 "$(device_sum)" "$before"
fi

# The second partition onto the first one's file system: side by side, neither is the other.
for mode in rescue plain; do
    opts=()
    [ $mode = rescue ] && opts=(--rescue)
    "$cli" "${opts[@]}" "$p2" "$mnt/p2.$mode.img" >"$RIG_TMP/p2.$mode.stdout" \
        2>"$RIG_TMP/p2.$mode.stderr"
    status=$?
    check "$mode of $p2 onto $p1's file system: exit status 0" same_text status "$status" 0
    check "$mode of $p2: done" same_text stdout "$(head -n 1 "$RIG_TMP/p2.$mode.stdout")" \
        "$(printf '完成\t%s\t%s' "$p2" "$mnt/p2.$mode.img")"
    check "$mode of $p2: nothing on stderr (it is not in use)" same_text stderr \
        "$(cat "$RIG_TMP/p2.$mode.stderr")" ""
    check "$mode of $p2: every byte copied" cmp -s "$mnt/p2.$mode.img" "$RIG_TMP/p2.bytes"
    rm -f "$mnt/p2.$mode.img" "$mnt/p2.$mode.img.map"
done
# A file on the first partition as the source: writing that partition, or the whole disk, would
# destroy it; both are refused with why, and the disk is left as it was.
rig_pattern "$mnt/src.bin" 1048576
sync
before=$(device_sum)
for mode in rescue plain; do
    opts=()
    [ $mode = rescue ] && opts=(--rescue)
    for target in "$p1" "$dev"; do
        name=$mode-file-onto-${target#/dev/}
        "$cli" "${opts[@]}" "$mnt/src.bin" "$target" >"$RIG_TMP/$name.stdout" \
            2>"$RIG_TMP/$name.stderr"
        status=$?
        check "$name: exit status 1" same_text status "$status" 1
        check "$name: the row is a conflict" same_text stdout \
            "$(head -n 1 "$RIG_TMP/$name.stdout")" \
            "$(printf '目标错误-与其他任务冲突\t%s\t%s' "$mnt/src.bin" "$target")"
        if [ "$target" = "$p1" ]; then
            why="$p1 holds the file system of the source $mnt/src.bin"
        else
            why="$dev holds $p1, the file system of the source $mnt/src.bin"
        fi
        check "$name: stderr says why" same_text stderr "$(cat "$RIG_TMP/$name.stderr")" \
            "velmora-cli: $why: not written"
        check "$name: the disk is unchanged" same_text sha256 "$(device_sum)" "$before"
    done
done
rm -f "$mnt/src.bin"
sync

# Read-only from here, so that the whole disk holds still while it is copied; still mounted.
mount -o remount,ro "$mnt" || exit 1
before=$(device_sum)

# The whole disk elsewhere: warned of, then copied.
for mode in rescue plain; do
    opts=()
    [ $mode = rescue ] && opts=(--rescue)
    "$cli" "${opts[@]}" "$dev" "$RIG_TMP/whole.$mode.img" >"$RIG_TMP/whole.$mode.stdout" \
        2>"$RIG_TMP/whole.$mode.stderr"
    status=$?
    check "$mode of the mounted disk elsewhere: exit status 0" same_text status "$status" 0
    check "$mode of the mounted disk: one warning line first" same_text stderr \
        "$(cat "$RIG_TMP/whole.$mode.stderr")" "$in_use"
    check "$mode of the mounted disk: every byte copied" same_text sha256 \
        "$(sha256sum <"$RIG_TMP/whole.$mode.img")" "$before"
done
"$cli" --rescue "$p1" "$RIG_TMP/p1.img" >/dev/null 2>"$RIG_TMP/p1.stderr"
check "rescue of the mounted partition itself: warned of" same_text stderr \
    "$(cat "$RIG_TMP/p1.stderr")" \
    "velmora-cli: warning: $p1 is in use ($p1 is mounted on $mnt): what is read of it may change while it is read"
exit $failed

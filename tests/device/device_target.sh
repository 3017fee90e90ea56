#!/usr/bin/env bash
# velmora-cli --rescue into a block device: the damaged device of rig.sh as the source, a
# writable loop device over a file on a tmpfs as the target.
#
#   device_target.sh VELMORA_CLI VELMORA_BADFS
#
# Without --map the rescue is refused before anything is read or written, and no map appears in
# /dev (a file system in memory); with --map FILE on another disk the device gets every good byte,
# FILE the map, and a run from the same disk under another name goes on from it.
#
# Exit status 0 all passed, 1 some check failed, 77 the rig cannot run here.
set -uo pipefail
cli=$1
RIG_BADFS=$2
source "$(dirname "$0")/rig.sh"
if why=$(rig_unavailable); then
    echo "damaged-device tests skipped: $why"
    exit 77
fi
command -v sha256sum >/dev/null || { echo "damaged-device tests skipped: no sha256sum" && exit 77; }

size=$((6 << 20))
areas=(1048576+4096 3407872+65536)
failed=0
rig_init
rig_source device "$size" "${areas[@]}" || exit 1
expected=$RIG_TMP/expected
rig_expected "$expected" <<<"$(rig_bad_sectors 512 "${areas[@]}")"
source_hash=$(sha256sum <"$RIG_IMAGE")

rig_up 512 $((128 << 10)) || exit 1
mkdir "$RIG_TMP/ram"
mount -t tmpfs -o size=$((size * 2)) velmora-target "$RIG_TMP/ram" || exit 1
rig_hold mount "$RIG_TMP/ram"
head -c "$size" /dev/urandom >"$RIG_TMP/ram/target.img"
cp "$RIG_TMP/ram/target.img" "$RIG_TMP/target.before"
target=$(losetup -f --show "$RIG_TMP/ram/target.img") || exit 1
rig_hold loop "$target"
maps_before=$(ls /dev | grep -c '\.map$')

"$cli" --rescue "$RIG_SRC" "$target" >"$RIG_TMP/refused.out" 2>"$RIG_TMP/refused.err"
status=$?
check "without --map: exit status 2" same_text status "$status" 2
check "without --map: one line saying to name the map" same_text stderr \
    "$(cat "$RIG_TMP/refused.err")" \
    "velmora-cli: $target is a block device: name its map with --map FILE, on another disk (a map beside it would be kept in /dev, in memory)"
check "without --map: no map in /dev" same_text "maps in /dev" \
    "$( [ -e "$target.map" ] && echo "$target.map"; ls /dev | grep -c '\.map$')" "$maps_before"
check "without --map: the target untouched" cmp -s "$target" "$RIG_TMP/target.before"
check "without --map: the source not read" same_text "device reads" "$(wc -l <"$RIG_LOG")" 0

map=$RIG_TMP/target.map
"$cli" --rescue --map "$map" "$RIG_SRC" "$target" >"$RIG_TMP/rescue.out" 2>"$RIG_TMP/rescue.err"
status=$?
sed 's/^/      stderr: /' "$RIG_TMP/rescue.err" | head -n 5
check "with --map: exit status 3 (copied, some bytes unreadable)" same_text status "$status" 3
check "with --map: the device holds every good byte, the bad sectors zeroed" \
    cmp -s "$target" "$expected"
check "with --map: the map is FILE, none beside the device" \
    same_text maps "$( [ -f "$map" ] && echo map; [ -e "$target.map" ] && echo stray)" map
check "with --map: the map names the target and the source's identity" same_text lines \
    "$(grep -c -e "^# Target: $target\$" -e '^# Source identity: loop ' "$map")" 2
check "with --map: the map holds samples of the device's bytes" same_text samples \
    "$( (($(grep -c '^# Sample: ' "$map") > 0)) && echo yes)" yes

# The same disk under another name (a second loop device over the same image, as a disk that
# came back as /dev/sdc instead of /dev/sdb) is the same source: its bad sectors, already tried
# as often as asked, are not read again.
second=$(losetup -f --show -r -b 512 "$(cat "/sys/block/${RIG_DEV#/dev/}/loop/backing_file")") ||
    exit 1
rig_hold loop "$second"
: >"$RIG_LOG"
"$cli" --rescue --map "$map" "$second" "$target" >"$RIG_TMP/again.out" 2>"$RIG_TMP/again.err"
status=$?
sed 's/^/      stderr: /' "$RIG_TMP/again.err" | head -n 5
check "the disk under another name: the map is the device's (exit status 3)" \
    same_text status "$status" 3
check "the disk under another name: the same source, its bad sectors not read again" \
    same_text "failing device reads" "$(rig_fails)" 0
check "the disk under another name: the device still holds every good byte" \
    cmp -s "$target" "$expected"
rig_down
check "the source's bytes unchanged" same_text hash "$(sha256sum <"$RIG_IMAGE")" "$source_hash"
exit $failed

#!/usr/bin/env bash
# The files of a damaged device read from its rescue: velmora-cli --rescue of the whole device,
# then --files and --extract over the image and its map, against a truth found from the file
# system's own layout without the reader under test (fs_truth.py), and beside them the peer
# pipeline on the same device (ddrescue -d, then a mount and cp -a and e2fsck -fy for ext4,
# mcopy -s and fsck.vfat -a for vfat, xorriso -osirrox for ISO 9660).
#
#   fs_test.sh VELMORA_CLI VELMORA_BADFS FS SEED [FIGURES_FILE]
#
# FS is ext4, vfat, iso9660 or ntfs. The tree (rig_tree.pl) and its damage come from SEED: file
# data of four files, one sector across the end of one file and the start of the next, one
# sector of a directory's entries (on ext4 also data of a file whose entry it holds: the list
# names that one by inode), one sector of a file's record (inode table, FAT, MFT; ISO 9660 has
# none). Then the hit list of a rescue of the device's first part only (--range) and of the same
# rescue finished: the reader takes no byte the map does not hold as rescued.
# The figures of both sides are printed, and appended to FIGURES_FILE when given.
#
# Exit status 0 all passed, 1 some check failed, 77 the rig or a tool of FS cannot run here.
set -uo pipefail
cli=$1
RIG_BADFS=$2
fs=$3
seed=$4
figures=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
truth_py="$here/fs_truth.py"
source "$here/rig.sh"

need=(python3 ddrescue)
case $fs in
    ext4) need+=(mkfs.ext4 e2fsck debugfs) ;;
    vfat) need+=(mkfs.vfat mcopy fsck.vfat) ;;
    iso9660) need+=(genisoimage xorriso) ;;
    ntfs) need+=(mkntfs ntfs-3g ntfsinfo) ;;
    *) echo "unknown file system $fs" >&2 && exit 2 ;;
esac
if why=$(rig_unavailable); then
    echo "damaged-device tests skipped: $why"
    exit 77
fi
for tool in "${need[@]}"; do
    command -v "$tool" >/dev/null || { echo "$fs test skipped: no $tool" && exit 77; }
done

failed=0
fill=0
rig_init
[ -n "${FS_TEST_KEEP:-}" ] && trap 'rig_down; cp -a "$RIG_TMP" "$FS_TEST_KEEP"; exec 9>&-' EXIT
made=$RIG_TMP/made
mkdir -p "$made"
perl "$RIG_HERE/rig_tree.pl" "$seed" "$made/STICK" || exit 1
# Only what the file system can hold: no FIFO but on ext4, no links on vfat.
[ "$fs" = ext4 ] || find "$made" -type p -delete
[ "$fs" = vfat ] && find "$made" -type l -delete
mb=$(($(du -sm "$made" | cut -f1) * 5 / 4 + 16))
img=$RIG_TMP/fs.img
case $fs in
    ext4)
        mkfs.ext4 -q -F -b 4096 -I 256 -O ^has_journal -d "$made" "$img" "${mb}M" >/dev/null
        ;;
    vfat)
        truncate -s "$((mb + 40))M" "$img"
        mkfs.vfat -F 32 -n STICK "$img" >/dev/null &&
            LC_ALL=C.UTF-8 mcopy -s -m -i "$img" "$made/STICK" ::/
        ;;
    iso9660)
        # -D: deep folders stay where they are, not moved to rr_moved.
        genisoimage -quiet -D -R -J -o "$img" "$made"
        ;;
    ntfs)
        truncate -s "${mb}M" "$img"
        mkntfs -q -F -Q "$img" >/dev/null || exit 1
        mkdir "$RIG_TMP/ntfs"
        if ! ntfs-3g "$img" "$RIG_TMP/ntfs" 2>"$RIG_TMP/ntfs.err"; then
            echo "ntfs test skipped: ntfs-3g cannot mount here: $(head -n1 "$RIG_TMP/ntfs.err")"
            exit 77
        fi
        rig_tell add mount "$RIG_TMP/ntfs"
        cp -a --no-preserve=ownership "$made/STICK" "$RIG_TMP/ntfs/" && umount "$RIG_TMP/ntfs"
        rig_tell drop mount "$RIG_TMP/ntfs"
        ;;
esac
[ $? -eq 0 ] || { echo "cannot make the $fs image" && exit 1; }
python3 "$truth_py" layout "$fs" "$img" "$made" >"$RIG_TMP/layout.json" || exit 1
python3 "$truth_py" damage "$RIG_TMP/layout.json" "$seed" >"$RIG_TMP/truth.json" || exit 1
truth=$RIG_TMP/truth.json
RIG_KIND=device
RIG_IMAGE=$img
RIG_BAD=$(python3 "$truth_py" bad "$truth")
python3 -c 'import json, sys
t = json.load(open(sys.argv[1]))
for s in t["story"]: print("damage: " + s)' "$truth"

# The peer pipeline's first step and ours on the same device, each from a cold cache.
rig_up 512 $((4 << 10)) 2000 || exit 1
start=$(date +%s%N)
"$cli" --rescue "$RIG_DEV" "$RIG_TMP/disk.img" >"$RIG_TMP/rescue.out" 2>&1
status=$?
ours_ms=$((($(date +%s%N) - start) / 1000000))
ours_fails=$(rig_fails)
check "rescue: exit status 3 (some bytes unreadable)" same_text status "$status" 3
rig_drop_caches
: >"$RIG_LOG"
start=$(date +%s%N)
ddrescue -q -d "$RIG_DEV" "$RIG_TMP/peer.img" "$RIG_TMP/peer.map" >/dev/null 2>&1
peer_ms=$((($(date +%s%N) - start) / 1000000))
peer_fails=$(rig_fails)
echo "rescue: ours $ours_ms ms, $ours_fails failing reads; ddrescue -d $peer_ms ms," \
    "$peer_fails failing reads"

# The rescue of the device up to where the first half of the files' bytes end, as a user in a
# hurry asks for it (a rescue stopped
# with Ctrl+C during its first pass may hold nothing of the device's first block yet).
rig_drop_caches
size=$(stat -c %s "$img")
"$cli" --rescue --range "1:$(python3 "$truth_py" middle "$truth")" "$RIG_DEV" "$RIG_TMP/half.img" >"$RIG_TMP/half.out" 2>&1
half_status=$?
cp "$RIG_TMP/half.img.map" "$RIG_TMP/half.map.stopped"
"$cli" --files "$RIG_TMP/half.img" >"$RIG_TMP/half.files" 2>"$RIG_TMP/half.files.err"
half_files_status=$?
"$cli" --rescue "$RIG_DEV" "$RIG_TMP/half.img" >>"$RIG_TMP/half.out" 2>&1
rig_down

echo "half: the stopped rescue ended $half_status, its --files $half_files_status;" \
    "$(map_not_read "$RIG_TMP/half.map.stopped" | awk '{ n += $2 } END { print n + 0 }')" \
    "bytes of $size not rescued then"
sed 's/^/      stderr: /' "$RIG_TMP/half.files.err" | head -n 3
check "half: --files over the partial map names every file it can know by what the map holds" \
    python3 "$truth_py" partial "$truth" "$RIG_TMP/half.map.stopped" "$RIG_TMP/half.files"
"$cli" --files "$RIG_TMP/half.img" >"$RIG_TMP/half2.files" 2>/dev/null
check "half: finished, its hit list shrinks to the whole rescue's" same_text "hit list" \
    "$(cat "$RIG_TMP/half2.files")" "$("$cli" --files "$RIG_TMP/disk.img" 2>/dev/null)"
# What the partial map cannot hold yet is said as such: bytes not yet tried, or the folders it
# hides.
check "half: the stopped rescue's list says what is not yet tried" grep -q \
    ' not yet tried\|hides the entries' "$RIG_TMP/half.files"

# Ours: the hit list, then the files out of the image.
"$cli" --files "$RIG_TMP/disk.img" >"$RIG_TMP/files.out" 2>"$RIG_TMP/files.err"
status=$?
sed 's/^/      stdout: /' "$RIG_TMP/files.out" | head -n 40
sed 's/^/      stderr: /' "$RIG_TMP/files.err" | head -n 5
check "files: exit status 3 (files are hit)" same_text status "$status" 3
mkdir "$RIG_TMP/dest"
"$cli" --fill "$fill" --extract "$RIG_TMP/disk.img" "$RIG_TMP/dest" >"$RIG_TMP/extract.out" \
    2>"$RIG_TMP/extract.err"
status=$?
sed 's/^/      stderr: /' "$RIG_TMP/extract.err" | head -n 5
check "extract: exit status 3 (files are hit)" same_text status "$status" 3
check "extract: prints the hit files as --files does" same_text "hit files" \
    "$(grep $'\t' "$RIG_TMP/extract.out")" "$(grep $'\t' "$RIG_TMP/files.out")"
# One folder per file system when there are several; here there is one.
dest=$RIG_TMP/dest
python3 "$truth_py" judge "$truth" "$made" "$RIG_TMP/files.out" "$dest" "$fill" \
    >"$RIG_TMP/judge.out"
[ $? -eq 0 ] || failed=1
cat "$RIG_TMP/judge.out"
read -r o_whole o_named o_nameless o_lost < <(python3 "$truth_py" peer "$truth" "$made" "$dest" \
    "$dest")
ours="files whole $o_whole, named $o_named, whole but nameless $o_nameless, bytes lost $o_lost,"
ours+=" $(grep -c $'\t' "$RIG_TMP/files.out") hit files listed"

# The peer pipeline over ddrescue's image: the copy through the file system, then its repair
# on a copy of the image and what that gives more.
peer=$RIG_TMP/peer
mkdir -p "$peer/copy" "$peer/fixed"
steps="ddrescue -d"
case $fs in
    ext4)
        mkdir "$peer/mnt"
        loop=$(losetup -f --show -r "$RIG_TMP/peer.img") && rig_hold loop "$loop"
        mount -o ro,noload "$loop" "$peer/mnt" && rig_hold mount "$peer/mnt"
        cp -a "$peer/mnt/." "$peer/copy/" 2>/dev/null
        rig_down
        cp "$RIG_TMP/peer.img" "$peer/fixed.img"
        e2fsck -fy "$peer/fixed.img" >/dev/null 2>&1
        loop=$(losetup -f --show -r "$peer/fixed.img") && rig_hold loop "$loop"
        mount -o ro,noload "$loop" "$peer/mnt" && rig_hold mount "$peer/mnt"
        cp -a "$peer/mnt/." "$peer/fixed/" 2>/dev/null
        rig_down
        steps="$steps, losetup, mount, cp -a, umount, cp image, e2fsck -fy, losetup, mount, cp -a"
        ;;
    vfat)
        LC_ALL=C.UTF-8 mcopy -s -m -n -i "$RIG_TMP/peer.img" ::/STICK "$peer/copy/" \
            >/dev/null 2>&1
        cp "$RIG_TMP/peer.img" "$peer/fixed.img"
        fsck.vfat -a "$peer/fixed.img" >/dev/null 2>&1
        LC_ALL=C.UTF-8 timeout 60 mcopy -s -m -n -i "$peer/fixed.img" ::/ "$peer/fixed/" \
            >/dev/null 2>&1
        steps="$steps, mcopy -s, cp image, fsck.vfat -a, mcopy -s"
        ;;
    iso9660)
        xorriso -abort_on NEVER -osirrox on -indev "$RIG_TMP/peer.img" -extract / \
            "$peer/copy" >/dev/null 2>&1
        steps="$steps, xorriso -osirrox"
        ;;
    ntfs)
        mkdir "$peer/mnt"
        if ntfs-3g -o ro "$RIG_TMP/peer.img" "$peer/mnt" 2>/dev/null; then
            rig_hold mount "$peer/mnt"
            cp -a "$peer/mnt/." "$peer/copy/" 2>/dev/null
            rig_down
        fi
        steps="$steps, ntfs-3g mount, cp -a, umount"
        ;;
esac
chmod -R u+rwX "$peer" 2>/dev/null
read -r p_whole p_named _ p_lost < <(python3 "$truth_py" peer "$truth" "$made" "$peer/copy")
read -r f_whole f_named f_nameless f_lost < <(python3 "$truth_py" peer "$truth" "$made" \
    "$peer/fixed" "$peer/fixed")
nsteps=$(($(tr -cd , <<<"$steps" | wc -c) + 1))
line="$fs seed $seed: peer ($nsteps steps: $steps): files whole $p_whole, named $p_named,"
line+=" bytes lost $p_lost"
[ "$fs" = ext4 ] || [ "$fs" = vfat ] &&
    line+="; after the repair whole $f_whole, named $f_named, whole but nameless $f_nameless,"\
" bytes lost $f_lost"
echo "$line"
echo "$fs seed $seed: ours (2 steps: --rescue, --extract): $ours"
echo "$fs seed $seed: rescue ours $ours_ms ms / $ours_fails failing reads, ddrescue -d" \
    "$peer_ms ms / $peer_fails failing reads"
if [ -n "$figures" ]; then
    {
        echo "$line"
        echo "$fs seed $seed: ours (2 steps: --rescue, --extract): $ours"
    } >>"$figures"
fi
exit $failed

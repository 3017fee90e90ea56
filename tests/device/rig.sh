# A damaged block device for tests and benchmarks, sourced by bash scripts.
#
# An image is served read-only by velmora_badfs (a FUSE file system that fails reads of chosen
# byte ranges with EIO and logs every read), and a read-only loop device is attached on top of it,
# so that the kernel's block layer and page cache stand between a reader and the damage as they do
# for a failing disk. Needs root, /dev/fuse and /dev/loop-control.
#
#   RIG_BADFS=PATH/velmora_badfs; source rig.sh
#   rig_init                      temporary folder $RIG_TMP, the release guard, the EXIT trap
#   rig_source KIND SIZE AREA...  the source: SIZE bytes of a pattern with the bad AREAs
#                                 ("POS+LEN", source offsets); KIND "device" (the image is the
#                                 source) or "ext4-file" (the source is a file in an ext4 image)
#   rig_up SECTOR RA_BYTES [DELAY_US]
#                                 a fresh damaged device with SECTOR-byte sectors: sets RIG_DEV,
#                                 RIG_SRC (the device, or the file on it, mounted read-only) and
#                                 RIG_LOG (one line per device read: "POS SIZE ok|fail")
#   rig_fails                     the failing device reads logged since rig_up
#   rig_down                      releases what rig_up set up
#   rig_bad_sectors SECTOR AREA...  the sectors the areas touch, merged: "POS LEN" lines
#   rig_expected FILE < SECTORS   writes the source with those sectors zeroed to FILE
#   check, same_text, map_not_read  the checks the scripts share (below)
#
# Everything is released by rig_down, by the EXIT trap, and, should the script be killed
# outright, by rig_guard.sh, which watches a FIFO that only this script holds open.

RIG_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
RIG_HELD=()  # what rig_up set up, oldest first
RIG_SERIAL=0

# Prints why the rig cannot run here, and succeeds; fails silently when it can run.
rig_unavailable() {
    local why=() tool
    [ "$(id -u)" -eq 0 ] || why+=("not root")
    [ -c /dev/fuse ] || why+=("no /dev/fuse")
    [ -c /dev/loop-control ] || why+=("no /dev/loop-control")
    [ -x "${RIG_BADFS:-}" ] || why+=("velmora_badfs not built (needs libfuse3-dev)")
    for tool in losetup blockdev mountpoint debugfs mkfs.ext4 perl; do
        command -v "$tool" >/dev/null || why+=("no $tool")
    done
    [ ${#why[@]} -eq 0 ] && return 1
    local IFS=,
    echo "${why[*]}"
}

rig_init() {
    RIG_TMP=$(mktemp -d "${TMPDIR:-/tmp}/velmora-rig.XXXXXX")
    mkfifo "$RIG_TMP/guard"
    # Started outside this script's process tree, so that a runner that kills the tree on a
    # time limit leaves the guard alive to clean up.
    (setsid bash "$RIG_HERE/rig_guard.sh" <"$RIG_TMP/guard" >/dev/null 2>&1 &)
    exec 9>"$RIG_TMP/guard"
    rig_tell add dir "$RIG_TMP"
    trap 'rig_down; exec 9>&-' EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
}

rig_tell() { echo "$*" >&9; }

# The checks of the scripts that use the rig: `check WHAT COMMAND...` runs the command, which
# explains a failure on stdout, and marks the script failed (failed=1); `same_text WHAT GOT WANT`
# says where two texts differ.
check() {
    local what=$1
    shift
    if "$@"; then
        echo "ok    $what"
    else
        echo "FAIL  $what"
        failed=1
    fi
}
same_text() {
    [ "$2" = "$3" ] && return 0
    diff --old-line-format="      $1 wanted: %L" --new-line-format="      $1 got:    %L" \
        --unchanged-line-format= <(echo "$3") <(echo "$2") | head -n 12
    return 1
}

# Prints the areas of a ddrescue-format map that are not "+" as "POS LEN STATUS" (decimal).
map_not_read() {
    local pos len status in_blocks=0
    while read -r pos len status _; do
        if [ "$pos" = "#" ] && [ "$len" = pos ]; then
            in_blocks=1
        elif ((in_blocks)) && [ "$status" != + ]; then
            echo "$((pos)) $((len)) $status"
        fi
    done <"$1"
}

rig_hold() {
    RIG_HELD+=("$*")
    rig_tell add "$*"
}

# Writes SIZE bytes to FILE in which every 16-byte unit holds its own offset, so that no two
# sectors are alike and a byte in the wrong place shows. No byte is 0.
rig_pattern() {
    perl -e 'my $n = $ARGV[0]; my $buf = "";
             for (my $o = 0; $o < $n; $o += 16) {
                 $buf .= sprintf("%015x\n", $o);
                 if (length($buf) >= 1 << 20) { print $buf; $buf = ""; }
             }
             print $buf;' "$2" | head -c "$2" >"$1"
}

rig_source() {
    local kind=$1 size=$2
    shift 2
    RIG_KIND=$kind
    RIG_PATTERN=$RIG_TMP/source
    rig_pattern "$RIG_PATTERN" "$size"
    RIG_IMAGE=$RIG_PATTERN
    RIG_BAD=$(IFS=,; echo "$*")
    [ "$kind" = ext4-file ] || return 0

    # The pattern as /data.bin of a fresh ext4 image; its bad areas (file offsets) become device
    # ranges through the file's physical blocks, wherever the file system put them.
    mkdir "$RIG_TMP/tree"
    ln "$RIG_PATTERN" "$RIG_TMP/tree/data.bin"
    RIG_IMAGE=$RIG_TMP/fs.img
    mkfs.ext4 -q -F -b 4096 -O ^has_journal -d "$RIG_TMP/tree" "$RIG_IMAGE" \
        $(((size >> 20) + 4))M >/dev/null || return 1
    local blocks=($(debugfs -R "blocks /data.bin" "$RIG_IMAGE" 2>/dev/null))
    if [ ${#blocks[@]} -ne $(((size + 4095) / 4096)) ]; then
        echo "debugfs gave ${#blocks[@]} blocks of data.bin" >&2
        return 1
    fi
    local pieces=() start=-1 end=-1 area pos left off take dev
    for area in "$@"; do
        pos=${area%+*} left=${area#*+}
        while ((left > 0)); do
            off=$((pos % 4096))
            take=$((4096 - off < left ? 4096 - off : left))
            dev=$((blocks[pos / 4096] * 4096 + off))
            if ((dev != end)); then
                ((start >= 0)) && pieces+=("$start+$((end - start))")
                start=$dev
            fi
            end=$((dev + take)) pos=$((pos + take)) left=$((left - take))
        done
    done
    pieces+=("$start+$((end - start))")
    RIG_BAD=$(IFS=,; echo "${pieces[*]}")
}

rig_up() {
    local sector=$1 ra=$2 delay=${3:-0}
    RIG_SERIAL=$((RIG_SERIAL + 1))
    local mnt=$RIG_TMP/fuse.$RIG_SERIAL
    RIG_LOG=$RIG_TMP/reads.$RIG_SERIAL
    mkdir "$mnt"
    : >"$RIG_LOG"
    # Without the guard's FIFO: the guard must see its end when this script ends, daemon or not.
    "$RIG_BADFS" --bad "$RIG_BAD" --log "$RIG_LOG" --delay-us "$delay" "$RIG_IMAGE" "$mnt" 9>&- &
    local pid=$! tries=0
    until mountpoint -q "$mnt"; do
        if ! kill -0 "$pid" 2>/dev/null || [ $((tries += 1)) -gt 100 ]; then
            echo "velmora_badfs did not mount $mnt" >&2
            return 1
        fi
        sleep 0.05
    done
    rig_hold mount "$mnt"
    RIG_DEV=$(losetup -f --show -r -b "$sector" "$mnt/img") || return 1
    rig_hold loop "$RIG_DEV"
    blockdev --setra $((ra / 512)) "$RIG_DEV"
    RIG_SRC=$RIG_DEV
    if [ "$RIG_KIND" = ext4-file ]; then
        mkdir "$RIG_TMP/fs.$RIG_SERIAL"
        mount -o ro,noload "$RIG_DEV" "$RIG_TMP/fs.$RIG_SERIAL" || return 1
        rig_hold mount "$RIG_TMP/fs.$RIG_SERIAL"
        RIG_SRC=$RIG_TMP/fs.$RIG_SERIAL/data.bin
    fi
    : >"$RIG_LOG"  # the reader's reads only
}

rig_fails() { grep -c ' fail$' "$RIG_LOG"; }

rig_down() {
    local i kind path
    for ((i = ${#RIG_HELD[@]} - 1; i >= 0; i--)); do
        read -r kind path <<<"${RIG_HELD[i]}"
        case $kind in
            loop) losetup -d "$path" ;;
            mount) umount "$path" 2>/dev/null || umount -l "$path" ;;
        esac
        rig_tell drop "$kind" "$path"
    done
    RIG_HELD=()
}

rig_bad_sectors() {
    local sector=$1 area pos end start=-1 last=-1
    shift
    for area in $(printf '%s\n' "$@" | sort -n -t+ -k1,1); do
        pos=$((${area%+*} / sector * sector))
        end=$(((${area%+*} + ${area#*+} + sector - 1) / sector * sector))
        if ((pos <= last)); then
            last=$((end > last ? end : last))
        else
            ((start >= 0)) && echo "$start $((last - start))"
            start=$pos last=$end
        fi
    done
    echo "$start $((last - start))"
}

rig_expected() {
    local pos len
    cp "$RIG_PATTERN" "$1"
    while read -r pos len; do
        dd if=/dev/zero of="$1" bs=64K count="$len" seek="$pos" iflag=count_bytes \
            oflag=seek_bytes conv=notrunc status=none
    done
}

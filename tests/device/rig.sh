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
#   rig_tree SEED                 the source: a folder tree made from SEED (rig_tree.pl) in an
#                                 ext4 image, with bad areas chosen from SEED in file data, in a
#                                 directory block and in an inode-table sector; the truth of it is
#                                 in $RIG_TMP/truth (see rig_tree_truth)
#   rig_up SECTOR RA_BYTES [DELAY_US]
#                                 a fresh damaged device with SECTOR-byte sectors: sets RIG_DEV,
#                                 RIG_SRC (the device, or the file on it, mounted read-only) and
#                                 RIG_LOG (one line per device read: "POS SIZE ok|fail", and
#                                 "POS SIZE held" as a held read begins); with RIG_SLOW set
#                                 ("POS+LEN:MS,...", image offsets) reads there answer late, with
#                                 RIG_HOLD ("POS+LEN[:MS],...") reads there hang until rig_release
#                                 (or MS), and the guard releases them however the script ends
#   rig_release                   ends the holds of the device of the last rig_up, for good (so
#                                 does SIGUSR1 to its velmora_badfs, $RIG_FS_PID)
#   rig_wait_held SECONDS         waits until a read is held; fails if none is by then
#   rig_tree_truth                after rig_up of a tree: what the mounted file system gives of it
#   rig_drop_caches               so that the next reads reach the device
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
    RIG_RELEASE=$RIG_TMP/release.$RIG_SERIAL
    local timing=()
    [ -n "${RIG_SLOW:-}" ] && timing+=(--slow "$RIG_SLOW")
    [ -n "${RIG_HOLD:-}" ] && timing+=(--hold "$RIG_HOLD" --hold-release "$RIG_RELEASE")
    "$RIG_BADFS" --bad "$RIG_BAD" --log "$RIG_LOG" --delay-us "$delay" "${timing[@]}" \
        "$RIG_IMAGE" "$mnt" 9>&- &
    RIG_FS_PID=$!
    local tries=0
    until mountpoint -q "$mnt"; do
        if ! kill -0 "$RIG_FS_PID" 2>/dev/null || [ $((tries += 1)) -gt 100 ]; then
            echo "velmora_badfs did not mount $mnt" >&2
            return 1
        fi
        sleep 0.05
    done
    rig_hold mount "$mnt"
    RIG_DEV=$(losetup -f --show -r -b "$sector" "$mnt/img") || return 1
    rig_hold loop "$RIG_DEV"
    # Last, so released first: a loop device with a read held below it cannot be detached.
    [ -n "${RIG_HOLD:-}" ] && rig_hold release "$RIG_RELEASE"
    blockdev --setra $((ra / 512)) "$RIG_DEV"
    RIG_SRC=$RIG_DEV
    if [ "$RIG_KIND" = ext4-file ]; then
        mkdir "$RIG_TMP/fs.$RIG_SERIAL"
        mount -o ro,noload "$RIG_DEV" "$RIG_TMP/fs.$RIG_SERIAL" || return 1
        rig_hold mount "$RIG_TMP/fs.$RIG_SERIAL"
        RIG_SRC=$RIG_TMP/fs.$RIG_SERIAL/data.bin
    elif [ "$RIG_KIND" = ext4-tree ]; then
        mkdir "$RIG_TMP/fs.$RIG_SERIAL"
        mount -o ro,noload,noatime "$RIG_DEV" "$RIG_TMP/fs.$RIG_SERIAL" || return 1
        rig_hold mount "$RIG_TMP/fs.$RIG_SERIAL"
        RIG_SRC=$RIG_TMP/fs.$RIG_SERIAL/STICK
    fi
    : >"$RIG_LOG"  # the reader's reads only
}

rig_fails() { grep -c ' fail$' "$RIG_LOG"; }

rig_release() { : >"$RIG_RELEASE"; }

rig_wait_held() {
    local tries=$(($1 * 20))
    until grep -q ' held$' "$RIG_LOG"; do
        (((tries -= 1) > 0)) || return 1
        sleep 0.05
    done
}

rig_down() {
    local i kind path
    for ((i = ${#RIG_HELD[@]} - 1; i >= 0; i--)); do
        read -r kind path <<<"${RIG_HELD[i]}"
        case $kind in
            release) : >"$path" ;;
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

# Device byte ranges of file offsets [POS, POS+LEN) of the image file PATH ("/STICK/..."), as
# "POS+LEN" words, wherever the file system put its 4 KiB blocks.
rig_file_ranges() {
    local path=$1 pos=$2 left=$3 blocks off take dev start=-1 end=-1
    blocks=($(debugfs -R "blocks \"$path\"" "$RIG_IMAGE" 2>/dev/null))
    while ((left > 0)); do
        off=$((pos % 4096))
        take=$((4096 - off < left ? 4096 - off : left))
        dev=$((blocks[pos / 4096] * 4096 + off))
        if ((dev != end)); then
            ((start >= 0)) && echo "$start+$((end - start))"
            start=$dev
        fi
        end=$((dev + take)) pos=$((pos + take)) left=$((left - take))
    done
    ((start >= 0)) && echo "$start+$((end - start))"
}

rig_tree() {
    local seed=$1 truth=$RIG_TMP/truth
    RIG_KIND=ext4-tree
    RIG_TREE=$RIG_TMP/made/STICK
    mkdir -p "$RIG_TMP/made" "$truth"
    perl "$RIG_HERE/rig_tree.pl" "$seed" "$RIG_TREE" || return 1
    RIG_IMAGE=$RIG_TMP/tree.img
    # 256-byte inodes, as a medium of this size would have outside mke2fs's "small" profile.
    mkfs.ext4 -q -F -b 4096 -I 256 -O ^has_journal -d "$RIG_TMP/made" "$RIG_IMAGE" \
        $(($(du -sm "$RIG_TMP/made" | cut -f1) + 16))M >/dev/null || return 1
    RANDOM=$seed

    # Every entry's inode number, from the image: "INODE TYPE PATH" (TYPE d or -).
    local cmds=$RIG_TMP/debugfs.cmds path
    : >"$cmds"
    while IFS= read -r -d '' path; do
        echo "ls -p \"/STICK${path:+/$path}\"" >>"$cmds"
    done < <(find "$RIG_TREE" -type d -printf '%P\0')
    debugfs -f "$cmds" "$RIG_IMAGE" 2>/dev/null | perl -ne '
        if (/^debugfs: ls -p "(.*)"$/) { $dir = $1; }
        elsif (m{^/(\d+)/(\d+)/\d+/\d+/(.*)/\d*/$} && $3 ne "." && $3 ne "..") {
            my ($ino, $mode, $name) = ($1, oct($2), $3);
            (my $path = "$dir/$name") =~ s{^/STICK/}{};
            printf "%d %s %s\n", $ino, ($mode & 0170000) == 0040000 ? "d" : "-", $path;
        }' | sort -n >"$RIG_TMP/inodes"
    # 256-byte inodes: 16 to a 4 KiB block of the inode table (the groups' counts are multiples).
    local -A mates=()
    local ino type block
    while read -r ino type path; do
        block=$(((ino - 1) / 16))
        mates[$block]+=$type
    done <"$RIG_TMP/inodes"

    # The folder whose directory block goes bad: one holding at least two files.
    local folders=() files=() size
    while IFS= read -r -d '' path; do
        [ "$(find "$RIG_TREE/$path" -maxdepth 1 -type f | wc -l)" -ge 2 ] && folders+=("$path")
    done < <(find "$RIG_TREE" -mindepth 1 -type d -printf '%P\0' | sort -z)
    local dir=${folders[RANDOM % ${#folders[@]}]}
    local bad=() off
    block=$(debugfs -R "blocks \"/STICK/$dir\"" "$RIG_IMAGE" 2>/dev/null | cut -d' ' -f1)
    bad+=("$((block * 4096 + RANDOM % 8 * 512))+512")
    printf '%s\n' "$dir" >"$truth/dir-block"

    # The inode-table sector that holds a file's inode; of a block of the table with as few
    # folders' inodes as there are (mke2fs puts a folder's inode beside its entries'), so that
    # the damage stays a few files' where the layout allows, as on a worn card.
    # Not the block of the root's inode nor the tree's: the file system would not mount, or
    # there would be no tree to copy.
    local victims=() inode least=99 folders_in top
    top=$(debugfs -R 'stat "/STICK"' "$RIG_IMAGE" 2>/dev/null | sed -n 's/^Inode: \([0-9]*\).*/\1/p')
    while read -r ino type path; do
        [ "$type" = - ] && [[ $path != "$dir/"* ]] || continue
        (((ino - 1) / 16 == 0 || (ino - 1) / 16 == (top - 1) / 16)) && continue
        folders_in=${mates[$(((ino - 1) / 16))]//-/}
        ((${#folders_in} < least)) && least=${#folders_in} victims=()
        ((${#folders_in} == least)) && victims+=("$ino $path")
    done <"$RIG_TMP/inodes"
    read -r inode path <<<"${victims[RANDOM % ${#victims[@]}]}"
    read -r block off < <(debugfs -R "imap \"/STICK/$path\"" "$RIG_IMAGE" 2>/dev/null |
        sed -n 's/.*located at block \([0-9]*\), offset \(0x[0-9a-f]*\).*/\1 \2/p')
    bad+=("$((block * 4096 + off / 512 * 512))+512")
    printf '%s\n' "$path" >"$truth/inode-sector"

    # Bad areas in the data of five files of at least 8 KiB away from that damage: off the sector
    # grid, one within a sector, the others across two sectors or more, one of them across a
    # 4 KiB block and more.
    while read -r ino type path; do
        [ "$type" = - ] && [[ $path != "$dir/"* ]] && (((ino - 1) / 16 != (inode - 1) / 16)) ||
            continue
        size=$(stat -c %s "$RIG_TREE/$path")
        ((size >= 8192)) && files+=("$size $path")
    done <"$RIG_TMP/inodes"
    local i n pos len areas=$truth/areas
    : >"$areas"
    for ((i = 0; i < 5 && ${#files[@]} > 0; i++)); do
        n=$((RANDOM % ${#files[@]}))
        read -r size path <<<"${files[n]}"
        files=("${files[@]:0:n}" "${files[@]:n+1}")
        case $i in
            0) len=$((1 + RANDOM % 300)) pos=$((RANDOM % (size / 512) * 512 + 100)) ;;
            1) len=$((4096 + RANDOM % 600)) pos=$((RANDOM % (size / 4096 - 1) * 4096 + 3900)) ;;
            *) len=$((513 + RANDOM % 3000)) pos=$(((RANDOM << 15 | RANDOM) % (size - 4000) + 1)) ;;
        esac
        ((pos % 512)) || pos=$((pos + 7))
        ((pos + len > size)) && len=$((size - pos))
        printf '%s\t%d %d\n' "$path" "$pos" "$len" >>"$areas"
        bad+=($(rig_file_ranges "/STICK/$path" "$pos" "$len"))
    done
    RIG_BAD=$(IFS=,; echo "${bad[*]}")
}

# Lists the tree at ROOT, one line per entry with its type, mode, owner, modification time and
# path (and a link's text), sorted; without the entries that GONE (rig_tree_truth's) names, nor
# what is below them: the file system does not give them, or a copy cannot know them.
rig_listing() {
    find "$1" -printf '%y %m %U:%G %T@ %P\t%l\n' 2>/dev/null | sort |
        perl -e 'open(my $g, "<", $ARGV[0]) or die; my @gone = map { chomp; s/^\S+ //; $_ } <$g>;
                 while (<STDIN>) { my ($p) = /^\S+ \S+ \S+ \S+ (.*)\t/;
                     print unless grep { $p eq $_ || index($p, "$_/") == 0 } @gone; }' "$2"
}

rig_drop_caches() { echo 3 >/proc/sys/vm/drop_caches; }

# Asks the mounted tree, entry by entry, which of the made entries it gives. Writes to
# $RIG_TMP/truth: "gone", the entries where it stops ("folder PATH" for a folder that cannot be
# listed, "status PATH" for an entry whose status cannot be read: all below them is lost too);
# "given", every entry it gives, as "TYPE PATH" (find's %y); "listing", those entries as
# rig_listing shows them; "damaged", the bad sectors of the files it gives, in file offsets
# ("PATH<TAB>POS LEN"). Then drops the caches and the read log, so
# that a reader after it meets the device as a fresh mount would.
rig_tree_truth() {
    local truth=$RIG_TMP/truth path pre part type gone size
    local -A seen
    : >"$truth/gone"
    : >"$truth/given"
    while IFS=' ' read -r -d '' type path; do
        gone="" pre=""
        while IFS= read -r -d / part; do
            pre=${pre:+$pre/}$part
            if [ -z "${seen[$pre]+x}" ]; then
                if ! stat "$RIG_SRC/$pre" >/dev/null 2>&1; then
                    seen[$pre]="status $pre"
                elif [ -d "$RIG_SRC/$pre" ] && [ ! -L "$RIG_SRC/$pre" ] &&
                    ! ls -a "$RIG_SRC/$pre" >/dev/null 2>&1; then
                    seen[$pre]="folder $pre"
                else
                    seen[$pre]=""
                fi
            fi
            gone=${seen[$pre]}
            [ -n "$gone" ] && break
        done <<<"$path/"
        if [ -n "$gone" ]; then
            echo "$gone" >>"$truth/gone"
        else
            echo "$type $path" >>"$truth/given"
        fi
    done < <(find "$RIG_TREE" -mindepth 1 -printf '%y %P\0')
    sort -u -o "$truth/gone" "$truth/gone"
    sort -o "$truth/given" "$truth/given"
    rig_listing "$RIG_SRC" "$truth/gone" >"$truth/listing"
    : >"$truth/damaged"
    while IFS=$'\t' read -r path area; do
        grep -qxF "f $path" "$truth/given" || continue
        size=$(stat -c %s "$RIG_TREE/$path")
        rig_bad_sectors 512 "${area/ /+}" | while read -r pos len; do
            ((pos + len > size)) && len=$((size - pos))
            printf '%s\t%d %d\n' "$path" "$pos" "$len"
        done
    done <"$truth/areas" | sort >"$truth/damaged"
    rig_drop_caches
    : >"$RIG_LOG"
}

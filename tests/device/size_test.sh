#!/usr/bin/env bash
# velmora-cli on block devices whose size does not fit the run (see rig.sh for the damaged device).
#
#   size_test.sh VELMORA_CLI VELMORA_BADFS FAULT_LIB
#
# A source that shrinks mid-run: a read-only loop device over a file on tmpfs, read slowly (the
# fault harness FAULT_LIB delays every read); after some reads the file is truncated and the loop
# device told its new capacity (losetup -c). The plain copy (--maps) and --rescue must end the row
# "源文件大小已改变" with exit status 1, report nothing unreadable, leave every byte past the new
# end "?" in the map, and hold the source's bytes up to the new end; the device keeps its bytes.
# A target device too small: the damaged device of rig.sh copied into a 1 MiB loop device must be
# refused before the source is read (the rig's read log stays empty) and the target left as it
# was: the plain copy ends the row "目标错误-设备太小" (exit 1), the rescue refuses the run
# (exit 2, one line).
#
# Exit status 0 all passed, 1 some check failed, 77 the rig cannot run here.
set -uo pipefail
cli=$1
RIG_BADFS=$2
fault=$3
source "$(dirname "$0")/rig.sh"
if why=$(rig_unavailable); then
    echo "device size tests skipped: $why"
    exit 77
fi

failed=0
has_line() {  # has_line FILE LINE
    grep -qxF -- "$2" "$1" && return 0
    echo "      no line \"$2\" in:"
    sed 's/^/      | /' "$1" | head -n 8
    return 1
}

same_file() {  # same_file GOT WANT
    cmp -s "$1" "$2" && return 0
    echo "      $1 ($(stat -c %s "$1") bytes) differs from $2 ($(stat -c %s "$2") bytes)"
    return 1
}

rig_init
shm=$(mktemp -d /dev/shm/velmora-sizes.XXXXXX)
rig_tell add dir "$shm"
trap 'rig_down; rm -rf "$shm"; exec 9>&-' EXIT

# A source that shrinks from 64 MiB to 16 MiB after 20 reads of 256 KiB (5 MiB).
size=$((64 << 20)) new=$((16 << 20))
rig_pattern "$RIG_TMP/pattern" "$size"
head -c "$new" "$RIG_TMP/pattern" >"$RIG_TMP/pattern.head"
shrink_run() {  # shrink_run NAME OPTION...
    local name=$1 out=$shm/$1.out log=$RIG_TMP/$1.reads dev pid status waited=0
    shift
    cp "$RIG_TMP/pattern" "$shm/disk"
    dev=$(losetup -f --show -r "$shm/disk") || exit 1
    rig_hold loop "$dev"
    : >"$log"
    LD_PRELOAD=$fault VELMORA_FAULT_FILE=$dev VELMORA_FAULT_DIRECT=1 VELMORA_FAULT_DELAY_US=20000 \
        VELMORA_FAULT_LOG=$log "$cli" "$@" "$dev" "$out" \
        >"$RIG_TMP/$name.stdout" 2>"$RIG_TMP/$name.stderr" &
    pid=$!
    until (($(wc -l <"$log") >= 20)) || ((waited++ > 600)); do sleep 0.01; done
    truncate -s "$new" "$shm/disk"
    losetup -c "$dev"
    wait "$pid"
    status=$?
    echo "$name: exit status $status after $(wc -l <"$log") reads; the device shrank after" \
        "$waited waits"
    sed 's/^/      stderr: /' "$RIG_TMP/$name.stderr" | head -n 5
    check "$name: exit status 1 (not completed)" same_text status "$status" 1
    check "$name: the row says the source changed" \
        has_line "$RIG_TMP/$name.stdout" "$(printf '源文件大小已改变\t%s\t%s' "$dev" "$out")"
    check "$name: the line on stderr says so" has_line "$RIG_TMP/$name.stderr" \
        "velmora-cli: $dev changed size while it was copied: $size bytes when its copy began, $new bytes now; the copy is incomplete"
    check "$name: nothing reported unreadable" same_text unreadable \
        "$(grep -c $'^\tunreadable' "$RIG_TMP/$name.stdout")" 0
    check "$name: the map leaves every byte past the new end \"?\", none \"-\"" same_text map \
        "$(map_not_read "$out.map")" "$new $((size - new)) ?"
    check "$name: the target holds the source up to the new end, nothing filled" \
        same_file "$out" "$RIG_TMP/pattern.head"
    check "$name: the device's bytes are unchanged" same_file "$dev" "$RIG_TMP/pattern.head"
    rig_down
}
shrink_run plain --maps --block-size 256
shrink_run rescue --rescue

# A target device of 1 MiB for a damaged source of 6 MiB.
rig_source device $((6 << 20)) 1048576+4096 3407872+65536 || exit 1
head -c $((1 << 20)) /dev/zero | tr '\0' 'T' >"$shm/small"
cp "$shm/small" "$RIG_TMP/small.before"
small_run() {  # small_run NAME WANT_STATUS OPTION...
    local name=$1 want=$2 tdev status
    shift 2
    rig_up 512 $((128 << 10)) || exit 1
    tdev=$(losetup -f --show "$shm/small") || exit 1
    rig_hold loop "$tdev"
    "$cli" "$@" "$RIG_SRC" "$tdev" >"$RIG_TMP/$name.stdout" 2>"$RIG_TMP/$name.stderr"
    status=$?
    echo "$name: exit status $status, $(wc -l <"$RIG_LOG") device reads"
    sed 's/^/      stderr: /' "$RIG_TMP/$name.stderr" | head -n 5
    check "$name: exit status $want" same_text status "$status" "$want"
    check "$name: the source was not read" same_text reads "$(wc -l <"$RIG_LOG")" 0
    check "$name: the target device is unchanged" same_file "$tdev" "$RIG_TMP/small.before"
    check "$name: no map beside the device" same_text map "$(ls "$tdev.map" 2>/dev/null)" ""
    TDEV=$tdev
    rig_down
}
small_run plain 1
check "plain: the row says the device is too small" has_line "$RIG_TMP/plain.stdout" \
    "$(printf '目标错误-设备太小\t%s\t%s' "$RIG_SRC" "$TDEV")"
check "plain: the line on stderr says why" same_text stderr "$(cat "$RIG_TMP/plain.stderr")" \
    "velmora-cli: target $TDEV holds 1048576 bytes, less than the 6291456 bytes the copy writes"
small_run rescue 2 --rescue
check "rescue: refused in one line" same_text stderr "$(cat "$RIG_TMP/rescue.stderr")" \
    "velmora-cli: target $TDEV holds 1048576 bytes, less than the 6291456 bytes the rescue writes"
check "rescue: nothing on stdout" same_text stdout "$(cat "$RIG_TMP/rescue.stdout")" ""

# A range that fits is copied.
rig_up 512 $((128 << 10)) || exit 1
tdev=$(losetup -f --show "$shm/small") || exit 1
rig_hold loop "$tdev"
"$cli" --range 1:1048576 "$RIG_SRC" "$tdev" >"$RIG_TMP/fits.stdout" 2>"$RIG_TMP/fits.stderr"
status=$?
check "fits: a range of the device's size is copied (exit 0)" same_text status "$status" 0
head -c $((1 << 20)) "$RIG_PATTERN" >"$RIG_TMP/first.mib"
check "fits: the device holds the range" same_file "$tdev" "$RIG_TMP/first.mib"
rig_down
exit $failed

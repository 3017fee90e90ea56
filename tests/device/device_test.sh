#!/usr/bin/env bash
# velmora-cli on a real damaged block device: a loop device over velmora_badfs (see rig.sh).
#
#   device_test.sh VELMORA_CLI VELMORA_BADFS CASE
#
# CASE is one of
#   sector512-ra128k   512-byte sectors, read-ahead 128 KiB
#   sector512-ra2560k  512-byte sectors, read-ahead 2.5 MiB
#   sector4096         4096-byte sectors, read-ahead 128 KiB
#   ext4-file          a file on a read-only mounted ext4 image on a 512-byte-sector device, its
#                      bad areas inside the file's data
#   ext4-tail          the same with a file whose size is no whole number of sectors, and one bad
#                      sector in the last read block, before the tail that follows the last whole
#                      sector: the tail must be read, not reported unreadable
# In each but ext4-tail the source has four bad areas: 4 KiB, 64 KiB and 1 MiB, and 4 KiB off the
# 4 KiB grid.
# First the rig itself: dd iflag=direct, sector by sector, must get every good byte with one
# failing device read per bad sector. Then the plain copy (sub-blocks of 512 bytes, fill 0) and
# --rescue, each on a fresh device (nothing cached): every good byte recovered, the unreadable
# ranges reported on stdout and the map's non-"+" areas exactly the bad sectors as "-", and no
# more failing device reads than GNU ddrescue -d -b SECTOR makes on the same layout (one per bad
# sector and one per 64 KiB cluster of its first pass that a bad area touches).
#
# Exit status 0 all passed, 1 some check failed, 77 the rig cannot run here (not root, no FUSE or
# loop devices).
set -uo pipefail
cli=$1
RIG_BADFS=$2
case_name=$3
source "$(dirname "$0")/rig.sh"
if why=$(rig_unavailable); then
    echo "damaged-device tests skipped: $why"
    exit 77
fi

size=$((6 << 20))
areas=(1048576+4096 2097152+65536 3407872+1048576 5244416+4096)
kind=device readahead=$((128 << 10)) bounded="plain rescue"
case $case_name in
    sector512-ra128k) sector=512 ;;
    sector512-ra2560k) sector=512 readahead=$((2560 << 10)) ;;
    sector4096) sector=4096 ;;
    ext4-file) sector=512 kind=ext4-file ;;
    # The plain copy's first read of the last block goes through the cache, as for a healthy
    # file, and costs a few failing reads of a cache folio: more than ddrescue's bound of two for
    # a single bad sector, so only the rescue is held to it here.
    ext4-tail) sector=512 kind=ext4-file size=1342849 areas=(1322500+100) bounded=rescue ;;
    *) echo "unknown case $case_name" >&2 && exit 2 ;;
esac

failed=0
same_bytes() {
    cmp -s "$1" "$expected" && return 0
    echo "      $(cmp -l "$1" "$expected" 2>/dev/null | wc -l) bytes differ from the source" \
        "with its bad sectors zeroed ($(stat -c %s "$1") bytes written)"
    return 1
}

at_most() {
    (($1 <= $2)) && return 0
    echo "      $1 failing device reads, bound $2"
    return 1
}

rig_init
rig_source "$kind" "$size" "${areas[@]}" || exit 1
sectors=$(rig_bad_sectors "$sector" "${areas[@]}")
expected=$RIG_TMP/expected
rig_expected "$expected" <<<"$sectors"

# What a complete, exact result reports, and the failing reads ddrescue -d needs for it.
want_lines=() want_map=() bad_total=0 bound=0
while read -r pos len; do
    want_lines+=("$(printf '\tunreadable %d-%d' $((pos + 1)) $((pos + len)))")
    want_map+=("$pos $len -")
    bad_total=$((bad_total + len))
done <<<"$sectors"
want_lines+=("$(printf '\tunreadable total %d bytes' "$bad_total")")
bad_count=$((bad_total / sector))
for area in "${areas[@]}"; do
    pos=${area%+*} end=$((${area%+*} + ${area#*+}))
    bound=$((bound + (end + sector - 1) / sector - pos / sector + (end + 65535 >> 16) - (pos >> 16)))
done
echo "case $case_name: $sector-byte sectors, read-ahead $((readahead >> 10)) KiB," \
    "$bad_count bad sectors, failing-read bound $bound"

# The rig: a direct reader sees exactly the bad sectors.
rig_up "$sector" "$readahead" || exit 1
dd if="$RIG_SRC" of="$RIG_TMP/dd.out" bs="$sector" iflag=direct conv=noerror,sync status=none \
    2>/dev/null
truncate -s "$size" "$RIG_TMP/dd.out"  # conv=sync pads a partial last sector
check "rig: dd iflag=direct bs=$sector recovers every good byte" same_bytes "$RIG_TMP/dd.out"
check "rig: dd iflag=direct makes one failing device read per bad sector" \
    same_text "failing reads" "$(rig_fails)" "$bad_count"
rig_down

run_cli() {  # run_cli NAME OPTION...
    local name=$1 out=$RIG_TMP/$1.out status fails
    shift
    rig_up "$sector" "$readahead" || exit 1
    "$cli" "$@" "$RIG_SRC" "$out" >"$RIG_TMP/$name.stdout" 2>"$RIG_TMP/$name.stderr"
    status=$?
    fails=$(rig_fails)
    rig_down
    echo "$name: exit status $status, $fails failing device reads," \
        "$(wc -l <"$RIG_LOG") device reads"
    sed 's/^/      stderr: /' "$RIG_TMP/$name.stderr" | head -n 5
    check "$name: exit status 3 (copied, some bytes unreadable)" same_text status "$status" 3
    check "$name: every good byte recovered" same_bytes "$out"
    check "$name: reported unreadable ranges are the bad sectors" same_text stdout \
        "$(grep $'^\tunreadable ' "$RIG_TMP/$name.stdout")" "$(printf '%s\n' "${want_lines[@]}")"
    check "$name: the map's bad areas are the bad sectors" same_text map \
        "$(map_not_read "$out.map")" "$(printf '%s\n' "${want_map[@]}")"
    if [[ " $bounded " == *" $name "* ]]; then
        check "$name: failing device reads within ddrescue -d's" at_most "$fails" "$bound"
    fi
}

run_cli plain --sub-block 512 --fill 0 --maps
run_cli rescue --rescue --sub-block 512
exit $failed

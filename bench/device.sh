#!/usr/bin/env bash
# velmora-cli against GNU ddrescue -d on a real damaged block device: a read-only loop device over
# velmora_badfs (tests/device/rig.sh), where every failing device read takes DELAY_US, as on a
# slow failing drive. Needs root, /dev/fuse and /dev/loop-control.
#
#   bench/device.sh [BUILD_DIR]        (default: build/)
#
# The source: 32 MiB with 6 bad areas, 1,191,936 bytes in all: three of 4 KiB (one off the 4 KiB
# grid), two of 64 KiB (one off the 64 KiB grid) and one of 1 MiB. The cases: a 512-byte-sector
# device with read-ahead 128 KiB, the same with 2.5 MiB, a 4096-byte-sector device, and the source
# as a file on a read-only mounted ext4 image on the 512-byte device. In each, on a fresh device
# (nothing cached): velmora-cli --rescue --sub-block 512, the plain copy velmora-cli --sub-block
# 512 --fill 0, and ddrescue -d -b SECTOR. Prints for each the wall time, the failing device reads
# (counted by velmora_badfs) and the good bytes that reached the target.
# Environment: DELAY_US (default 20000), LIMIT_S (a run still going then is stopped with SIGINT
# and its time shown as ">LIMIT"; default 600), CASES (default "512-ra128k 512-ra2560k 4096
# ext4-file"), PROGRAMS (default "rescue plain ddrescue"), DDRESCUE (default ddrescue).
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
cli=$BUILD/cli/velmora-cli
RIG_BADFS=$BUILD/tests/device/velmora_badfs
delay=${DELAY_US:-20000}
limit=${LIMIT_S:-600}
cases=${CASES:-512-ra128k 512-ra2560k 4096 ext4-file}
programs=${PROGRAMS:-rescue plain ddrescue}
ddrescue=${DDRESCUE:-ddrescue}
source "$ROOT/tests/device/rig.sh"
if why=$(rig_unavailable); then
    echo "bench/device.sh cannot run here: $why" >&2
    exit 1
fi
[ -x "$cli" ] || { echo "no $cli: build first" >&2; exit 1; }

size=$((32 << 20))
areas=(3145728+4096 7340032+65536 12582912+1048576 17827328+4096 23076864+65536 28311552+4096)

rig_init
printf '%-11s %-9s %10s %14s %24s\n' case program "time (s)" "failing reads" "good bytes recovered"
last_kind=
for c in $cases; do
    sector=512 readahead=$((128 << 10)) kind=device
    case $c in
        512-ra128k) ;;
        512-ra2560k) readahead=$((2560 << 10)) ;;
        4096) sector=4096 ;;
        ext4-file) kind=ext4-file ;;
        *) echo "unknown case $c" >&2 && exit 2 ;;
    esac
    if [ "$kind" != "$last_kind" ]; then
        rm -rf "$RIG_TMP/tree" "$RIG_TMP/fs.img"
        rig_source "$kind" "$size" "${areas[@]}" || exit 1
        last_kind=$kind
    fi
    expected=$RIG_TMP/expected.$sector
    sectors=$(rig_bad_sectors "$sector" "${areas[@]}")
    [ -f "$expected" ] || rig_expected "$expected" <<<"$sectors"
    good=$((size - $(awk '{ n += $2 } END { print n }' <<<"$sectors")))
    for p in $programs; do
        out=$RIG_TMP/out
        rm -f "$out" "$out.map"
        rig_up "$sector" "$readahead" "$delay" || exit 1
        case $p in
            rescue) command=("$cli" --rescue --sub-block 512 "$RIG_SRC" "$out") ;;
            plain) command=("$cli" --sub-block 512 --fill 0 "$RIG_SRC" "$out") ;;
            ddrescue) command=("$ddrescue" -q -d -b "$sector" "$RIG_SRC" "$out" "$out.map") ;;
            *) echo "unknown program $p" >&2 && exit 2 ;;
        esac
        t0=$(date +%s%N)
        timeout -s INT "$limit" "${command[@]}" >/dev/null 2>&1
        status=$?
        t1=$(date +%s%N)
        fails=$(rig_fails)
        rig_down
        touch "$out"
        truncate -s ">$size" "$out"
        lost=$(cmp -l "$out" "$expected" | wc -l)
        time=$(awk -v ns=$((t1 - t0)) 'BEGIN { printf "%.1f", ns / 1e9 }')
        [ "$status" -eq 124 ] && time=">$limit"
        printf '%-11s %-9s %10s %14s %11d of %d\n' "$c" "$p" "$time" "$fails" \
            $((good - lost)) "$good"
    done
done

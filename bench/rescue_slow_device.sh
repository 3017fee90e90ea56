#!/usr/bin/env bash
# Time to 99 % of the good bytes on a damaged loop device with a slow weak area: velmora-cli
# --rescue against GNU ddrescue -d and ddrescue -d -a 0 (its minimum read rate, taken as a tenth
# of the average rate). Needs root, /dev/fuse and /dev/loop-control (tests/device/rig.sh).
#
#   bench/rescue_slow_device.sh [BUILD_DIR]        (default: build/)
#
# The source: 256 MiB on a 512-byte-sector device; a weak area of 2 MiB at 100 MiB whose device
# reads answer after SLOW_MS (default 500) each, three bad 4 KiB sectors inside it, and four bad
# areas elsewhere (4 KiB, 64 KiB, 1 MiB, 128 KiB), every failing read taking DELAY_US (default
# 20000). The weak area is 0.8 % of the good bytes: a program that reads it last reaches 99 %
# without it. The fault harness, preloaded with no damage of its own, logs every read of the
# device with its time and what it really delivered; from it come the seconds to 90 %, 99 % and
# 100 % of the good bytes. Prints them, the run's time and the failing device reads. LIMIT_S
# (default 240) stops a run with SIGINT: the trim and scrape of the weak area's bad sectors read
# its slow sectors one by one, for many minutes, long after the good bytes are in.
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
cli=$BUILD/cli/velmora-cli
RIG_BADFS=$BUILD/tests/device/velmora_badfs
harness=$(find "$BUILD" -name libvelmora_fault.so | head -n 1)
delay=${DELAY_US:-20000}
slow_ms=${SLOW_MS:-500}
limit=${LIMIT_S:-240}
ddrescue=${DDRESCUE:-ddrescue}
source "$ROOT/tests/device/rig.sh"
if why=$(rig_unavailable); then
    echo "bench/rescue_slow_device.sh cannot run here: $why" >&2
    exit 1
fi
[ -x "$cli" ] && [ -n "$harness" ] || { echo "build first (velmora-cli, velmora_fault)" >&2; exit 1; }

MiB=$((1 << 20))
size=$((256 * MiB))
weak=$((100 * MiB))
areas=(
    $((20 * MiB))+4096 $((60 * MiB + 12345))+65536 $((150 * MiB))+$MiB $((200 * MiB))+131072
    $((weak + 300 * 1024))+4096 $((weak + 1100 * 1024))+4096 $((weak + 1900 * 1024))+4096
)
export RIG_SLOW=$weak+$((2 * MiB)):$slow_ms

rig_init
rig_source device "$size" "${areas[@]}" || exit 1
rig_bad_sectors 512 "${areas[@]}" >"$RIG_TMP/sectors"
printf '%-22s %28s %10s %14s\n' program "s to 90 / 99 / 100 %" "whole (s)" "failing reads"
for p in velmora ddrescue ddrescue-a; do
    out=$RIG_TMP/out log=$RIG_TMP/reads.log
    rm -f "$out" "$out.map" "$log"
    rig_up 512 $((128 << 10)) "$delay" || exit 1
    case $p in
        velmora) command=("$cli" --rescue --sub-block 512 "$RIG_SRC" "$out") ;;
        ddrescue) command=("$ddrescue" -q -d -b 512 "$RIG_SRC" "$out" "$out.map") ;;
        ddrescue-a) command=("$ddrescue" -q -d -b 512 -a 0 "$RIG_SRC" "$out" "$out.map") ;;
    esac
    t0=$(date +%s%N)
    VELMORA_FAULT_FILE=$RIG_SRC VELMORA_FAULT_DIRECT=1 VELMORA_FAULT_LOG=$log \
        VELMORA_FAULT_LOG_DELIVERED=1 LD_PRELOAD=$harness \
        timeout -s INT "$limit" "${command[@]}" >/dev/null 2>&1
    t1=$(date +%s%N)
    fails=$(rig_fails)
    rig_down
    marks=$(python3 - "$log" "$size" "$((t0 / 1000))" "$RIG_TMP/sectors" <<'PY'
import sys
log, size, t0 = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
good = bytearray(b"\1") * size
for line in open(sys.argv[4]):
    if line.strip():
        pos, n = map(int, line.split()[:2])
        good[pos:pos + n] = bytes(n)
total, got, marks = good.count(1), 0, {}
for line in open(log):
    us, pos, _, result = map(int, line.split())
    if result <= 0:
        continue
    end = min(pos + result, size)
    got += good[pos:end].count(1)
    good[pos:end] = bytes(end - pos)
    for f in (0.90, 0.99, 1.0):
        if f not in marks and got >= f * total:
            marks[f] = (us - t0) / 1e6
print(" / ".join(f"{marks[f]:.1f}" if f in marks else "-" for f in (0.90, 0.99, 1.0)))
PY
)
    whole=$(awk -v ns=$((t1 - t0)) 'BEGIN { printf "%.1f", ns / 1e9 }')
    label=$p
    [ "$p" = velmora ] && label="velmora-cli --rescue"
    [ "$p" = ddrescue ] && label="ddrescue -d"
    [ "$p" = ddrescue-a ] && label="ddrescue -d -a 0"
    printf '%-22s %28s %10s %14s\n' "$label" "$marks" "$whole" "$fails"
done

#!/usr/bin/env bash
# Counts the failing reads velmora-cli --rescue and GNU ddrescue make before 90 %, 99 % and all of
# the good bytes have come off a 64 MiB image, on layouts of bad ranges drawn at random.
#
#   bench/rescue_layouts.sh [BUILD_DIR]        (default: build/, configured Release when it is new)
#
# On a failing medium the failing reads are what costs time (seconds each on a real drive), so
# their counts compare the two programs' ways of reading without timing anything: the fault
# harness runs with no delay, and each run's order of reads is the same every time.
# Environment: LAYOUTS (how many, default 10; layout k is drawn with seed k), WORK_DIR (scratch
# folder, default /tmp), DDRESCUE (default ddrescue).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
layouts=${LAYOUTS:-10}
WORK_NAME=velmora-layouts
# shellcheck source=bench/rescue_setup.sh
. "$ROOT/bench/rescue_setup.sh"

# layout SEED: 3 to 20 bad ranges of 4 KiB to about 1.4 MiB, one in each equal share of the
# image, 512-byte aligned, as the harness's pos+len list.
layout() {
    python3 - "$1" <<'PY'
import random, sys
r = random.Random(int(sys.argv[1]))
n = r.choice([3, 6, 8, 12, 20])
size = 64 << 20
share = size // n
out = []
for i in range(n):
    length = int(2 ** r.uniform(12, 20.5)) // 512 * 512
    pos = (i * share + r.randrange(0, share - length - 1)) // 512 * 512
    out.append(f"{pos}+{length}:e")
print(",".join(out))
PY
}

# counts RANGES LOG: failing reads before 90 %, 99 % and all of the good bytes, then in all
counts() {
    python3 - "$1" "$2" "$img" <<'PY'
import os, sys
ranges, log, img = sys.argv[1:]
size = os.path.getsize(img)
unread = bytearray(b"\1") * size  # 1: a good byte not yet delivered
for r in ranges.split(","):
    pos, rest = r.split("+")
    pos, length = int(pos), int(rest.split(":")[0])
    unread[pos:pos + length] = bytes(length)
good_total = unread.count(1)
got = failing = 0
marks = {}
for line in open(log):
    _, pos, _, result = map(int, line.split())
    if result < 0:
        failing += 1
        continue
    end = min(pos + result, size)
    got += unread[pos:end].count(1)
    unread[pos:end] = bytes(end - pos)
    for frac in (0.90, 0.99, 1.0):
        if frac not in marks and got >= frac * good_total:
            marks[frac] = failing
show = lambda f: str(marks[f]) if f in marks else "-"
print(f"{show(0.90):>4} {show(0.99):>4} {show(1.0):>4} {failing:>6}")
PY
}

# run NAME RANGES command...: the command under the harness, its reads logged to NAME.log
run() {
    local name=$1 ranges=$2
    shift 2
    rm -f "$work/$name".*
    VELMORA_FAULT_FILE=$img VELMORA_FAULT_RANGES=$ranges VELMORA_FAULT_LOG=$work/$name.log \
        LD_PRELOAD=$harness "$@" >/dev/null 2>&1 || true
}

echo "Failing reads before 90 % / 99 % / all of the good bytes, then in all, on $layouts layouts:"
printf '%-14s %-22s %s\n' "layout ranges" "   GNU ddrescue" "   velmora-cli --rescue"
fewer=0
for ((k = 1; k <= layouts; k++)); do
    ranges=$(layout "$k")
    run ddrescue "$ranges" "$ddrescue" -f "$img" "$work/ddrescue.img" "$work/ddrescue.map"
    run velmora "$ranges" "$cli" --rescue --block-size 256 --sub-block 512 "$img" "$work/velmora.img"
    d=$(counts "$ranges" "$work/ddrescue.log")
    v=$(counts "$ranges" "$work/velmora.log")
    printf '%6s %7s %-22s %s\n' "$k" "$(tr ',' '\n' <<<"$ranges" | wc -l)" "$d" "$v"
    read -r _ d99 _ <<<"$d"
    read -r _ v99 _ <<<"$v"
    if [ "$v99" != - ] && { [ "$d99" = - ] || [ "$v99" -le "$d99" ]; }; then fewer=$((fewer + 1)); fi
    rm -f "$work"/*.img "$work"/*.map "$work"/*.log
done
echo "velmora-cli reached 99 % after no more failing reads than ddrescue on $fewer of $layouts layouts"

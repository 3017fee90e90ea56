#!/usr/bin/env bash
# Counts the failing reads velmora-cli --rescue and GNU ddrescue make before 90 %, 99 % and all of
# the good bytes have come off a 64 MiB image, and in all, on the kinds of layout damaged media
# show, each drawn at random with a few seeds.
#
#   bench/rescue_layouts.sh [BUILD_DIR]        (default: build/, configured Release when it is new)
#
# On a failing medium the failing reads are what costs time (seconds each on a real drive), so
# their counts compare the two programs' ways of reading without timing anything: the fault
# harness runs with no delay, and each run's order of reads is the same every time. Both get the
# same retry count. The last column says whether velmora-cli's target holds every byte it can
# (each good byte that a sector read can deliver) and the fill byte elsewhere.
# Environment: SEEDS (layouts of each kind, drawn with seeds 1..SEEDS, default 3), KINDS (which
# kinds, default all: spread close offgrid sectors weak4k scratch edges retried unaligned),
# WORK_DIR (scratch folder, default /tmp), DDRESCUE (default ddrescue).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
seeds=${SEEDS:-3}
kinds=${KINDS:-"close offgrid sectors weak4k scratch edges retried unaligned spread"}
WORK_NAME=velmora-layouts
# shellcheck source=bench/rescue_setup.sh
. "$ROOT/bench/rescue_setup.sh"
ranges=$work/ranges

# layout KIND SEED: writes the harness's "pos+len:kind" list of the layout to $ranges.
layout() {
    python3 - "$1" "$2" "$ranges" <<'PY'
import random, sys
kind, seed, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
r = random.Random(f"{kind}-{seed}")
size, KiB, MiB = 64 << 20, 1024, 1 << 20
areas = []  # (pos, len, harness kind)

def free(pos, length):
    return pos >= 0 and pos + length <= size and all(
        pos + length + 512 <= p or p + l + 512 <= pos for p, l, _ in areas)

def place(length, align, kind="e", tries=1000):
    for _ in range(tries):
        pos = r.randrange(0, size - length) // align * align
        if free(pos, length):
            areas.append((pos, length, kind))
            return pos
    return None

if kind in ("close", "offgrid"):
    # a dozen bad areas of 4 KiB to 4 MiB, four of them a few KiB to 256 KiB after another
    align = 4 * KiB if kind == "close" else 1
    lengths = [int(2 ** r.uniform(12, 22)) // align * align for _ in range(12)]
    for length in lengths[:8]:
        place(length, align)
    for length in lengths[8:]:
        for _ in range(1000):
            p, l, _k = r.choice(areas)
            pos = (p + l + int(2 ** r.uniform(12, 18))) // align * align
            if free(pos, length):
                areas.append((pos, length, "e"))
                break
elif kind == "sectors":  # 400 isolated weak 512-byte sectors
    for _ in range(400):
        place(512, 512)
elif kind == "weak4k":  # 250 weak 4 KiB sectors
    for _ in range(250):
        place(4 * KiB, 4 * KiB)
elif kind == "scratch":  # a head scratch: 41 short bad runs along the disc
    step, start = size // 44, r.randrange(0, size // 44)
    for i in range(41):
        pos = (start + i * step + r.randrange(-step // 8, step // 8)) // 512 * 512
        length = r.randint(1, 24) * 512
        if free(pos, length):
            areas.append((pos, length, "e"))
elif kind == "edges":  # bad areas at the very start and the very end
    first, last = (int(2 ** r.uniform(16, 21)) // 512 * 512 for _ in range(2))
    areas += [(0, first, "e"), (size - last, last, "e")]
elif kind == "retried":  # sectors that read on the 2nd or 3rd try, among a few bad areas
    for _ in range(30):
        place(512, 512, f"t{r.randint(1, 2)}")
    for _ in range(3):
        place(int(2 ** r.uniform(12, 17)) // 512 * 512, 512)
elif kind == "unaligned":  # ten bad areas not on the sector grid
    for _ in range(10):
        place(int(2 ** r.uniform(10, 19)), 1)
elif kind == "spread":  # 3 to 20 bad areas of 4 KiB to 1.4 MiB, one in each equal share
    n = r.choice([3, 6, 8, 12, 20])
    share = size // n
    for i in range(n):
        length = int(2 ** r.uniform(12, 20.5)) // 512 * 512
        areas.append(((i * share + r.randrange(0, share - length - 1)) // 512 * 512, length, "e"))
areas.sort()
open(out, "w").write("\n".join(f"{p}+{l}:{k}" for p, l, k in areas) + "\n")
PY
}

# counts LOG [TARGET]: failing reads before 90 %, 99 % and all of the good bytes, in all, and
# whether the target is exact. A good byte is one a read on the 512-byte grid can deliver: the
# sector that holds the end of a bad area fails, since its reads start inside the area.
counts() {
    python3 - "$ranges" "$1" "$img" "${2:-}" <<'PY'
import os, sys
ranges, log, img, target = sys.argv[1:]
size = os.path.getsize(img)
good = bytearray(b"\1") * size  # 1: a good byte not yet delivered
for line in open(ranges):
    pos, rest = line.strip().split("+")
    length, kind = rest.split(":")
    pos, length = int(pos), int(length)
    if kind.startswith("t"):
        continue  # a weak sector reads in the end
    end = min(size, (pos + length + 511) // 512 * 512)
    good[pos:end] = bytes(end - pos)
good_total = good.count(1)
exact = False
if target and os.path.exists(target):
    src, t = open(img, "rb").read(), open(target, "rb").read()
    exact = len(t) == size
    at = 0  # over runs of good and of lost bytes
    while at < size and exact:
        flag = good[at]
        end = good.find(b"\0" if flag else b"\1", at)
        end = size if end < 0 else end
        exact = t[at:end] == (src[at:end] if flag else bytes(end - at))
        at = end
got = failing = 0
marks = {}
unread = good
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
show = lambda f: f"{marks[f]:,}" if f in marks else "-"
print(" / ".join(show(f) for f in (0.90, 0.99, 1.0)) + f", {failing:,}" + (
    "" if not target else ("  exact" if exact else "  NOT EXACT")))
PY
}

# run NAME command...: the command under the harness, its reads logged to NAME.log
run() {
    local name=$1
    shift
    rm -f "$work/$name".*
    VELMORA_FAULT_FILE=$img VELMORA_FAULT_RANGES_FILE=$ranges VELMORA_FAULT_LOG=$work/$name.log \
        LD_PRELOAD=$harness "$@" >/dev/null 2>&1 || true
}

echo "Failing reads before 90 % / 99 % / all of the good bytes, then in all ($seeds seeds a kind):"
printf '%-10s %4s %6s  %-28s %s\n' kind seed areas "GNU ddrescue" "velmora-cli --rescue"
total=0 ahead=0
for kind in $kinds; do
    retries=0
    [ "$kind" = retried ] && retries=2
    for ((k = 1; k <= seeds; k++)); do
        layout "$kind" "$k"
        run ddrescue "$ddrescue" -f -r"$retries" "$img" "$work/ddrescue.img" "$work/ddrescue.map"
        run velmora "$cli" --rescue --block-size 256 --sub-block 512 --retries "$retries" \
            "$img" "$work/velmora.img"
        d=$(counts "$work/ddrescue.log")
        v=$(counts "$work/velmora.log" "$work/velmora.img")
        printf '%-10s %4s %6s  %-28s %s\n' "$kind" "$k" "$(wc -l <"$ranges")" "$d" "$v"
        # ahead: before 99 %, before 100 % and in all no more than ddrescue, and exact
        if python3 - "$d" "$v" <<'PY'
import sys
def nums(s):
    marks, rest = s.split(", ")
    vals = [None if x == "-" else int(x.replace(",", "")) for x in marks.split(" / ")]
    return vals[1], vals[2], int(rest.split()[0].replace(",", ""))
d, v = nums(sys.argv[1]), nums(sys.argv[2])
ok = all(vv is not None and (dd is None or vv <= dd) for dd, vv in zip(d, v)) and sys.argv[2].endswith(" exact")
sys.exit(0 if ok else 1)
PY
        then ahead=$((ahead + 1)); fi
        total=$((total + 1))
        rm -f "$work"/*.img "$work"/*.map "$work"/*.log
    done
done
echo "velmora-cli: no more failing reads than ddrescue before 99 %, before 100 % and in all, and an exact target, on $ahead of $total layouts"

#!/usr/bin/env bash
# Times velmora-cli --rescue against GNU ddrescue on the same damaged image, in one run, and a
# healthy copy with --rescue against the same copy without it.
#
#   bench/rescue.sh [BUILD_DIR]        (default: build/, configured Release when it is new)
#
# The damage is made by the test suite's fault harness, preloaded into both programs: 8 bad
# ranges from 4 KiB to 1 MiB in a 64 MiB image, every failing read taking FAIL_DELAY_US
# (default 5000). The harness logs every read of the image, so the times at which 90 %, 99 % and
# 100 % of the good bytes had come off the image, and the failing reads, are counted the same way
# for both programs.
# Environment: WORK_DIR (scratch folder, default /tmp), ROUNDS (rescues by each program,
# alternating; the median of each figure is shown, default 3; 0 skips that part), RUNS (healthy copies of each
# kind, best kept, default 5), HEALTHY_MIB (default 1024; 0 skips that part), DDRESCUE (default ddrescue).
# Targets: time to 99 % <= ddrescue's, whole time <= 1.05 x ddrescue's, failing reads <=
# ddrescue's, the same good bytes; the healthy copy with --rescue within 1.05 x without it.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
fail_delay=${FAIL_DELAY_US:-5000}
runs=${RUNS:-5}
rounds=${ROUNDS:-3}
healthy_mib=${HEALTHY_MIB:-1024}
WORK_NAME=velmora-rescue
# shellcheck source=bench/rescue_setup.sh
. "$ROOT/bench/rescue_setup.sh"
ranges=$bench_ranges

now_us() { date +%s%6N; }

# run NAME command...: the command under the harness; prints its start and end in microseconds.
run() {
    local name=$1 t0 t1
    shift
    rm -f "$work/$name".*
    t0=$(now_us)
    VELMORA_FAULT_FILE=$img VELMORA_FAULT_RANGES=$ranges VELMORA_FAULT_FAIL_DELAY_US=$fail_delay \
        VELMORA_FAULT_LOG=$work/$name.log LD_PRELOAD=$harness "$@" >"$work/$name.out" 2>&1 || true
    t1=$(now_us)
    echo "$t0 $t1" >"$work/$name.times"
}

if [ ! -x /usr/bin/time ]; then
    apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=300 time >/dev/null
fi

if [ "$rounds" -gt 0 ]; then
echo "Rescuing a 64 MiB image with 8 bad ranges (2.3 MB), ${fail_delay} us per failing read," \
    "$rounds rounds ..."
for ((i = 1; i <= rounds; i++)); do
    rm -f "$work"/*.img "$work"/*.map
    run "ddrescue.$i" "$ddrescue" -f "$img" "$work/ddrescue.$i.img" "$work/ddrescue.map"
    run "velmora.$i" "$cli" --rescue --block-size 256 --sub-block 512 "$img" "$work/velmora.$i.img"
    # Only the last round's targets are kept, for the check of their good bytes.
    [ "$i" -lt "$rounds" ] && rm -f "$work/ddrescue.$i.img" "$work/velmora.$i.img"
done

python3 - "$work" "$img" "$ranges" "$rounds" <<'PY'
import os, statistics, sys
work, img, ranges, rounds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
bad = []
for r in ranges.split(","):
    pos, rest = r.split("+")
    bad.append((int(pos), int(pos) + int(rest.split(":")[0])))
src = open(img, "rb").read()
size = len(src)
good_total = size - sum(e - b for b, e in bad)

def good_in(b, e):  # good bytes of [b, e)
    n = e - b
    for bb, be in bad:
        n -= max(0, min(e, be) - max(b, bb))
    return n

def figures_of(name):
    t0, t1 = map(int, open(f"{work}/{name}.times").read().split())
    reads = [tuple(map(int, l.split())) for l in open(f"{work}/{name}.log")]
    covered = []  # merged [b, e) delivered so far
    got, marks, failing = 0, {}, 0
    for t, pos, count, result in reads:
        if result < 0:
            failing += 1
            continue
        b, e = pos, min(pos + result, size)
        if b >= e:
            continue
        # add [b, e) to the union, counting only new good bytes
        new = []
        for cb, ce in covered:
            if ce < b or cb > e:
                new.append((cb, ce))
            else:
                got -= good_in(cb, ce)
                b, e = min(b, cb), max(e, ce)
        new.append((b, e))
        got += good_in(b, e)
        covered = sorted(new)
        for frac in (0.90, 0.99, 1.0):
            if frac not in marks and got >= frac * good_total:
                marks[frac] = (t - t0) / 1e6
    same = None
    if os.path.exists(f"{work}/{name}.img"):
        target = open(f"{work}/{name}.img", "rb").read()
        same = len(target) == size
        at = 0
        for b, e in bad + [(size, size)]:
            same = same and target[at:b] == src[at:b]
            at = e
    return marks, (t1 - t0) / 1e6, failing, same

figures = {}
for tool in ("ddrescue", "velmora"):
    runs = [figures_of(f"{tool}.{i}") for i in range(1, rounds + 1)]
    med = lambda xs: statistics.median(xs) if None not in xs else None
    marks = {f: med([r[0].get(f) for r in runs]) for f in (0.90, 0.99, 1.0)}
    figures[tool] = (marks, med([r[1] for r in runs]), med([r[2] for r in runs]), runs[-1][3])

def show(v):
    return f"{v:8.3f} s" if v is not None else "   never  "
print(f"median of {rounds} rounds   {'ddrescue':>12}{'velmora-cli':>14}")
for frac, label in ((0.90, "90 % of good bytes after"), (0.99, "99 % of good bytes after"),
                    (1.0, "all good bytes after")):
    print(f"{label:26}{show(figures['ddrescue'][0].get(frac)):>12}{show(figures['velmora'][0].get(frac)):>14}")
print(f"{'whole run':26}{show(figures['ddrescue'][1]):>12}{show(figures['velmora'][1]):>14}")
print(f"{'failing reads':26}{figures['ddrescue'][2]:>12}{figures['velmora'][2]:>14}")
print(f"{'every good byte in target':26}{str(figures['ddrescue'][3]):>12}{str(figures['velmora'][3]):>14}")
d, v = figures["ddrescue"], figures["velmora"]
ok = lambda c: "ok" if c else "MISSED"
print("targets: 99 % " + ok(v[0].get(0.99, 1e9) <= d[0].get(0.99, 0)) +
      ", whole " + ok(v[1] <= 1.05 * d[1]) + f" ({v[1] / d[1]:.3f} x)" +
      ", failing reads " + ok(v[2] <= d[2]) + ", good bytes " + ok(v[3] and d[3]))
PY
fi

[ "$healthy_mib" -gt 0 ] || exit 0
src=$work/healthy.bin
dst=$work/healthy.out
rm -f "$img" "$work"/*.img "$work"/*.log
echo
echo "Healthy copy of ${healthy_mib} MiB, page cache warm, best of $runs ..."
head -c "${healthy_mib}M" /dev/urandom >"$src"
cat "$src" >/dev/null
# time_once command...: "wall cpu" seconds of one copy (cpu = user + system), the disk synced
# first so that no run pays for another's write-back.
time_once() {
    rm -f "$dst" "$dst.map"
    sync
    /usr/bin/time -o "$work/time" -f "%e %U %S" "$@" >/dev/null 2>&1
    cmp -s "$src" "$dst" || { echo "target differs from source: $*" >&2; exit 1; }
    awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' "$work/time"
}
declare -A wall cpu
measure() {  # name command...: keeps the best wall and cpu time of the name
    local name=$1 w c
    shift
    read -r w c < <(time_once "$@")
    if [ -z "${wall[$name]:-}" ] || awk -v a="$w" -v b="${wall[$name]}" 'BEGIN { exit !(a < b) }'; then
        wall[$name]=$w
    fi
    if [ -z "${cpu[$name]:-}" ] || awk -v a="$c" -v b="${cpu[$name]}" 'BEGIN { exit !(a < b) }'; then
        cpu[$name]=$c
    fi
}
# --rescue flushes the target before its map calls it read, so it is also set against the plain
# copy followed by the same fdatasync.
for ((i = 1; i <= runs; i++)); do
    measure plain "$cli" "$src" "$dst"
    measure synced sh -c '"$1" "$2" "$3" && sync --data "$3"' sh "$cli" "$src" "$dst"
    measure rescue "$cli" --rescue "$src" "$dst"
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
printf '  %-32s wall %6.3f s   cpu %6.3f s\n' "velmora-cli" "${wall[plain]}" "${cpu[plain]}"
printf '  %-32s wall %6.3f s   cpu %6.3f s\n' "velmora-cli, then fdatasync" "${wall[synced]}" "${cpu[synced]}"
printf '  %-32s wall %6.3f s   cpu %6.3f s\n' "velmora-cli --rescue" "${wall[rescue]}" "${cpu[rescue]}"
printf '  --rescue / plain: wall %s, cpu %s;  --rescue / plain with fdatasync: wall %s, cpu %s (target 1.05)\n' \
    "$(ratio "${wall[rescue]}" "${wall[plain]}")" "$(ratio "${cpu[rescue]}" "${cpu[plain]}")" \
    "$(ratio "${wall[rescue]}" "${wall[synced]}")" "$(ratio "${cpu[rescue]}" "${cpu[synced]}")"

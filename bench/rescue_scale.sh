#!/usr/bin/env bash
# Times velmora-cli --rescue against GNU ddrescue on a source with many isolated bad sectors, as a
# dying hard disk has, to show how the cost grows with the number of bad areas.
#
#   bench/rescue_scale.sh [BUILD_DIR]        (default: build/, configured Release when it is new)
#
# The source is a sparse file of SIZE_GIB (default 4) GiB; the test suite's fault harness,
# preloaded into both programs, makes N 512-byte sectors at random positions (drawn with a fixed
# seed) fail without delay. For each N in COUNTS (default "200 2000 20000 200000") it prints the
# wall and CPU time and the peak memory of each program, and the failing reads each made.
# Both write their target in WORK_DIR (default /tmp; /dev/shm keeps the disk out of the figures),
# or, with SINK=1 (needs root and FUSE; for a source larger than any disk here, SIZE_GIB=64),
# in a file system built from bench/SinkFs.cpp that drops what is written; the maps stay in
# WORK_DIR. Targets: at 20,000 bad sectors velmora-cli's CPU time no more than ddrescue's; at
# 200,000 its wall time no more than 1.2 x ddrescue's and its peak memory no more than 1.5 x
# ddrescue's; at 2,000,000 (SIZE_GIB=64) it finishes.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
counts=${COUNTS:-"200 2000 20000 200000"}
size_gib=${SIZE_GIB:-4}
WORK_NAME=velmora-scale
# shellcheck source=bench/rescue_setup.sh
. "$ROOT/bench/rescue_setup.sh"
rm -f "$img"
src=$work/source.bin
truncate -s "${size_gib}G" "$src"
ranges=$work/ranges

targets=$work
if [ "${SINK:-0}" = 1 ]; then
    # shellcheck disable=SC2046
    c++ -O2 -std=c++20 "$ROOT/bench/SinkFs.cpp" $(pkg-config --cflags --libs fuse3) -o "$work/sinkfs"
    mkdir "$work/sink"
    "$work/sinkfs" "$work/sink" 2>/dev/null &
    for _ in $(seq 50); do mountpoint -q "$work/sink" && break; sleep 0.1; done
    mountpoint -q "$work/sink" || { echo "the sink file system did not mount" >&2; exit 1; }
    trap 'fusermount3 -u "$work/sink"; rm -rf "$work"' EXIT
    targets=$work/sink
fi

if [ ! -x /usr/bin/time ]; then
    apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=300 time >/dev/null
fi

# measure NAME command...: runs the command under the harness; prints "wall cpu peak_MiB failing"
measure() {
    local name=$1
    shift
    rm -f "$work/$name".*
    VELMORA_FAULT_FILE=$src VELMORA_FAULT_RANGES_FILE=$ranges VELMORA_FAULT_LOG=$work/$name.log \
        LD_PRELOAD=$harness /usr/bin/time -o "$work/$name.time" -f "%e %U %S %M" "$@" \
        >/dev/null 2>&1 || true
    local failing
    failing=$(awk '$4 < 0 { n++ } END { print n + 0 }' "$work/$name.log")
    tail -n 1 "$work/$name.time" | awk -v f="$failing" '{ printf "%.2f %.2f %.1f %d\n", $1, $2 + $3, $4 / 1024, f }'
    rm -f "$work/$name".*
}

echo "A ${size_gib} GiB sparse source with isolated bad 512-byte sectors, no delay:"
printf '%12s  %-34s %-34s %s\n' "bad sectors" "velmora-cli wall / CPU / peak" "ddrescue wall / CPU / peak" \
    "failing reads velmora / ddrescue"
for n in $counts; do
    python3 - "$n" "$size_gib" "$ranges" <<'PY'
import random, sys
n, size, out = int(sys.argv[1]), int(sys.argv[2]) << 30, sys.argv[3]
r = random.Random(2026)
sectors = sorted(r.sample(range(size // 512), n))
open(out, "w").write("\n".join(f"{s * 512}+512:e" for s in sectors) + "\n")
PY
    read -r vw vc vm vf < <(measure velmora "$cli" --rescue --block-size 256 --sub-block 512 "$src" \
        "$targets/velmora.img" --map "$work/velmora.img.map")
    rm -f "$targets/velmora.img" "$work/velmora.img.map"
    read -r dw dc dm df < <(measure ddrescue "$ddrescue" -f "$src" "$targets/ddrescue.img" "$work/ddrescue.map")
    rm -f "$targets/ddrescue.img" "$work/ddrescue.map"
    printf '%12s  %-34s %-34s %s / %s, peak %s x\n' "$n" "$vw s / $vc s / $vm MiB" "$dw s / $dc s / $dm MiB" \
        "$vf" "$df" "$(awk -v v="$vm" -v d="$dm" 'BEGIN { printf "%.2f", v / d }')"
done

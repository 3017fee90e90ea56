#!/usr/bin/env bash
# Where the head goes: a tree rescue (velmora-cli -r --rescue) against the way a user rescues a
# tree today, a shell loop over `find` (directory order) of single-file velmora-cli --rescue runs,
# on the damaged-device rig (tests/device/rig.sh, rig_tree: an ext4 tree of 200 files in 52
# folders, with bad areas in the data of five files, one sector of a directory block and one of
# the inode table, DELAY_US per failing device read).
#
#   bench/tree_rescue_order.sh [BUILD_DIR]        (default: build/; root, FUSE and loop devices)
#
# Each run gets a fresh mount with nothing cached, the same options (sub-blocks of 512 bytes, the
# device's sector), and the rig's device read log, each line stamped as it is written (a follower
# that polls the log every millisecond). From the log: device reads and failing reads; backward
# seeks, reads that start before the end of the read before them, and of those the ones that go
# back more than 1 MiB (a sector-by-sector trim of a bad area's edge goes back 512 bytes a read;
# a jump back across the medium is what costs a disc or a disk its seek); the time until 99 % and
# until all of the bytes the run reads from the device without error had been read once
# ("good bytes", the union of its good reads, printed too so that the two runs can be seen to
# read the same), and the whole run's time.
# Beside them, WAYS has a plain tree copy (velmora-cli -r, no rescue) by default too.
# Environment: WAYS (default "tree_rescue loop_rescue plain_copy"), SEEDS (trees, default "1 2 3"), DELAY_US (default 20000), RA (the device's
# read-ahead in bytes, default 4096, as the device tests have it), KEEP=FOLDER keeps each run's
# output and stamped read log there.
# Run by hand, never from the test suite.
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
seeds=${SEEDS:-1 2 3}
delay=${DELAY_US:-20000}
ra=${RA:-4096}
ways=${WAYS:-tree_rescue loop_rescue plain_copy}
cmake --build "$BUILD" --target velmora-cli velmora_badfs -j"$(nproc)" >/dev/null
cli=$BUILD/cli/velmora-cli
RIG_BADFS=$BUILD/tests/device/velmora_badfs
# shellcheck source=tests/device/rig.sh
source "$ROOT/tests/device/rig.sh"
if why=$(rig_unavailable); then
    echo "the rig cannot run here: $why" >&2
    exit 77
fi
rig_init

# Copies every line the log gets, as it gets it, with the time it was seen in front.
follow() {  # log out stop
    python3 - "$@" <<'PY'
import os, sys, time
log, out, stop = sys.argv[1:]
with open(log, "rb") as f, open(out, "w") as o:
    rest = b""
    while True:
        done = os.path.exists(stop)
        chunk = f.read()
        if chunk:
            now = time.time()
            lines = (rest + chunk).split(b"\n")
            rest = lines.pop()
            for line in lines:
                o.write(f"{now:.6f} {line.decode()}\n")
        elif done:
            break
        else:
            time.sleep(0.001)
PY
}

# reads: the figures of a stamped log, the run having started at T0.
figures() {  # stamped-log t0 t_end
    python3 - "$@" <<'PY'
import sys
log, t0, t_end = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
reads = fails = back = far = 0
prev_end = None
good = []  # (pos, end, stamp) of good reads
for line in open(log):
    stamp, pos, size, result = line.split()
    stamp, pos, size = float(stamp), int(pos), int(size)
    reads += 1
    if prev_end is not None and pos < prev_end:
        back += 1
        far += prev_end - pos > 1 << 20
    prev_end = pos + size
    if result == "fail":
        fails += 1
    else:
        good.append((pos, pos + size, stamp))
# The union of the good reads as it grows: when it held 99 % of its final size, and when all.
covered = []  # sorted disjoint [pos, end)
def add(pos, end):
    global covered
    new, added = [], end - pos
    for p, e in covered:
        if e < pos or p > end:
            new.append((p, e))
        else:
            added -= max(0, min(e, end) - max(p, pos))
            pos, end = min(p, pos), max(e, end)
    new.append((pos, end))
    covered = sorted(new)
    return added
growth, held = [], 0
for pos, end, stamp in good:
    added = add(pos, end)
    if added > 0:
        held += added
        growth.append((held, stamp))
union = held
t99 = next((t for h, t in growth if h >= 0.99 * union), t0)
last = growth[-1][1] if growth else t0
print(f"{reads} {fails} {back} {far} {union} {t99 - t0:.2f} {last - t0:.2f} {t_end - t0:.2f}")
PY
}

run_stamped() {  # name command...
    local name=$1 t0 t1
    shift
    rm -f "$RIG_TMP/stop"
    follow "$RIG_LOG" "$RIG_TMP/$name.stamped" "$RIG_TMP/stop" &
    local follower=$!
    sleep 0.2
    t0=$EPOCHREALTIME
    "$@" >"$RIG_TMP/$name.out" 2>&1
    t1=$EPOCHREALTIME
    sleep 0.05
    touch "$RIG_TMP/stop"
    wait "$follower"
    [ -n "${KEEP:-}" ] && mkdir -p "$KEEP" && cp "$RIG_TMP/$name".* "$KEEP/"
    figures "$RIG_TMP/$name.stamped" "$t0" "$t1"
}

plain_copy() {  # out
    "$cli" -r --sub-block 512 "$RIG_SRC" "$1/"
}
tree_rescue() {  # out
    "$cli" -r --rescue --sub-block 512 "$RIG_SRC" "$1/"
}
# As a user does today: the folders made with mkdir -p, then one rescue per file, in the order
# find lists them (the order of the directory entries).
loop_rescue() {  # out
    local top=$1/STICK rel
    mkdir -p "$top"
    (cd "$RIG_SRC" && find . -mindepth 1 -type d -printf '%P\0') |
        while IFS= read -r -d '' rel; do mkdir -p "$top/$rel"; done
    (cd "$RIG_SRC" && find . -type f -printf '%P\0') |
        while IFS= read -r -d '' rel; do
            "$cli" --rescue --sub-block 512 "$RIG_SRC/$rel" "$top/$rel" </dev/null
        done
}

echo "Tree rescue against a find loop of single-file rescues, on the damaged device:"
echo "512-byte sectors, read-ahead $ra bytes, $((delay / 1000)) ms per failing device read."
printf '%-5s %-14s %6s %6s %6s %9s %10s %7s %9s %8s\n' seed run reads fails back \
    "back>1MiB" "good bytes" "99 %" "all good" total
for seed in $seeds; do
    rm -rf "$RIG_TMP/made" "$RIG_TMP/truth" "$RIG_TMP"/out.*
    rig_tree "$seed" || exit 1
    # Turned each seed, so that neither run always goes first.
    read -ra order <<<"$ways"
    for ((w = 0; w < ${#order[@]}; w++)); do
        way=${order[$(((w + seed) % ${#order[@]}))]}
        rig_up 512 "$ra" "$delay" || exit 1
        rig_tree_truth
        out=$RIG_TMP/out.$seed.$way
        mkdir -p "$out"
        read -r reads fails back far union t99 good total < <(run_stamped "$seed.$way" "${way}" "$out")
        case $way in
            tree_rescue) label="-r --rescue" ;;
            loop_rescue) label="find loop" ;;
            plain_copy) label="-r (no rescue)" ;;
        esac
        printf '%-5s %-14s %6d %6d %6d %9d %10d %6ss %8ss %7ss\n' "$seed" "$label" "$reads" "$fails" \
            "$back" "$far" "$union" "$t99" "$good" "$total"
    done
    rig_down
done

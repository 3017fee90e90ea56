#!/usr/bin/env bash
# Metadata first: how soon a damaged disk's files can be listed, and how soon every used byte is
# rescued, when the rescue reads the file system's structures first and its files' contents
# next, against the rescue in order and GNU ddrescue -d, on the damaged-device rig
# (tests/device/rig.sh): a 2 GiB ext4 image 10 % full (about 400 files in 40 folders), with four
# bad blocks in file data, a bad sector in the inode table and one in a directory block, DELAY_US
# per failing device read. A fourth run rescues with --used-only.
#
#   bench/metadata_first.sh [BUILD_DIR]        (default: build/; root, FUSE and loop devices)
#
# Each run gets a fresh device with nothing cached; its whole time is farm-bench's (one run, no
# warm-up: a rescue is not repeatable on the same target), and the rig's device read log, each
# line stamped as it is written, gives the rest. "tables" is the time until every byte of the
# structures that the run will ever read had been read (the structures as the metadata-first run
# found them, its first 4 MiB with them); "used" the same for the structures and every file's
# contents (as --used-only leaves them tried). For the metadata-first run, --files is also run
# on a copy of its image and map taken when it says that the structures are rescued: the files
# it lists there must be every file the finished image lists.
# The rescue in order is velmora-cli built from the commit whose rescue works over a list of
# areas, with the one range as its only area, before any planner (BASE_REV to choose another,
# BASE_BUILD for where it is built, default BUILD_DIR/bench-base).
# Last, the whole rescue against the rescue in order in PAIRS alternating pairs (default 3).
# Environment: DELAY_US (default 20000), RA (device read-ahead in bytes, default 4096),
# SEED (the tree, default 1), KEEP=FOLDER keeps the logs and listings there.
# Run by hand, never from the test suite.
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
delay=${DELAY_US:-20000}
ra=${RA:-4096}
seed=${SEED:-1}
cmake --build "$BUILD" --target velmora-cli velmora_badfs -j"$(nproc)" >/dev/null || exit 1
cli=$BUILD/cli/velmora-cli
RIG_BADFS=$BUILD/tests/device/velmora_badfs
# shellcheck source=tests/device/rig.sh
source "$ROOT/tests/device/rig.sh"
if why=$(rig_unavailable); then
    echo "the rig cannot run here: $why" >&2
    exit 77
fi
for tool in farm-bench ddrescue dumpe2fs; do
    command -v "$tool" >/dev/null || { echo "no $tool" >&2; exit 77; }
done

base_rev=${BASE_REV:-$(git -C "$ROOT" log --format=%H -1 --grep='^Rescue: passes over a list of areas')}
base_build=${BASE_BUILD:-$BUILD/bench-base}
if [ ! -x "$base_build/cli/velmora-cli" ]; then
    echo "building the rescue in order from ${base_rev:0:12} in $base_build" >&2
    mkdir -p "$base_build/src"
    git -C "$ROOT" archive "$base_rev" | tar -x -C "$base_build/src" || exit 1
    cmake -S "$base_build/src" -B "$base_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
        cmake --build "$base_build" --target velmora-cli -j"$(nproc)" >/dev/null || exit 1
fi
base_cli=$base_build/cli/velmora-cli

rig_init
keep=${KEEP:-}
[ -n "$keep" ] && mkdir -p "$keep"

# The tree: about 10 % of 2 GiB in files of 4 KiB to 2 MiB, log-uniform, in 40 folders.
python3 - "$RIG_TMP/tree" "$seed" <<'PY'
import math, os, random, sys
root, seed = sys.argv[1], int(sys.argv[2])
rng = random.Random(seed)
goal = (2 << 30) // 10
sizes = []
while sum(sizes) < goal:
    sizes.append(int(math.exp(rng.uniform(math.log(4096), math.log(2 << 20)))))
for i, size in enumerate(sizes):
    folder = os.path.join(root, "d%02d" % (i % 40), "s%d" % (i % 3))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%04d.bin" % i), "wb") as f:
        f.write(rng.randbytes(size))
PY
RIG_IMAGE=$RIG_TMP/disk.img
RIG_KIND=device
truncate -s 2G "$RIG_IMAGE"
mkfs.ext4 -q -F -b 4096 -d "$RIG_TMP/tree" "$RIG_IMAGE" >/dev/null || exit 1

# The damage: a block in the middle of four files, a sector of the third block of the first
# inode table (inodes 33-48: files of the tree), a sector of a folder's first block.
mapfile -t files < <(cd "$RIG_TMP/tree" && find . -type f | sort | sed 's/^\.//')
bad=()
for i in 3 100 200 300; do
    blocks=($(debugfs -R "blocks ${files[i % ${#files[@]}]}" "$RIG_IMAGE" 2>/dev/null))
    bad+=("$((blocks[${#blocks[@]} / 2] * 4096))+4096")
done
table=$(dumpe2fs "$RIG_IMAGE" 2>/dev/null | sed -n 's/^ *Inode table at \([0-9]*\)-.*/\1/p' | head -1)
bad+=("$(((table + 2) * 4096 + 1024))+512")
folder=($(debugfs -R "blocks /d07/s1" "$RIG_IMAGE" 2>/dev/null))
bad+=("$((folder[0] * 4096 + 512))+512")
RIG_BAD=$(IFS=,; echo "${bad[*]}")
echo "image: 2 GiB ext4, ${#files[@]} files, $(du -sm "$RIG_TMP/tree" | cut -f1) MiB; bad areas $RIG_BAD; ${delay} us per failing read"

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

# Runs a velmora-cli rescue with its standard error on a terminal (where it says when the
# structures and the files' contents are rescued) and stamps those lines; once it says the
# structures are rescued, lists the files of a copy of its image and map as they stand then.
cat >"$RIG_TMP/watch.py" <<'PY'
import os, pty, subprocess, sys, time
out, image, listing, cli, size = sys.argv[1:6]
command = sys.argv[6:]
master, slave = pty.openpty()
child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=slave)
os.close(slave)
rest = b""
with open(out, "w") as o:
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:
            chunk = b""
        if not chunk:
            break
        now = time.time()
        pieces = (rest + chunk).replace(b"\r", b"\n").split(b"\n")
        rest = pieces.pop()
        for piece in pieces:
            text = piece.decode(errors="replace")
            if "rescued:" not in text and "untried" not in text:
                continue
            o.write(f"{now:.6f} {text}\n")
            o.flush()
            if "structures rescued" in text:
                # The map first: every byte it holds as rescued is on the image by then.
                subprocess.run(["cp", image + ".map", listing + ".img.map"])
                subprocess.run(["cp", "--sparse=always", image, listing + ".img"])
                # The image grows as it is written; its map covers the whole source already,
                # and the bytes past the image's end are untried in it.
                subprocess.run(["truncate", "-s", size, listing + ".img"])
                with open(listing, "w") as l:
                    subprocess.run([cli, "--files", listing + ".img"], stdout=l,
                                   stderr=subprocess.STDOUT)
sys.exit(child.wait())
PY

declare -A wall
run_way() {  # way
    local way=$1 out=$RIG_TMP/out.$1.img
    rm -f "$out" "$out.map"
    rig_up 512 "$ra" "$delay" || exit 1
    rig_drop_caches
    local stop=$RIG_TMP/stop.$way
    follow "$RIG_LOG" "$RIG_TMP/log.$way" "$stop" &
    local follower=$!
    local command=()
    local watch=(python3 "$RIG_TMP/watch.py" "$RIG_TMP/lines.$way" "$out")
    case $way in
        metadata_first) command=("${watch[@]}" "$RIG_TMP/listing.partial" "$cli" 2G "$cli" --rescue) ;;
        in_order) command=("$base_cli" --rescue) ;;
        ddrescue) command=(ddrescue -q -d -b 512) ;;
        used_only) command=("${watch[@]}" "$RIG_TMP/listing.used" "$cli" 2G "$cli" --rescue --used-only) ;;
    esac
    command+=("$RIG_DEV" "$out")
    [ "$way" = ddrescue ] && command+=("$out.map")
    date +%s.%N >"$RIG_TMP/t0.$way"
    farm-bench -n 1 --warmup 0 --timeout 3600 -- "${command[@]}" >"$RIG_TMP/bench.$way" 2>&1
    sleep 0.2
    touch "$stop"
    wait "$follower"
    wall[$way]=$(awk '$1 == "A" && $2 == "wall" {print $5}' "$RIG_TMP/bench.$way")
    rig_down
}

# The whole time of a velmora-cli rescue, without the watcher (which copies and lists while the
# rescue goes on): a run of its own.
whole_only() {  # way command...
    local way=$1 out=$RIG_TMP/whole.img
    shift
    rm -f "$out" "$out.map"
    rig_up 512 "$ra" "$delay" || exit 1
    rig_drop_caches
    farm-bench -n 1 --warmup 0 --timeout 3600 -- "$@" "$RIG_DEV" "$out" >"$RIG_TMP/bench.$way" 2>&1
    wall[$way]=$(awk '$1 == "A" && $2 == "wall" {print $5}' "$RIG_TMP/bench.$way")
    rig_down
}

for way in metadata_first in_order ddrescue used_only; do
    run_way "$way"
done
whole_only metadata_first "$cli" --rescue
whole_only used_only "$cli" --rescue --used-only

# The whole rescue against the rescue in order, in alternating pairs (one run alone says little
# on a shared machine): each run into a fresh target, with the caches dropped first.
rig_up 512 "$ra" "$delay" || exit 1
pair=$RIG_TMP/pair.img
farm-bench -n "${PAIRS:-3}" --warmup 1 --timeout 3600 \
    --vs "sh -c 'rm -f $pair $pair.map; echo 3 >/proc/sys/vm/drop_caches; $base_cli --rescue $RIG_DEV $pair >/dev/null 2>&1'" \
    -- sh -c "rm -f $pair $pair.map; echo 3 >/proc/sys/vm/drop_caches; $cli --rescue $RIG_DEV $pair >/dev/null 2>&1" \
    >"$RIG_TMP/bench.pairs" 2>&1
rig_down
echo "whole rescue, metadata first (A) against in order (B), alternating pairs:"
grep -E '^(A|B|A/B) wall' "$RIG_TMP/bench.pairs"

# The finished image's listing, against the one taken when the structures were rescued.
"$cli" --files "$RIG_TMP/out.metadata_first.img" >"$RIG_TMP/listing.final" 2>&1
python3 - "$RIG_TMP" "${wall[metadata_first]}" "${wall[in_order]}" "${wall[ddrescue]}" "${wall[used_only]}" <<'PY'
import os, re, sys
tmp = sys.argv[1]
walls = dict(zip(["metadata_first", "in_order", "ddrescue", "used_only"], sys.argv[2:]))

def areas(map_path, keep):
    """The areas of a GNU ddrescue map whose status is in keep."""
    out = []
    for line in open(map_path):
        if line.startswith("#"):
            continue
        parts = line.split()
        if len(parts) == 3 and parts[0].startswith("0x") and parts[2] in keep:
            out.append((int(parts[0], 16), int(parts[0], 16) + int(parts[1], 16)))
    return out

tables = areas(os.path.join(tmp, "listing.partial.img.map"), "+-/*")
used = areas(os.path.join(tmp, "out.used_only.img.map"), "+-/*")

def covered_at(wanted, good):
    """The stamp of the last good read of a byte of wanted: by then it had them all."""
    last = 0.0
    for stamp, pos, end in good:
        if any(pos < b and a < end for a, b in wanted):
            last = max(last, stamp)
    return last

for way in ["metadata_first", "in_order", "ddrescue", "used_only"]:
    t0 = float(open(os.path.join(tmp, "t0." + way)).read())
    reads = fails = 0
    good = []
    for line in open(os.path.join(tmp, "log." + way)):
        stamp, pos, size, result = line.split()
        stamp, pos, size = float(stamp) - t0, int(pos), int(size)
        reads += 1
        if result == "fail":
            fails += 1
        else:
            good.append((stamp, pos, pos + size))
    t_tables = covered_at(tables, good)
    t_used = covered_at(used + tables, good)
    said = {}
    lines = os.path.join(tmp, "lines." + way)
    if os.path.exists(lines):
        for line in open(lines):
            stamp, text = line.split(" ", 1)
            if "structures rescued" in text:
                said["tables"] = float(stamp) - t0
            if "contents rescued" in text:
                said["used"] = float(stamp) - t0
    extra = ""
    if said:
        extra = "   (said: tables %.1f s, used %.1f s)" % (said.get("tables", -1), said.get("used", -1))
    print("%-15s tables %7.1f s   used %7.1f s   whole %7s s   device reads %6d   failing %5d%s"
          % (way, t_tables, t_used, walls[way], reads, fails, extra))

def listed(path):
    text = open(path).read()
    m = re.search(r"of (\d+) entries hit", text) or re.search(r"(\d+) entries", text)
    return (int(m.group(1)) if m else -1), text

partial, partial_text = listed(os.path.join(tmp, "listing.partial"))
final, final_text = listed(os.path.join(tmp, "listing.final"))
print("--files when the structures were rescued: %d entries; on the finished image: %d" % (partial, final))
damage = lambda text: sorted(l for l in text.splitlines() if l.startswith("damage:"))
print("  damage said then: %d lines; on the finished image: %d lines; the same: %s"
      % (len(damage(partial_text)), len(damage(final_text)), damage(partial_text) == damage(final_text)))
PY
if [ -n "$keep" ]; then
    cp "$RIG_TMP"/log.* "$RIG_TMP"/lines.* "$RIG_TMP"/listing.partial "$RIG_TMP"/listing.final \
        "$RIG_TMP"/bench.* "$keep"/ 2>/dev/null
fi

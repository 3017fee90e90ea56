#!/usr/bin/env bash
# Times the copy engine and velmora-cli against dd conv=fsync on a warm 1 GiB file, in one run.
#
#   bench/run.sh [BUILD_DIR]        (default: build/, configured Release when it is new)
#
# Environment: WORK_DIR (folder for the 2 GiB of scratch files, default /tmp), RUNS (timed runs
# of each command, default 5; the best is kept), SIZE_MIB (default 1024).
# Wall time is what the targets speak of; CPU time (user + system) is printed beside it because on
# a busy machine it is the steadier figure: both programs make the same read and write calls.
# Targets: the engine and the CLI within 1.05 x dd at 256 KiB blocks and 1.25 x dd at 2 KiB;
# the CLI's peak memory under 16 MiB plus one block.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${RUNS:-5}
size_mib=${SIZE_MIB:-1024}

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target velmora-bench velmora-cli -j"$(nproc)" >/dev/null
bench=$build/bench/velmora-bench
cli=$build/cli/velmora-cli

if [ ! -x /usr/bin/time ]; then
    apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=300 time >/dev/null
fi

work=$(mktemp -d "${WORK_DIR:-/tmp}/velmora-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
src=$work/source.bin
dst=$work/target.bin

echo "Making a ${size_mib} MiB source in $work ..."
head -c "${size_mib}M" /dev/urandom >"$src"
cat "$src" >/dev/null  # warm the page cache

# Runs the command once, its target removed and the disk synced first so that no run pays for
# another's write-back; prints "wall cpu" in seconds (cpu = user + system).
time_once() {
    rm -f "$dst"
    sync
    /usr/bin/time -o "$work/time" -f "%e %U %S" "$@" >/dev/null 2>&1
    cmp -s "$src" "$dst" || { echo "target differs from source: $*" >&2; exit 1; }
    awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' "$work/time"
}

declare -A wall cpu
measure() {  # name command...
    local name=$1 w c
    shift
    read -r w c < <(time_once "$@")
    printf '  %-10s wall %6.3f s   cpu %6.3f s\n' "$name" "$w" "$c"
    if [ -z "${wall[$name]:-}" ] || awk -v a="$w" -v b="${wall[$name]}" 'BEGIN { exit !(a < b) }'; then
        wall[$name]=$w
    fi
    if [ -z "${cpu[$name]:-}" ] || awk -v a="$c" -v b="${cpu[$name]}" 'BEGIN { exit !(a < b) }'; then
        cpu[$name]=$c
    fi
}

echo "Timing $runs runs of each, interleaved ..."
for ((i = 1; i <= runs; i++)); do
    # The copy puts its bytes on the disk before a row is done, so dd must too (conv=fsync);
    # dd without it shows what the flush costs.
    measure dd256 dd if="$src" of="$dst" bs=256K conv=fsync
    measure dd256nf dd if="$src" of="$dst" bs=256K
    measure engine256 "$bench" "$src" "$dst" 256
    measure cli256 "$cli" --block-size 256 "$src" "$dst"
    measure dd2 dd if="$src" of="$dst" bs=2K conv=fsync
    measure engine2 "$bench" "$src" "$dst" 2
    measure cli2 "$cli" --block-size 2 "$src" "$dst"
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
verdict() { awk -v r="$1" -v t="$2" 'BEGIN { print (r <= t ? "ok" : "MISSED") }'; }
report() {  # label name dd-name target
    local rw rc
    rw=$(ratio "${wall[$2]}" "${wall[$3]}")
    rc=$(ratio "${cpu[$2]}" "${cpu[$3]}")
    printf '%-22s wall %6.3f s / dd %6.3f s = %s %-6s  cpu %6.3f s / dd %6.3f s = %s %s\n' \
        "$1" "${wall[$2]}" "${wall[$3]}" "$rw" "$(verdict "$rw" "$4")" \
        "${cpu[$2]}" "${cpu[$3]}" "$rc" "$(verdict "$rc" "$4")"
}

echo
echo "Copy of ${size_mib} MiB, page cache warm, best of $runs (targets: 1.05 at 256 KiB, 1.25 at 2 KiB):"
report "engine, 256 KiB blocks" engine256 dd256 1.05
report "cli,    256 KiB blocks" cli256 dd256 1.05
report "engine,   2 KiB blocks" engine2 dd2 1.25
report "cli,      2 KiB blocks" cli2 dd2 1.25
printf 'The flush at the end of a file: dd 256 KiB with conv=fsync %s s, without %s s\n' \
    "${wall[dd256]}" "${wall[dd256nf]}"

echo "Peak memory of velmora-cli (maximum resident set):"
for kib in 2 256 4096; do
    rm -f "$dst"
    kb=$(/usr/bin/time -f %M "$cli" --block-size "$kib" "$src" "$dst" 2>&1 >/dev/null | tail -n 1)
    limit=$((16 * 1024 + kib))
    printf '  %4d KiB blocks: %6d KiB (target < %d KiB) %s\n' "$kib" "$kb" "$limit" \
        "$([ "$kb" -lt "$limit" ] && echo ok || echo MISSED)"
done

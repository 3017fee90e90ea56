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
#
# Then the windows leg: the real windows (velmora-windows-bench: both windows made and wired as the
# program makes them, Start clicked, the summary box closed) on a real X display, against
# velmora-cli on the same file, at 2, 64, 256 and 4096 KiB blocks and in sub-block passes (a region
# whose whole-block reads fail and whose 1-byte or 64-byte sub-blocks read, through the fault
# harness preloaded into both). The display is $DISPLAY when set, else a private Xvfb with openbox.
# The time compared is the copying time each program reports in its summary (size / average speed),
# as an operator sees it; wall times are printed beside it.
# Environment: PAIRS (alternating pairs per case, default 3; the median is kept), WINDOWS=0 skips
# the leg, WINDOWS_ONLY=1 runs it alone, VELMORA_BENCH_BLOCK_MAP=1 keeps a block map window open
# beside the running windows. Target: windows / CLI <= 1.1 in every case.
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
if [ "${WINDOWS:-1}" != 0 ]; then
    cmake --build "$build" --target velmora-windows-bench velmora_fault -j"$(nproc)" >/dev/null
fi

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

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
verdict() { awk -v r="$1" -v t="$2" 'BEGIN { print (r <= t ? "ok" : "MISSED") }'; }

if [ "${WINDOWS_ONLY:-0}" = 0 ]; then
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
fi

[ "${WINDOWS:-1}" != 0 ] || exit 0

# ---- The windows leg ----
winbench=$build/bench/velmora-windows-bench
fault=$build/tests/cli/libvelmora_fault.so
pairs=${PAIRS:-3}

display=${DISPLAY:-}
if [ -z "$display" ]; then
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
    xvfb=$!
    trap 'kill $xvfb ${wm:-} 2>/dev/null; rm -rf "$work"' EXIT
    for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
    display=:$(cat "$work/display")
    if command -v openbox >/dev/null; then
        DISPLAY=$display openbox >/dev/null 2>&1 &
        wm=$!
        sleep 0.5
    fi
fi
echo
echo "The windows on display $display (platform xcb), $pairs alternating pairs per case, median kept."
echo "Times are the copying time each program's summary reports (size / its average speed); wall:"
echo "the CLI's whole process, the windows' Start click to summary box. Target: ratio <= 1.1."

# The fault setting of a case: "" for none, or the ranges of the sub-block region.
fault_env() {  # ranges
    if [ -n "$1" ]; then
        echo "LD_PRELOAD=$fault VELMORA_FAULT_FILE=$src VELMORA_FAULT_RANGES=$1"
    fi
}

# The copying time that a program's summary reports: the file's size over its average speed.
reported() { sed -n 's/.*平均速度：\([0-9.]*\)KB\/s.*/\1/p' | awk -v mib="$size_mib" '{ printf "%.3f", mib * 1024 / $1 }'; }

# Prints "reported_seconds wall_seconds" for the CLI: one run, the target checked.
cli_once() {  # ranges kib [sub]
    local ranges=$1 kib=$2 sub=${3:-} out
    rm -f "$dst"
    sync
    # shellcheck disable=SC2046
    out=$(/usr/bin/time -o "$work/time" -f "%e" env $(fault_env "$ranges") "$cli" --block-size "$kib" \
        ${sub:+--sub-block "$sub"} "$src" "$dst" 2>/dev/null)
    cmp -s "$src" "$dst" || { echo "velmora-cli: target differs from source" >&2; exit 1; }
    echo "$(reported <<<"$out") $(tail -n 1 "$work/time")"
}

# Prints "reported_seconds start_to_summary_seconds peak_kib" for the windows.
windows_once() {  # ranges kib [sub]
    local ranges=$1 kib=$2 sub=${3:-} out
    rm -f "$dst"
    sync
    # shellcheck disable=SC2046
    out=$(/usr/bin/time -o "$work/time" -f "%M" env DISPLAY="$display" QT_QPA_PLATFORM=xcb \
        $(fault_env "$ranges") "$winbench" "$src" "$dst" "$kib" $sub 2>/dev/null)
    cmp -s "$src" "$dst" || { echo "windows: target differs from source" >&2; exit 1; }
    echo "$(reported <<<"$out") $(awk '/^seconds/ { print $2 }' <<<"$out") $(tail -n 1 "$work/time")"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

windows_case() {  # label ranges kib [sub]
    local label=$1 ranges=$2 kib=$3 sub=${4:-} c cw w ww m i peak=0
    : >"$work/cli" && : >"$work/cliwall" && : >"$work/win" && : >"$work/winwall"
    for ((i = 1; i <= pairs; i++)); do
        read -r c cw < <(cli_once "$ranges" "$kib" "$sub")
        read -r w ww m < <(windows_once "$ranges" "$kib" "$sub")
        echo "$c" >>"$work/cli" && echo "$cw" >>"$work/cliwall"
        echo "$w" >>"$work/win" && echo "$ww" >>"$work/winwall"
        [ "$m" -gt "$peak" ] && peak=$m
    done
    c=$(median <"$work/cli") && cw=$(median <"$work/cliwall")
    w=$(median <"$work/win") && ww=$(median <"$work/winwall")
    r=$(ratio "$w" "$c")
    printf '  %-26s cli %7.3f s   windows %7.3f s   ratio %s %-6s (wall: cli %.3f s, windows %.3f s)  windows peak %5.1f MiB\n' \
        "$label" "$c" "$w" "$r" "$(verdict "$r" 1.1)" "$cw" "$ww" "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')"
}

for kib in 2 64 256 4096; do
    windows_case "$kib KiB blocks" "" "$kib"
done
# Sub-block passes over a region in the middle of the file: every 64 KiB block there fails whole
# and is read again in sub-blocks, which all read.
middle=$((size_mib / 2 * 1024 * 1024))
windows_case "1-byte sub-blocks, 1 MiB" "$middle+1048576:w" 64 1
windows_case "64-byte sub-blocks, 64 MiB" "$middle+67108864:w" 64 64

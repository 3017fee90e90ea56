#!/usr/bin/env bash
# The real windows program against velmora-cli on the same warm file: the installed-style
# executable `velmora` is started as a user starts it, the row is added with "添加源文件" and its
# file dialog, the target folder chosen with "选择目标", Start clicked, the summary box read through
# the accessibility bus (bench/summary_text.py) and closed with Return, all through the real
# controls under Xvfb and openbox. The time compared is the copying time each program's own summary
# reports (size / average speed); printed beside it, wall time: the windows' from the Start click
# to the summary box on the screen (showing and hiding the progress window included), the CLI's
# whole process.
#
#   bench/windows_real.sh [BUILD_DIR]        (default: build/)
#
# Environment: SIZE_MIB (default 1024), PAIRS (alternating pairs per block size, default 3; the
# median is kept), SIZES (block sizes in KiB, default "2 64 256 4096"), BUSY=N keeps N other
# CPU-bound processes (yes > /dev/null) running for the whole measurement (BUSY=1: one), WORK_DIR (default /tmp).
# RUN='COMMAND' runs COMMAND (through bash) in the set-up instead of the table, with the functions
# `cli_once KIB` and `windows_once KIB` exported: each makes one copy and prints the time its
# summary reports and its wall time, for timing the two by other means.
# Target: windows / CLI <= 1.1 at every block size. Run by hand, never from the test suite.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
size_mib=${SIZE_MIB:-1024}
pairs=${PAIRS:-3}
sizes=${SIZES:-2 64 256 4096}

# shellcheck source=bench/windows_drive.sh
. "$root/bench/windows_drive.sh"
cmake --build "$build" --target velmora velmora-cli -j"$(nproc)" >/dev/null
cli=$build/cli/velmora-cli

work=$(mktemp -d "${WORK_DIR:-/tmp}/velmora-real.XXXXXX")
busy=
cleanup() {
    [ -n "$busy" ] && kill $busy 2>/dev/null
    kill "$drive_launcher" 2>/dev/null
    pkill -f "$work/bin/velmora" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/bin" "$work/out" "$work/home"
# A copy of the program in a folder of its own keeps its settings file beside it, as a build does.
cp "$build/app/velmora" "$work/bin/velmora"
src=$work/source.bin
dst=$work/out/source.bin
echo "Making a ${size_mib} MiB source in $work ..."
head -c "${size_mib}M" /dev/urandom >"$src"
cat "$src" >/dev/null

# The copying time that a summary reports: the file's size over its average speed.
reported() { sed -n 's/.*平均速度：\([0-9.]*\)KB\/s.*/\1/p' | awk -v mib="$size_mib" '{ printf "%.3f", mib * 1024 / $1 }'; }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }

# A virtual machine may hand memory freed by the guest back to its host (free page reporting, in
# blocks of 2 MiB and more) a few seconds after it is freed; whatever then takes such blocks pays
# the host for every page again. Copies with 4 MiB blocks fill the page cache with folios of that
# size, so a program that starts writing seconds after the old target was removed copied 4 MiB
# blocks several times slower than one that starts at once, whatever the program. Both therefore
# remove the old target and sync just before they start.
cli_once() {  # kib
    rm -f "$dst"
    sync
    local t0 took out
    t0=$(now)
    out=$("$cli" --block-size "$1" "$src" "$dst" 2>/dev/null)
    took=$(since "$t0")
    cmp -s "$src" "$dst" || { echo "velmora-cli: target differs from source" >&2; exit 1; }
    echo "$(reported <<<"$out") $took"
}

windows_once() {  # kib
    printf 'BufferSize=%s\n' "$(position "$1")" >"$work/bin/setting.ini"
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 HOME=$work/home XDG_CONFIG_HOME=$work/home \
        "$work/bin/velmora" >/dev/null 2>&1 &
    local pid=$! main t0 took text
    main=$(window '^Velmora - a Quenthar Product$')
    sleep 0.5
    open_dialog "$main" 92 156 '^打开$'  # 添加源文件
    xdotool type --delay 1 "$src"
    confirm '^打开$'
    sleep 0.5
    open_dialog "$main" 396 156 '^查找目录$'  # 选择目标: every row, as nothing is selected
    xdotool key ctrl+a
    xdotool type --delay 1 "$work/out/"
    confirm '^查找目录$'
    # The old target goes just before Start, as it goes just before the CLI starts (see above).
    rm -f "$dst"
    sync
    # The wall time runs from the click on 开始拷贝 to the moment the window manager takes the
    # summary box on: one xprop that sleeps on the root window's property changes notes the time
    # of each change of its list of windows, so nothing polls while the copy runs.
    xdotool windowactivate --sync "$main" 2>/dev/null || true
    xdotool mousemove --sync --window "$main" 76 400  # 开始拷贝
    sleep 0.2
    local spy=$work/spy fifo=$work/spy.fifo spying noting
    rm -f "$fifo" && mkfifo "$fifo"
    xprop -root -spy _NET_CLIENT_LIST >"$fifo" 2>/dev/null &
    spying=$!
    while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done <"$fifo" >"$spy" &
    noting=$!
    sleep 0.1
    t0=$EPOCHREALTIME
    xdotool click 1
    # One waiting process that looks twice a second: a new xdotool every few milliseconds would
    # take a good share of the CPU that the copy runs on. The time comes from the list above.
    local box
    box=$(xdotool search --sync --onlyvisible --name '^Velmora$' 2>/dev/null | tail -n 1)
    sleep 0.1
    kill "$spying" 2>/dev/null
    wait "$spying" "$noting" 2>/dev/null || true
    took=$(awk -v id="$(printf '0x%x' "$box")" -v t0="$t0" '
        { for (i = 3; i <= NF; i++) { w = $i; sub(/,$/, "", w); if (w == id) { printf "%.3f", $1 - t0; exit } } }' "$spy")
    [ -n "$took" ] || { echo "the summary box was not seen taken on" >&2; exit 1; }
    text=$(/usr/bin/python3 "$root/bench/summary_text.py" 30) || { echo "no summary read" >&2; exit 1; }
    confirm '^Velmora$'
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null || true
    cmp -s "$src" "$dst" || { echo "windows: target differs from source" >&2; exit 1; }
    echo "$(reported <<<"$text") $took"
}

if [ -n "${RUN:-}" ]; then
    export work src dst cli size_mib root
    export -f cli_once windows_once reported now since click window open_dialog confirm position
    for ((b = 0; b < ${BUSY:-0}; b++)); do yes >/dev/null & busy+=" $!"; done
    bash -c "$RUN"
    exit
fi

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Prints the median of a column of numbers and, in brackets, its smallest and largest.
spread() { sort -n | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.3f (%.3f-%.3f)", m, v[1], v[NR] }'; }

if [ "${BUSY:-0}" -gt 0 ]; then
    for ((b = 0; b < BUSY; b++)); do yes >/dev/null & busy+=" $!"; done
    echo "$BUSY other CPU-bound process(es) (yes > /dev/null) run throughout."
else
    echo "Quiet machine (no other load started by this script)."
fi
echo "Copy of ${size_mib} MiB, page cache warm, $pairs alternating pairs per block size (CLI first),"
echo "median (min-max); wall: the CLI's whole process, the windows' click on Start to the summary box;"
echo "summary: the copying time each program's summary reports (size / average speed)."
for kib in $sizes; do
    : >"$work/c" && : >"$work/w"
    for ((i = 1; i <= pairs; i++)); do
        cli_once "$kib" >>"$work/c"
        windows_once "$kib" >>"$work/w"
    done
    paste -d' ' "$work/c" "$work/w" >"$work/p"
    echo "  $kib KiB blocks, $pairs pairs:"
    echo "    wall     cli $(cut -d' ' -f2 "$work/c" | spread) s  windows $(cut -d' ' -f2 "$work/w" | spread) s" \
        " windows/cli $(awk '{ printf "%.3f\n", $4 / $2 }' "$work/p" | spread)"
    echo "    summary  cli $(cut -d' ' -f1 "$work/c" | spread) s  windows $(cut -d' ' -f1 "$work/w" | spread) s" \
        " windows/cli $(awk '{ printf "%.3f\n", $3 / $1 }' "$work/p" | spread)"
    echo "    pairs (windows/cli, wall): $(awk '{ printf "%.2f ", $4 / $2 }' "$work/p")"
done

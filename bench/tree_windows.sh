#!/usr/bin/env bash
# The real windows program copying a whole folder tree, against velmora-cli -r and cp -a on the
# same tree, driven as a user drives it under a private Xvfb with openbox (bench/windows_drive.sh):
# the folder added with the task list's "添加文件夹…" (its path typed into the dialog), the target
# folder set with "修改目标路径", 开始拷贝 clicked; the tree is copied into the target folder under
# the source folder's name.
#
#   bench/tree_windows.sh [BUILD_DIR]        (default: build/)
#
# The tree is bench/tree.sh's small one (SMALL_FILES files of 4-64 KiB, default 100000, made by
# bench/tree_gen.py in WORK_DIR, default /var/tmp/velmora-trees, when missing).
# Parts (PARTS, default "answers time"):
#   answers  one windows copy while the window's answer time is taken every 200 ms (bench/
#            windows_atspi.py answers: a call that the program's GUI thread answers, through the
#            accessibility bus) from the click on 开始拷贝 (the listing of the tree and its copy)
#            to the summary box; prints the calls, their median and the longest
#   time     PAIRS rounds (default 3) of the windows (click on 开始拷贝 to the summary box on the
#            screen, seen by the window manager's client list), velmora-cli -r and cp -a (whole
#            process), the order turned each round, page cache warm; medians and min-max, and the
#            ratios round by round
# The first windows copy is compared with the source tree (files, bytes, links, modes, times).
# Run by hand, never from the test suite.
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
parts=${PARTS:-answers time}
pairs=${PAIRS:-3}
trees=${WORK_DIR:-/var/tmp/velmora-trees}
files=${SMALL_FILES:-100000}
# shellcheck source=bench/windows_drive.sh
. "$ROOT/bench/windows_drive.sh"
cmake --build "$BUILD" --target velmora velmora-cli -j"$(nproc)" >/dev/null
cli=$BUILD/cli/velmora-cli
atspi=$ROOT/bench/windows_atspi.py

src=$trees/small-$files
if [ ! -f "$src.made" ]; then
    mkdir -p "$trees"
    rm -rf "$src"
    python3 "$ROOT/bench/tree_gen.py" "$src" "$files" 4 64 1 >"$src.made.tmp" && mv "$src.made.tmp" "$src.made"
fi
echo "tree: $(cat "$src.made")"
work=$(mktemp -d "$trees/velmora-wtree.XXXXXX")
wpid=
finish() {
    [ -n "$wpid" ] && kill -9 "$wpid" 2>/dev/null
    kill "$drive_launcher" 2>/dev/null
    rm -rf "$work"
}
trap finish EXIT
mkdir -p "$work/bin" "$work/home" "$work/w" "$work/c"
cp "$BUILD/app/velmora" "$work/bin/velmora"
name=$(basename "$src")

start_windows() {
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 HOME="$work/home" XDG_CONFIG_HOME="$work/home" \
        "$work/bin/velmora" >"$work/windows.out" 2>&1 &
    wpid=$!
    main=$(window '^Velmora - a Quenthar Product$')
    sleep 0.5
}
stop_windows() {
    kill "$wpid" 2>/dev/null
    wait "$wpid" 2>/dev/null
    wpid=
}
# The context menu's item (chosen with the arrow keys: its popup is not on the accessibility
# bus), then the path typed into the box or dialog titled title.
menu_type() {  # item-number title text
    xdotool mousemove --window "$main" 300 100 click 3
    sleep 0.3
    xdotool key $(printf 'Down %.0s' $(seq "$1")) Return
    window "^$2" >/dev/null
    sleep 0.2
    xdotool key ctrl+a
    xdotool type --delay 1 "$3"
    confirm "^$2"
}
# The folder row as a user adds it: "添加文件夹…" (the third item), the row selected, its target
# folder by "修改目标路径" (the fourth).
add_tree_row() {
    menu_type 3 添加文件夹 "$src"
    sleep 0.3
    click "$main" 200 38
    menu_type 4 请输入目标路径 "$work/w/"
}

# Clears the last copy, clicks 开始拷贝 and waits for the summary box; prints the seconds from the
# click to the moment the window manager took the box on.
windows_copy() {
    while xdotool search --onlyvisible --name '^Velmora$' >/dev/null 2>&1; do
        xdotool key Return
        sleep 0.05
    done
    rm -rf "$work/w/$name" "$work/w/$name.report.txt"
    sync
    local spy=$work/spy fifo=$work/spy.fifo spying noting box t0
    rm -f "$fifo" && mkfifo "$fifo"
    xprop -root -spy _NET_CLIENT_LIST >"$fifo" 2>/dev/null &
    spying=$!
    while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done <"$fifo" >"$spy" &
    noting=$!
    xdotool windowactivate --sync "$main" 2>/dev/null || true
    xdotool mousemove --sync --window "$main" 76 400
    sleep 0.2
    t0=$EPOCHREALTIME
    xdotool click 1
    box=$(xdotool search --sync --onlyvisible --name '^Velmora$' 2>/dev/null | tail -n 1)
    sleep 0.1
    kill "$spying" 2>/dev/null
    wait "$spying" "$noting" 2>/dev/null
    awk -v id="$(printf '0x%x' "$box")" -v t0="$t0" '
        { for (i = 3; i <= NF; i++) { w = $i; sub(/,$/, "", w); if (w == id) { printf "%.3f\n", $1 - t0; exit } } }' "$spy"
}
now() { date +%s.%N; }
cli_copy() {
    rm -rf "$work/c/$name" "$work/c/$name.report.txt"
    sync
    local t0
    t0=$EPOCHREALTIME
    "$cli" -r "$src" "$work/c/" >/dev/null 2>&1
    awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f\n", b - a }'
}
cp_copy() {
    rm -rf "$work/c/$name"
    sync
    local t0
    t0=$EPOCHREALTIME
    cp -a "$src" "$work/c/"
    awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f\n", b - a }'
}
same_tree() {  # source copy
    diff -r --no-dereference -q "$1" "$2" >/dev/null &&
        cmp -s <(cd "$1" && find . -printf '%y %m %s %T@ %l %p\n' | sort) \
            <(cd "$2" && find . -printf '%y %m %s %T@ %l %p\n' | sort)
}
spread() { sort -n | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.2f (%.2f-%.2f)", m, v[1], v[NR] }'; }

tar -cf - -C "$src" . | cat >/dev/null  # the page cache warm
start_windows
add_tree_row
# SHOT=FILE.png: the screen with the row added, to look at.
[ -n "${SHOT:-}" ] && import -window root "$SHOT"
failed=0
for part in $parts; do
    case $part in
        answers)
            rm -f "$work/stop"
            /usr/bin/python3 "$atspi" answers "$work/stop" >"$work/answers" &
            probe=$!
            took=$(windows_copy)
            touch "$work/stop"
            wait "$probe"
            read -r calls median max <"$work/answers"
            echo "windows copy of the tree: ${took} s from 开始拷贝 to the summary box"
            /usr/bin/python3 "$ROOT/bench/summary_text.py" 30 | sed 's/^/  summary: /'
            if same_tree "$src" "$work/w/$name"; then
                echo "  the copy is the same tree as the source"
            else
                echo "  FAILED: the windows' copy differs from the source"
                failed=1
            fi
            echo "window answers while the tree is listed and copied: $calls calls, median $median ms, longest $max ms"
            ;;
        time)
            : >"$work/t"
            for ((round = 0; round < pairs; round++)); do
                for ((k = 0; k < 3; k++)); do
                    case $(((k + round) % 3)) in
                        0) echo "$round windows $(windows_copy)" >>"$work/t" ;;
                        1) echo "$round cli $(cli_copy)" >>"$work/t" ;;
                        2) echo "$round cp $(cp_copy)" >>"$work/t" ;;
                    esac
                done
            done
            echo "Warm tree, $pairs rounds, seconds, median (min-max):"
            for who in windows cli cp; do
                echo "  $who $(awk -v w="$who" '$2 == w { print $3 }' "$work/t" | spread)"
            done
            for pair in "windows cli" "windows cp" "cli cp"; do
                read -r a b <<<"$pair"
                echo "  $a / $b round by round: $(awk -v a="$a" -v b="$b" '$2 == a { x[$1] = $3 } $2 == b { y[$1] = $3 }
                    END { for (r in x) printf "%.3f\n", x[r] / y[r] }' "$work/t" | spread)"
            done
            ;;
    esac
done
stop_windows
exit $failed

#!/usr/bin/env bash
# The rescue mode of the real windows program against velmora-cli --rescue, driven as a user drives
# it under a private Xvfb with openbox (bench/windows_drive.sh): the row added with the task
# list's "添加单个源文件" (the path typed), its target set with "修改目标路径", "抢救模式" ticked,
# 开始拷贝 clicked, the summary box read through the accessibility bus and closed.
#
#   bench/windows_rescue.sh [BUILD_DIR]        (default: build/)
#
# PARTS (default "compare kill merge"):
#   compare  on each of CASES: "image", the fault harness's bench image of bench/rescue.sh (64 MiB,
#            8 bad ranges, FAIL_DELAY_US per failing read, default 5000), and "device", a damaged
#            512-byte-sector loop device (tests/device/rig.sh: 8 MiB, bad areas of 4, 16 and
#            64 KiB, DELAY_US per failing device read, default 20000; needs root, FUSE and loop
#            devices): one rescue by each program with the same settings (256 KiB blocks, 512-byte
#            smallest read, fill byte 0, no retries), then the target (cmp), the final map without
#            its comments and the failing reads (the harness's read log, the rig's device read log)
#            compared; one more windows rescue while the window's answer time is taken every
#            200 ms (bench/windows_atspi.py answers: a call that the program's GUI thread
#            answers); then the time of each, PAIRS alternating pairs (default 3) whole-process
#            through TIMER (a command taking "--vs B -- A" as its timing tool does; unset: the
#            script times the pairs itself with date).
#   kill     on the image, with every read slowed by KILL_DELAY_US (default 50000) so that the
#            passes last past the journal's 10 s: kill -9 of the windows once their map shows
#            the copy pass with rescued areas in it, and once it shows the scrape pass saved twice;
#            then the program again, the same row, the box, Start: the target must equal the CLI's
#            clean rescue and no read of the second run may touch a byte that the map left by the
#            kill held as rescued.
#   merge    two copies of the image damaged in different places (the harness's second file):
#            copy A rescued in the windows and paused with "暂停(S)" once its scrape has begun,
#            "更换当前文件路径并继续" chosen with copy B typed in the path box, "继续": the
#            target must equal the image, the map be all rescued, and copy B's reads stay outside
#            what A's map (saved at the pause) held as rescued.
# SHOTS=FOLDER takes screenshots (PNG, the whole screen) of the block map window ("区块图" in the
# progress window) during the copy, backward and scrape passes of a slowed windows rescue.
# Run by hand, never from the test suite. Exit status 1 when a check fails.
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
parts=${PARTS:-compare kill merge}
cases=${CASES:-image device}
pairs=${PAIRS:-3}
fail_delay=${FAIL_DELAY_US:-5000}
device_delay=${DELAY_US:-20000}
kill_delay=${KILL_DELAY_US:-50000}
# shellcheck source=bench/windows_drive.sh
. "$ROOT/bench/windows_drive.sh"
WORK_NAME=velmora-wrescue
# shellcheck source=bench/rescue_setup.sh
. "$ROOT/bench/rescue_setup.sh"
cmake --build "$BUILD" --target velmora velmora_badfs -j"$(nproc)" >/dev/null
RIG_BADFS=$BUILD/tests/device/velmora_badfs
# shellcheck source=tests/device/rig.sh
source "$ROOT/tests/device/rig.sh"
rig_init

wpid=
finish() {
    [ -n "$wpid" ] && kill -9 "$wpid" 2>/dev/null
    kill "$drive_launcher" 2>/dev/null
    rig_down
    exec 9>&-
    rm -rf "$work"
}
trap finish EXIT
failed=0
check() {  # what, then a command that must succeed
    local what=$1
    shift
    if "$@"; then echo "  ok: $what"; else echo "  FAILED: $what"; failed=1; fi
}

mkdir -p "$work/bin" "$work/home" "$work/w" "$work/c"
# A copy of the program in a folder of its own keeps its settings file beside it. The settings
# the CLI gets as options: 256 KiB blocks (slider position 8), 512-byte smallest reads (9),
# fill byte 0, no retries. (Its lines end in CR LF; a line feed alone does not end one.)
cp "$BUILD/app/velmora" "$work/bin/velmora"
printf '%s\r\n' BufferSize=8 JiggleSize=9 FillBad FillBadAscii=0 RetryTimes=0 >"$work/bin/setting.ini"
cli_options="--rescue --block-size 256 --sub-block 512 --fill 0 --retries 0
    --settings $work/bin/setting.ini"
atspi=$ROOT/bench/windows_atspi.py

# The harness's settings for the image: a read log, the damage, the delays.
fault_env() {  # log [every-read delay]
    echo LD_PRELOAD="$harness" VELMORA_FAULT_FILE="$img" VELMORA_FAULT_RANGES="$bench_ranges" \
        VELMORA_FAULT_FAIL_DELAY_US="$fail_delay" VELMORA_FAULT_DELAY_US="${2:-0}" \
        VELMORA_FAULT_LOG="$1"
}

# Starts the program with the environment given (NAME=VALUE words) and waits for its window.
start_windows() {
    # shellcheck disable=SC2068
    env QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 HOME="$work/home" XDG_CONFIG_HOME="$work/home" $@ \
        "$work/bin/velmora" >"$work/windows.out" 2>&1 &
    wpid=$!
    main=$(window '^Velmora - a Quenthar Product$')
    sleep 0.5
}
stop_windows() {
    kill -9 "$wpid" 2>/dev/null
    wait "$wpid" 2>/dev/null
    wpid=
}

# Types text into the input box titled title that the context menu's item opens (the menu's
# popup is not on the accessibility bus: the item is chosen with the arrow keys).
menu_input() {  # item-number title text
    xdotool mousemove --window "$main" 300 100 click 3
    sleep 0.3
    xdotool key $(printf 'Down %.0s' $(seq "$1")) Return
    window "^$2" >/dev/null
    xdotool key ctrl+a
    xdotool type --delay 1 "$3"
    confirm "^$2"
}
# The row of source and target, as a user adds it, and the rescue box ticked.
add_rescue_row() {  # source target
    menu_input 1 请输入单个文件路径 "$1"  # 添加单个源文件
    click "$main" 200 38  # the row, selected for the next item
    menu_input 3 请输入目标路径 "$2"  # 修改目标路径 (after 添加设备…)
    click_named 抢救模式
}
# Clicks Start and waits for the summary box; leaves its text in $work/summary and closes it.
start_and_wait() {
    click_start
    /usr/bin/python3 "$ROOT/bench/summary_text.py" 1800 >"$work/summary" ||
        { echo "no summary box" >&2; return 1; }
    confirm '^Velmora$'
}

# Clicks 开始拷贝. (Not mousemove --sync: it waits some 18 s when the pointer is there already,
# as it is from the run before; the click follows the move in the server's order anyway.)
click_start() { xdotool mousemove --window "$main" 76 400 click 1; }

# One rescue by each program, from scratch; each leaves the target, its map and its read log.
# The windows' row is already there, so their time runs from the click on 开始拷贝 to the
# summary box on the screen, seen by one waiting xdotool that looks twice a second (reading the
# box through the accessibility bus takes seconds on this machine, so the timed runs leave it to
# the next run, which closes it first with one Return).
windows_rescue() {  # target log
    while xdotool search --onlyvisible --name '^Velmora$' >/dev/null 2>&1; do
        xdotool key Return
        sleep 0.05
    done
    rm -f "$1" "$1.map"
    : >"$2"
    sync
    click_start
    xdotool search --sync --onlyvisible --name '^Velmora$' >/dev/null 2>&1
}
# The same, with the summary box read into $work/summary and closed.
windows_rescue_read() {  # target log
    windows_rescue "$@"
    /usr/bin/python3 "$ROOT/bench/summary_text.py" 60 >"$work/summary" ||
        { echo "no summary box" >&2; return 1; }
    confirm '^Velmora$'
}
cli_rescue() {  # source target log [env...]
    local src=$1 dst=$2 log=$3
    shift 3
    rm -f "$dst" "$dst.map"
    : >"$log"
    sync
    # shellcheck disable=SC2068
    env $@ "$cli" $cli_options "$src" "$dst" >/dev/null 2>&1
    return 0
}

# The map's state without its comments; the failing reads of a log, one "POS SIZE" a line.
map_body() { grep -v '^#' "$1"; }
harness_fails() { awk '$4 < 0 { print $2, $3 }' "$1"; }
rig_fail_list() { awk '$3 == "fail" { print $1, $2 }' "$1"; }

# Checks that no read of the log touches a byte the map holds as rescued; prints the reads
# that do.
reads_outside_rescued() {  # map log kind (harness|rig)
    python3 - "$1" "$2" "$3" <<'PY'
import sys
mapfile, log, kind = sys.argv[1:]
rows = [l.split() for l in open(mapfile) if l.strip() and not l.startswith("#")]
done = [(int(r[0], 16), int(r[0], 16) + int(r[1], 16)) for r in rows[1:] if r[2] == "+"]
bad = 0
for line in open(log):
    f = line.split()
    pos, size = (int(f[1]), int(f[2])) if kind == "harness" else (int(f[0]), int(f[1]))
    for b, e in done:
        if pos < e and b < pos + size:
            bad += 1
            if bad <= 5: print(f"read {pos}+{size} touches rescued {b}..{e}", file=sys.stderr)
            break
print(f"{bad} of {sum(1 for _ in open(log))} reads touch rescued bytes")
sys.exit(1 if bad else 0)
PY
}

# Compares the two programs' results of a case: target, map, failing reads.
compare_results() {  # case fails-function windows-log cli-log
    local name=$1 fails=$2
    check "$name: the same target" cmp -s "$work/w/out" "$work/c/out"
    check "$name: the same final map" cmp -s <(map_body "$work/w/out.map") <(map_body "$work/c/out.map")
    "$fails" "$3" >"$work/w.fails"
    "$fails" "$4" >"$work/c.fails"
    echo "  failing reads: windows $(wc -l <"$work/w.fails"), velmora-cli $(wc -l <"$work/c.fails")"
    check "$name: the same failing reads, in the same order" cmp -s "$work/w.fails" "$work/c.fails"
}

# Times PAIRS alternating pairs of a windows and a CLI rescue (functions exported for TIMER).
time_pairs() {  # windows-command cli-command
    if [ -n "${TIMER:-}" ]; then
        $TIMER -n "$pairs" --warmup 1 --timeout 3600 --vs "bash -c '$2'" -- bash -c "$1"
        return
    fi
    local i t0 w=() c=()
    for ((i = 0; i < pairs; i++)); do
        t0=$(date +%s%N) && bash -c "$1" && w+=($(($(date +%s%N) - t0)))
        t0=$(date +%s%N) && bash -c "$2" && c+=($(($(date +%s%N) - t0)))
    done
    python3 -c 'import statistics as s, sys
w, c = [list(map(int, a.split())) for a in sys.argv[1:3]]
print("  windows median %.3f s, velmora-cli median %.3f s, ratio %.3f (pairs: %s)" % (
    s.median(w) / 1e9, s.median(c) / 1e9, s.median(w) / s.median(c),
    " ".join("%.3f" % (a / b) for a, b in zip(w, c))))' "${w[*]}" "${c[*]}"
}

# The window's answer time while it rescues once more.
answer_times() {  # windows-command
    rm -f "$work/stop"
    /usr/bin/python3 "$atspi" answers "$work/stop" >"$work/answers" &
    local probe=$!
    bash -c "$1"
    touch "$work/stop"
    wait "$probe"
    read -r calls median max <"$work/answers"
    echo "  window answers while rescuing: $calls calls, median $median ms, max $max ms"
    check "the window answered within 100 ms throughout" awk -v m="$max" 'BEGIN { exit !(m < 100) }'
}

export work cli cli_options img harness bench_ranges main ROOT drive_here
export -f windows_rescue cli_rescue click_start

compare_image() {
    echo "== image: 64 MiB, 8 bad ranges, ${fail_delay} us per failing read"
    start_windows "$(fault_env "$work/w.log")"
    add_rescue_row "$img" "$work/w/out"
    windows_rescue_read "$work/w/out" "$work/w.log" || { failed=1; return; }
    sed 's/^/  summary: /' "$work/summary"
    # shellcheck disable=SC2046
    cli_rescue "$img" "$work/c/out" "$work/c.log" $(fault_env "$work/c.log")
    compare_results image harness_fails "$work/w.log" "$work/c.log"
    answer_times 'windows_rescue "$work/w/out" "$work/w.log"'
    export cli_env
    cli_env=$(fault_env "$work/c.log")
    time_pairs 'windows_rescue "$work/w/out" "$work/w.log"' \
        'eval cli_rescue "$img" "$work/c/out" "$work/c.log" $cli_env'
    stop_windows
}

compare_device() {
    if why=$(rig_unavailable); then
        echo "== device: skipped ($why)"
        return
    fi
    local areas=(1000000+4096 3000000+16384 5000000+65536)
    echo "== device: 8 MiB on 512-byte sectors, bad areas of 4, 16 and 64 KiB," \
        "${device_delay} us per failing device read"
    rig_source device $((8 << 20)) "${areas[@]}" || { failed=1; return; }
    rig_up 512 131072 "$device_delay" || { failed=1; return; }
    rig_bad_sectors 512 "${areas[@]}" >"$work/bad"
    rig_expected "$work/expected" <"$work/bad"
    start_windows
    add_rescue_row "$RIG_SRC" "$work/w/out"
    windows_rescue_read "$work/w/out" "$RIG_LOG" || { failed=1; return; }
    cp "$RIG_LOG" "$work/w.log"
    cli_rescue "$RIG_SRC" "$work/c/out" "$RIG_LOG"
    cp "$RIG_LOG" "$work/c.log"
    compare_results device rig_fail_list "$work/w.log" "$work/c.log"
    check "device: every good byte, the fill byte in the bad sectors" \
        cmp -s "$work/w/out" "$work/expected"
    map_body "$work/w/out.map" | awk 'NR > 1 && $3 == "-" { print $1, $2 }' |
        while read -r pos len; do echo "$((pos)) $((len))"; done >"$work/map.bad"
    check "device: the map's unreadable areas are the bad sectors" cmp -s "$work/map.bad" "$work/bad"
    export RIG_LOG RIG_SRC
    answer_times 'windows_rescue "$work/w/out" "$RIG_LOG"'
    time_pairs 'windows_rescue "$work/w/out" "$RIG_LOG"' 'cli_rescue "$RIG_SRC" "$work/c/out" "$RIG_LOG"'
    stop_windows
    rig_down
}

# The first line of a map that is no comment: "POS STATUS [PASS]".
map_status() { map_body "$1" 2>/dev/null | head -n 1 | awk '{ print $2 }'; }

# kill -9 of the windows at the pass whose status the map shows (? copy, / scrape), once the map
# with rescued areas in it has been saved SAVES times in that pass, then the rescue again in a
# fresh program.
kill_at() {  # status name saves
    local status=$1 name=$2 saves=$3 seen=0 last= sum deadline=$((SECONDS + 600))
    echo "== kill -9 in the $name pass"
    : >"$work/k1.log"
    : >"$work/k2.log"
    start_windows "$(fault_env "$work/k1.log" "$kill_delay")"
    add_rescue_row "$img" "$work/w/out"
    rm -f "$work/w/out" "$work/w/out.map"
    click_start
    while [ "$seen" -lt "$saves" ]; do
        if [ "$(map_status "$work/w/out.map")" = "$status" ] && grep -q ' +' "$work/w/out.map"; then
            sum=$(md5sum <"$work/w/out.map")
            [ "$sum" != "$last" ] && seen=$((seen + 1)) last=$sum
        fi
        if [ "$SECONDS" -gt "$deadline" ]; then
            echo "  FAILED: no map of the $name pass saved $saves times within 600 s"
            failed=1
            stop_windows
            return
        fi
        sleep 0.1
    done
    kill -9 "$wpid"
    wait "$wpid" 2>/dev/null
    wpid=
    cp "$work/w/out.map" "$work/killed.map"
    echo "  killed with the map at \"$(map_body "$work/killed.map" | head -n 1)\";" \
        "$(awk '$4 < 0' "$work/k1.log" | wc -l) failing reads made before"
    start_windows "$(fault_env "$work/k2.log")"
    add_rescue_row "$img" "$work/w/out"
    start_and_wait || { failed=1; return; }
    stop_windows
    check "$name: the target equals the CLI's clean rescue" cmp -s "$work/w/out" "$work/clean"
    check "$name: no byte rescued before the kill was read again" \
        reads_outside_rescued "$work/killed.map" "$work/k2.log" harness
    echo "  second run: $(wc -l <"$work/k2.log") reads, $(awk '$4 < 0' "$work/k2.log" | wc -l) failing"
}

kill_runs() {
    # shellcheck disable=SC2046
    cli_rescue "$img" "$work/clean" "$work/clean.log" $(fault_env "$work/clean.log")
    kill_at '?' copy 1
    kill_at / scrape 2
}

merge_run() {
    echo "== merge: copy A paused in its scrape, copy B typed as the replacement"
    local copy_b=$work/copy-b.bin
    cp "$img" "$copy_b"
    local ranges_b="1048576+524288:e,20971520+65536:e,33554432+262144:e,50331648+4096:e"
    start_windows "$(fault_env "$work/a.log" 2000)" VELMORA_FAULT_FILE2="$copy_b" \
        VELMORA_FAULT_RANGES2="$ranges_b" VELMORA_FAULT_LOG2="$work/b.log"
    add_rescue_row "$img" "$work/w/out"
    rm -f "$work/w/out" "$work/w/out.map"
    : >"$work/a.log"  # the harness holds its logs open from the start: emptied, not removed
    : >"$work/b.log"
    click_start
    # The scrape has begun when sector-sized reads inside the bad areas follow the trim.
    until awk '$3 == 512 { n++ } END { exit !(n >= 200) }' "$work/a.log"; do sleep 0.2; done
    click_named '暂停(S)'
    sleep 1  # the decision area opens
    click_named 更换当前文件路径并继续
    cp "$work/w/out.map" "$work/paused.map"
    local xy
    xy=($(/usr/bin/python3 "$atspi" where 更换当前文件路径并继续))
    xdotool mousemove --sync $((xy[0] + 400)) "${xy[1]}" click 1  # the path box right of it
    xdotool key ctrl+a
    xdotool type --delay 1 "$copy_b"
    click_named 继续
    /usr/bin/python3 "$ROOT/bench/summary_text.py" 1800 >"$work/summary" ||
        { echo "no summary box" >&2; failed=1; return; }
    confirm '^Velmora$'
    stop_windows
    echo "  paused with the map at \"$(map_body "$work/paused.map" | head -n 1)\""
    check "merge: the target equals the image" cmp -s "$work/w/out" "$img"
    check "merge: the map is all rescued" \
        awk '!/^#/ && ++n > 1 && $3 != "+" { exit 1 }' "$work/w/out.map"
    check "merge: copy B read only what A's map did not hold" \
        reads_outside_rescued "$work/paused.map" "$work/b.log" harness
    echo "  copy A: $(wc -l <"$work/a.log") reads; copy B: $(wc -l <"$work/b.log") reads," \
        "$(awk '{ n += $3 } END { print n + 0 }' "$work/b.log") bytes asked for"
}

# Screenshots of the block map in the copy, backward and scrape passes, with every read slowed
# so that each pass lasts; the pass is read from the harness's log.
shots_run() {
    mkdir -p "$SHOTS"
    echo "== screenshots into $SHOTS"
    start_windows "$(fault_env "$work/s.log" 20000)"
    add_rescue_row "$img" "$work/w/out"
    rm -f "$work/w/out" "$work/w/out.map"
    click_start
    sleep 1
    click_named 区块图
    # copy: forward whole-block reads; backward: a whole-block read below the one before it.
    local shot
    for shot in copy backward scrape; do
        case $shot in
            copy) until [ "$(wc -l <"$work/s.log")" -ge 40 ]; do sleep 0.2; done ;;
            backward) until awk '$3 > 512 && p > 0 && $2 < p { f = 1 } { p = $2 } END { exit !f }' \
                "$work/s.log"; do sleep 0.2; done ;;
            # The trim reads sectors too: the scrape is known by the map's own status ("/"),
            # saved at least every 10 s.
            scrape) until [ "$(grep -v '^#' "$work/w/out.map" 2>/dev/null | awk 'NR == 1 { print $2 }')" = / ]; do
                sleep 0.2; done ;;
        esac
        import -window root "$SHOTS/blockmap-$shot.png"
        echo "  $SHOTS/blockmap-$shot.png"
    done
    stop_windows
}

for part in $parts; do
    case $part in
        compare) for c in $cases; do "compare_$c"; done ;;
        kill) kill_runs ;;
        merge) merge_run ;;
        *) echo "unknown part $part" >&2 && exit 2 ;;
    esac
done
[ -n "${SHOTS:-}" ] && shots_run
exit "$failed"

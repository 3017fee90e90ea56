#!/usr/bin/env bash
# Screenshots of a long sub-block pass in the real windows, driven with the mouse, for looking at
# by eye: the progress window after a press of 暂停(S) during the pass, and the block map opened
# with the progress window's 区块图 button, twice, seconds apart. Needs an X server with a window
# manager on DISPLAY (tests/app/under_wm.sh gives one):
#   tests/app/under_wm.sh scripts/subblock_shots.sh /tmp/shots
# The fault harness makes every whole-block read of the source's second 4 MiB block fail while its
# 64-byte sub-blocks read, each read taking 0.4 ms: the pass over that block takes half a minute.
# A segment pause after the first block is answered "不再自动暂停", so the pass runs in the
# window at its running height.
set -u
OUT=$1; mkdir -p "$OUT"
B=$(cd "$(dirname "$0")/.." && pwd)/build
export LANG=zh_CN.UTF-8
W=$(mktemp -d)
trap 'kill $APP 2>/dev/null; rm -rf "$W"' EXIT
head -c $((16*1024*1024)) /dev/urandom > "$W/src.bin"
# The options as a settings file beside a copy of the program: 4 MiB blocks, sub-blocks of 64
# bytes, a segment pause after every block.
mkdir "$W/bin"; cp "$B/app/velmora" "$W/bin/"
printf 'RangeFrom=1\r\nRangeTo=\r\nPartPause\r\nPauseSize=1\r\nRetryTimes=\r\nFillBad\r\nFillBadAscii=0\r\nBufferSize=12\r\nJiggleOnBad\r\nJiggleSize=6\r\n' > "$W/bin/setting.ini"
VELMORA_FAULT_FILE="$W/src.bin" VELMORA_FAULT_RANGES="4194304+4194304:w" VELMORA_FAULT_DELAY_US=400 \
  LD_PRELOAD=$B/tests/cli/libvelmora_fault.so "$W/bin/velmora" > "$W/app.log" 2>&1 &
APP=$!
sleep 3
main=$(xdotool search --name "Velmora - a Quenthar Product" | head -1)
c() { xdotool windowactivate --sync "$1" 2>/dev/null; xdotool mousemove --window "$1" "$2" "$3" click 1; sleep 0.7; }
shot() { import -window root "$OUT/$1"; echo "$OUT/$1"; }
# 添加源文件, type the path, Enter; 选择目标, type the target, Enter
c $main 92 156; sleep 1.5
xdotool type --delay 20 "$W/src.bin"; xdotool key Return; sleep 2
c $main 8 380
c $main 396 156; sleep 1.5
xdotool type --delay 20 "$W/out.bin"; xdotool key Return; sleep 1.5
c $main 8 380
# 开始拷贝; the segment pause after the first block: 不再自动暂停, 继续
c $main 76 400; sleep 1
prog=
for _ in $(seq 50); do
  for w in $(xdotool search --name "Velmora"); do [[ "$(xdotool getwindowname $w)" == *任务* ]] && prog=$w; done
  [ -n "$prog" ] && break; sleep 0.1
done
sleep 1
c $prog 122 168; c $prog 66 86
sleep 2
# 暂停(S) during the pass: the press is acknowledged at once
c $prog 66 86
shot progress_pause_coming.png
# 区块图 opens the block map beside the progress window; two looks, three seconds apart
c $prog 328 70; sleep 1.5
shot blockmap_1.png
sleep 3
shot blockmap_2.png
echo "pixels that differ: $(compare -metric AE "$OUT/blockmap_1.png" "$OUT/blockmap_2.png" null: 2>&1)"
# The pause comes after the block: "用户暂停"
for _ in $(seq 120); do
  h=$(xwininfo -id "$prog" | awk '/Height:/ {print $2}')
  [ "${h:-0}" -gt 200 ] && break; sleep 0.5
done
sleep 1
shot progress_user_pause.png

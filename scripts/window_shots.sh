#!/usr/bin/env bash
# Screenshots of both windows as a user drives them with the mouse, for looking at by eye. Needs an
# X server with a window manager on DISPLAY, for example:
#   Xvfb :92 -screen 0 1280x1024x24 & DISPLAY=:92 openbox &
#   DISPLAY=:92 scripts/window_shots.sh 1 /tmp/shots1; DISPLAY=:92 scripts/window_shots.sh 2 /tmp/shots2
# It adds a source, types a new target file, ticks 分段暂停 and starts: the fault harness slows
# every read of the source so that the running and the paused window can be caught.
set -u
S=$1; OUT=$2; mkdir -p "$OUT"
B=$(cd "$(dirname "$0")/.." && pwd)/build
export LANG=zh_CN.UTF-8 QT_SCALE_FACTOR=$S
W=$(mktemp -d)
head -c $((8*1024*1024)) /dev/urandom > "$W/src.bin"
VELMORA_FAULT_FILE="$W/src.bin" VELMORA_FAULT_DELAY_US=150000 LD_PRELOAD=$B/tests/cli/libvelmora_fault.so \
  $B/app/velmora > "$W/app.log" 2>&1 &
APP=$!
sleep 3
main=$(xdotool search --name "Velmora - a Quenthar Product" | head -1)
echo "main $main"; xprop -id "$main" _NET_FRAME_EXTENTS; xwininfo -frame 2>/dev/null -id "$main" | grep -E "Absolute|Width|Height"
import -window root "$OUT/main.png"
c() { xdotool windowactivate --sync "$1" 2>/dev/null; xdotool mousemove --window "$1" $(( $2 * S )) $(( $3 * S )) click 1; sleep 0.7; }
# 添加源文件, type the path, Enter
c $main 92 156; sleep 1.5
xdotool type --delay 20 "$W/src.bin"; xdotool key Return; sleep 2
c $main 8 380  # the first click after a dialog closes goes nowhere under xdotool; spend it
# 选择目标: type a new file name and click the OK button of the dialog
c $main 396 156; sleep 1.5
dlg=$(xdotool getactivewindow); echo "dialog: $(xdotool getwindowname $dlg)"
xdotool type --delay 20 "$W/out.bin"; sleep 0.5
import -window root "$OUT/select_target_typed.png"
xdotool key Return; sleep 1.5
c $main 8 380
# 分段暂停
c $main 66 222
import -window root "$OUT/main_ready.png"
# 开始拷贝
c $main 76 400; sleep 0.3
prog=
for _ in $(seq 50); do
  for w in $(xdotool search --name "Velmora"); do [[ "$(xdotool getwindowname $w)" == *任务* ]] && prog=$w; done
  [ -n "$prog" ] && break; sleep 0.1
done
echo "progress $prog"; xprop -id "$prog" _NET_FRAME_EXTENTS
import -window root "$OUT/progress_first.png"
sleep 3
xwininfo -frame 2>/dev/null -id "$prog" | grep -E "Absolute|Width|Height"
import -window root "$OUT/progress_paused.png"
# 不再自动暂停, 继续
c $prog 122 168; c $prog 66 86; sleep 1.5
xwininfo -frame 2>/dev/null -id "$prog" | grep -E "Absolute|Width|Height"
import -window root "$OUT/progress_running.png"
xwininfo -id "$main" -frame | grep -E "Absolute"
sleep 8
import -window root "$OUT/after.png"
kill $APP 2>/dev/null
rm -rf "$W"

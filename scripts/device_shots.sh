#!/usr/bin/env bash
# Screenshots of "添加设备…" over this machine's real devices, for looking at by eye: the device
# list as it opens, with a row chosen, and the task list after "添加". Needs root (it sets up two
# loop devices) and an X server with a window manager on DISPLAY (tests/app/under_wm.sh gives one):
#   tests/app/under_wm.sh scripts/device_shots.sh /tmp/shots
# One loop device shows a small file read-only; the other an ext4 image mounted read-only on a
# temporary folder, so that the list marks it. Both go again on exit.
set -u
OUT=$1; mkdir -p "$OUT"
B=$(cd "$(dirname "$0")/.." && pwd)/build
export LANG=zh_CN.UTF-8
W=$(mktemp -d)
APP= PLAIN= MOUNTED=
cleanup() {
  [ -n "$APP" ] && kill "$APP" 2>/dev/null
  mountpoint -q "$W/mnt" && umount "$W/mnt"
  [ -n "$MOUNTED" ] && losetup -d "$MOUNTED"
  [ -n "$PLAIN" ] && losetup -d "$PLAIN"
  rm -rf "$W"
}
trap cleanup EXIT
head -c $((8 * 1024 * 1024)) /dev/urandom > "$W/small.img"
PLAIN=$(losetup -f --show -r "$W/small.img") || exit 1
truncate -s 16M "$W/ext4.img"
mkfs.ext4 -q -F "$W/ext4.img" || exit 1
MOUNTED=$(losetup -f --show -r "$W/ext4.img") || exit 1
mkdir "$W/mnt"
mount -o ro "$MOUNTED" "$W/mnt" || exit 1
echo "plain $PLAIN, mounted $MOUNTED on $W/mnt"

mkdir "$W/bin"; cp "$B/app/velmora" "$W/bin/"
"$W/bin/velmora" > "$W/app.log" 2>&1 &
APP=$!
sleep 3
main=$(xdotool search --name "Velmora - a Quenthar Product" | head -1)
shot() { import -window root "$OUT/$1"; echo "$OUT/$1"; }
# A right click on the task list, the menu's second entry "添加设备…" by keyboard.
xdotool windowactivate --sync "$main" 2>/dev/null
xdotool mousemove --window "$main" 200 80 click 3; sleep 1
shot menu.png
xdotool key Down Down Return; sleep 1.5
dlg=$(xdotool getactivewindow); echo "dialog: $(xdotool getwindowname "$dlg")"
shot list.png
# Space chooses the first row, which has the focus; Down through the rows to the mounted loop
# device, then Enter.
# The list holds the devices with a size, drives for removable media, in natural name order.
n=$(for d in /sys/block/*; do
      [ "$(cat "$d/size")" != 0 ] || [ "$(cat "$d/removable")" = 1 ] || [[ $d == */sr* ]] &&
        basename "$d"
    done | sort -V | awk -v d="${MOUNTED#/dev/}" '$1 == d { print NR }')
xdotool key space; sleep 0.2
for _ in $(seq 2 "$n"); do xdotool key Down; sleep 0.2; done
sleep 0.5
shot chosen.png
xdotool key Return; sleep 1.5
shot added.png
cat "$W/app.log"

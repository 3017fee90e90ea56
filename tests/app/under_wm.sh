#!/usr/bin/env bash
# Runs a command under a private X server with openbox as its window manager, so that windows get
# the real frame a desktop gives them. The server picks a free display number itself.
#   under_wm.sh COMMAND [ARG...]
set -uo pipefail
tmp=$(mktemp -d)
xvfb= wm=
stop_display() {
  [ -n "$wm" ] && kill "$wm" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  xvfb= wm=
}
trap 'stop_display; rm -rf "$tmp"' EXIT

# Starts the server and the window manager; fails, saying why in $tmp/why, when either does not
# come up. Two servers started at the same moment (tests run side by side) can race for one
# display number, and the loser's window manager then finds no display: the start is tried again.
start_display() {
  : >"$tmp/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
  if [ ! -s "$tmp/display" ]; then
    { echo "Xvfb did not start"; cat "$tmp/xvfb.log"; } >"$tmp/why"
    return 1
  fi
  export DISPLAY=":$(head -n1 "$tmp/display")"
  openbox --sm-disable >"$tmp/openbox.log" 2>&1 &
  wm=$!
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    kill -0 "$wm" 2>/dev/null || break
    sleep 0.1
  done
  { echo "openbox did not start on $DISPLAY"; cat "$tmp/openbox.log"; } >"$tmp/why"
  return 1
}

for attempt in 1 2 3; do
  start_display && break
  stop_display
  if [ "$attempt" = 3 ]; then
    cat "$tmp/why" >&2
    exit 1
  fi
  sleep 0.$((RANDOM % 9 + 1))
done
QT_QPA_PLATFORM=xcb VELMORA_EXPECT_FRAME=1 "$@"

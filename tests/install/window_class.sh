#!/usr/bin/env bash
# Starts the windowed program on $DISPLAY and checks its main window against the menu entry: a
# dock groups a window with its launcher when the window's class is the entry's StartupWMClass and
# its instance name is the program the entry starts.
# Usage: window_class.sh DESKTOP_ENTRY PROGRAM [RUNNER...]   (RUNNER, e.g. one that drops root)
# With VELMORA_WINDOW_HOOK set, that command then runs with the window's id (screenshots, clicks)
# before the program is ended.
set -uo pipefail
entry=$1 program=$2
shift 2
log=$(mktemp)
"$@" env DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb "$program" >"$log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -f "$log"' EXIT

window=
for _ in $(seq 100); do
  window=$(xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -o '0x[0-9a-f]*' | head -n1)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "FAIL: no window appeared" >&2; cat "$log" >&2; exit 1; }

# WM_CLASS(STRING) = "instance", "class"
IFS=$'\t' read -r instance class < <(xprop -id "$window" WM_CLASS |
  sed -n 's/^WM_CLASS(STRING) = "\(.*\)", "\(.*\)"$/\1\t\2/p')
wanted_class=$(sed -n 's/^StartupWMClass=//p' "$entry")
wanted_instance=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
echo "window $window: instance \"$instance\", class \"$class\";" \
     "entry: Exec=$wanted_instance StartupWMClass=$wanted_class"
[ -n "$wanted_class" ] || { echo "FAIL: the entry has no StartupWMClass" >&2; exit 1; }
[ "$class" = "$wanted_class" ] || { echo "FAIL: window class is not StartupWMClass" >&2; exit 1; }
[ "$instance" = "$(basename "$wanted_instance")" ] ||
  { echo "FAIL: window instance is not the program the entry starts" >&2; exit 1; }
[ -z "${VELMORA_WINDOW_HOOK:-}" ] || "$VELMORA_WINDOW_HOOK" "$window" || exit 1

# Sourced by the scripts that drive the real windows program through its controls (bench/
# windows_real.sh, bench/windows_rescue.sh), before anything else: installs the tools, runs the
# script again under a private Xvfb with openbox (tests/app/under_wm.sh) and a private session bus,
# starts the accessibility bus there (the program runs with its accessibility bridge on, so that
# its controls and boxes can be found and read), and defines the driving functions below.
# Sets drive_launcher, the accessibility bus's process, for the script's clean-up.
for pkg in xdotool dbus-x11 python3-pyatspi at-spi2-core imagemagick; do
    dpkg -s "$pkg" >/dev/null 2>&1 ||
        apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=300 "$pkg" >/dev/null
done
drive_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [ -z "${DISPLAY:-}" ]; then
    exec "$drive_here/../tests/app/under_wm.sh" "$0" "$@"
fi
if [ -z "${VELMORA_BENCH_BUS:-}" ]; then
    VELMORA_BENCH_BUS=1 exec dbus-run-session -- "$0" "$@"
fi
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
drive_launcher=$!

# Clicks a control of the main window at its client coordinates.
click() {
    xdotool windowactivate --sync "$1" 2>/dev/null || true
    xdotool mousemove --sync --window "$1" "$2" "$3"
    sleep 0.2
    xdotool click 1
}
# Waits for a visible window whose title matches, and prints its id (not during a copy: a new
# xdotool every few milliseconds takes CPU from it).
window() {
    local id
    until id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -n 1) && [ -n "$id" ]; do
        sleep 0.02
    done
    echo "$id"
}
# Clicks a button of the main window until the dialog it opens shows. (The first click after the
# file dialog has closed is not always taken.)
open_dialog() {  # window x y title
    local tries
    for tries in 1 2 3 4 5; do
        click "$1" "$2" "$3"
        for _ in $(seq 25); do
            xdotool search --onlyvisible --name "$4" >/dev/null 2>&1 && return 0
            sleep 0.04
        done
    done
    echo "no dialog $4" >&2
    exit 1
}
# Presses Return in the dialog until it has gone (its name box may first take the Return for the
# completion it offers).
confirm() {
    while xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; do
        xdotool key Return
        sleep 0.3
    done
}
# Clicks (BUTTON, default 1) the showing control whose accessible name is NAME, wherever its
# window has put it.
click_named() {  # name [button]
    local xy
    xy=$(/usr/bin/python3 "$drive_here/windows_atspi.py" where "$1") || exit 1
    xdotool mousemove --sync ${xy}
    sleep 0.1
    xdotool click "${2:-1}"
}
# The slider position whose block size is kib.
position() { local p=1 k=2; while [ "$k" -lt "$1" ]; do k=$((k * 2)); p=$((p + 1)); done; echo "$p"; }

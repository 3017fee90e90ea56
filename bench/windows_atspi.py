#!/usr/bin/python3
# Finds the windows program's controls and measures its answers through the accessibility bus, for
# the scripts that drive the real program (bench/windows_rescue.sh).
#
#   windows_atspi.py where NAME [SECONDS]   waits (default 30 s) for a showing control named NAME
#                                           and prints its centre in screen coordinates: "X Y"
#   windows_atspi.py answers STOP_FILE      every 200 ms, times one call answered by the program's
#                                           GUI thread (the extents of its main window) until
#                                           STOP_FILE exists; prints "CALLS MEDIAN_MS MAX_MS"
import os, statistics, sys, time, pyatspi

MAIN_TITLE = "Velmora - a Quenthar Product"


def apps():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None:
            yield app


def showing(acc):
    try:
        return acc.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def find(acc, name, depth=0):
    try:
        if acc.name == name and showing(acc):
            return acc
        if depth < 12:
            for i in range(acc.childCount):
                found = find(acc.getChildAtIndex(i), name, depth + 1)
                if found is not None:
                    return found
    except Exception:
        pass
    return None


def where(name, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        for app in apps():
            acc = find(app, name)
            if acc is not None:
                e = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                if e.width > 0 and e.height > 0:
                    print(e.x + e.width // 2, e.y + e.height // 2)
                    return 0
        time.sleep(0.1)
    print(f"no showing control named {name!r}", file=sys.stderr)
    return 1


def main_window():
    while True:
        for app in apps():
            for i in range(app.childCount):
                acc = app.getChildAtIndex(i)
                if acc is not None and acc.name == MAIN_TITLE:
                    return acc.queryComponent()
        time.sleep(0.1)


def answers(stop_file):
    window = main_window()
    took = []
    while not os.path.exists(stop_file):
        t0 = time.monotonic()
        window.getExtents(pyatspi.DESKTOP_COORDS)
        took.append((time.monotonic() - t0) * 1000)
        time.sleep(max(0.0, 0.2 - (time.monotonic() - t0)))
    print(len(took), f"{statistics.median(took):.1f}" if took else "-",
          f"{max(took):.1f}" if took else "-")
    return 0


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "where":
        sys.exit(where(sys.argv[2], float(sys.argv[3]) if len(sys.argv) > 3 else 30))
    if len(sys.argv) == 3 and sys.argv[1] == "answers":
        sys.exit(answers(sys.argv[2]))
    print(__doc__ if __doc__ else "usage: see the head of this file", file=sys.stderr)
    sys.exit(2)

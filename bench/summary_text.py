#!/usr/bin/python3
# Waits for the summary box of the windows program (a dialog titled "Velmora") and prints the text
# of its labels, read through the accessibility bus; exits 1 when none shows within the seconds
# given (default 600). Used by bench/windows_real.sh.
import sys, time, pyatspi
deadline = time.time() + float(sys.argv[1] if len(sys.argv) > 1 else 600)


def find(acc, depth=0):
    try:
        if acc.getRoleName() in ("dialog", "alert") and acc.name == "Velmora":
            texts = []
            for i in range(acc.childCount):
                c = acc.getChildAtIndex(i)
                if c.getRoleName() == "label" and c.name: texts.append(c.name)
            return "\n".join(texts) or None
        if depth < 3:
            for i in range(acc.childCount):
                r = find(acc.getChildAtIndex(i), depth + 1)
                if r: return r
    except Exception:
        pass
    return None


while time.time() < deadline:
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        r = find(app) if app is not None else None
        if r:
            print(r); sys.exit(0)
    time.sleep(0.05)
sys.exit(1)

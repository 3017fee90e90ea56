#!/usr/bin/env python3
"""Damage layouts drawn the way media fail, and the counting of a rescue's reads over them.

    bench/failure_families.py families
    bench/failure_families.py layout FAMILY SEED OUT [SIZE]
    bench/failure_families.py count RANGES LOG IMAGE [TARGET]

`layout` writes the fault harness's "pos+len:kind" list (tests/cli/FaultInject.cpp) of one
layout of FAMILY, drawn with SEED (any integer; the same seed gives the same layout) over a
device of SIZE bytes (default 64 MiB). `count` reads the harness's read log and prints
"failing reads before 90 % / 99 % / 100 % of the good bytes, in all", the slow reads before 99 %
the seconds to 99 % and to the last good byte outside the slow ranges, and, given TARGET, whether it holds every good byte and zeros elsewhere.

A good byte is one a read on the 512-byte grid can deliver: a read that starts inside a bad area
fails, so the sector holding a bad area's end is lost too. Slow ranges read (late), so they are
good bytes; reads that start in them are counted as slow.
"""
import os
import random
import sys

KiB, MiB = 1024, 1 << 20


class Layout:
    """Bad ranges on a device of `size` bytes, kept apart by at least one sector."""

    def __init__(self, size, rng):
        self.size, self.r, self.areas = size, rng, []

    def free(self, pos, length):
        return (pos >= 0 and length > 0 and pos + length <= self.size and
                all(pos + length + 512 <= p or p + l + 512 <= pos for p, l, _ in self.areas))

    def add(self, pos, length, kind="e"):
        """Adds the range if it stays clear of the others; returns whether it did."""
        if self.free(pos, length):
            self.areas.append((pos, length, kind))
            return True
        return False

    def place(self, length, align, kind="e", lo=0, hi=None, tries=200):
        hi = self.size if hi is None else hi
        for _ in range(tries):
            if hi - lo - length <= 0:
                return None
            pos = (lo + self.r.randrange(0, hi - lo - length)) // align * align
            if self.add(pos, length, kind):
                return pos
        return None

    def ranges(self):
        return sorted(self.areas)


def sectors512(L):
    """Isolated weak sectors: single 512-byte sectors scattered over the surface."""
    for _ in range(L.r.randint(150, 900)):
        L.place(512, 512)


def weak4k(L):
    """Isolated weak sectors of a 4Kn disk: whole 4 KiB sectors, scattered."""
    for _ in range(L.r.randint(80, 500)):
        L.place(4 * KiB, 4 * KiB)


def zones(L):
    """Weak zones: patches of the surface where bad sectors cluster, with good gaps between them
    (a degraded patch reads here and there, not as one block)."""
    for _ in range(L.r.randint(3, 14)):
        span = int(2 ** L.r.uniform(16, 22))  # 64 KiB to 4 MiB of surface
        start = L.r.randrange(0, L.size - span) // 512 * 512
        density = L.r.uniform(0.05, 0.6)  # the share of its sectors that are bad
        at = start
        while at < start + span:
            run = L.r.choice([1, 1, 1, 2, 3, 8, 16]) * 512
            gap = int(L.r.expovariate(density) * 512 * L.r.uniform(0.5, 3)) // 512 * 512
            L.add(at, run)
            at += run + 512 + gap


def scratch4kn(L):
    """A head scratch on a 4Kn disk: the head crosses the scratch once a track, so bad runs of
    4 KiB sectors repeat with the track's length, with jitter as the tracks' lengths vary by
    zone and the scratch is not straight."""
    track = L.r.randrange(256, 2048) * 4 * KiB  # 1 to 8 MiB a track in this model
    at = L.r.randrange(0, track) // 4096 * 4096
    width = L.r.randint(1, 12)
    while at < L.size:
        jitter = int(L.r.gauss(0, track / 40)) // 4096 * 4096
        L.add(at + jitter, max(1, width + L.r.randint(-2, 4)) * 4 * KiB)
        at += track


def edges(L):
    """Damage at the very start and the very end of the device (the first tracks are the most
    used; the end is where a truncated or failing medium gives out), with a few more sectors
    near each edge."""
    first = int(2 ** L.r.uniform(9, 21)) // 512 * 512 or 512
    last = int(2 ** L.r.uniform(9, 21)) // 512 * 512 or 512
    L.add(0, first)
    L.add(L.size - last, last)
    for _ in range(L.r.randint(0, 12)):
        L.place(512 * L.r.randint(1, 8), 512, lo=0, hi=4 * MiB)
        L.place(512 * L.r.randint(1, 8), 512, lo=L.size - 4 * MiB)


def flaky(L):
    """Flaky sectors: they fail on the first try or two and read later, among some that never
    read and a few small bad areas."""
    for _ in range(L.r.randint(10, 80)):
        L.place(512 * L.r.choice([1, 1, 1, 2, 8]), 512, f"t{L.r.randint(1, 2)}")
    for _ in range(L.r.randint(0, 40)):
        L.place(512, 512)
    for _ in range(L.r.randint(0, 4)):
        L.place(int(2 ** L.r.uniform(12, 18)) // 512 * 512, 512)


def offgrid(L):
    """Bad areas that start and end off the 512-byte grid (an image taken from a partition, a
    file inside a file system): a sector's reads meet them part-way."""
    for _ in range(L.r.randint(4, 30)):
        L.place(int(2 ** L.r.uniform(5, 20)), 1)
    for _ in range(L.r.randint(0, 60)):
        L.place(L.r.randint(1, 700), 1)


def radial(L):
    """A disc's radial scratch: a spiral track crosses a radial line once a turn, and a turn is
    longer the further out it lies, so the bad runs come at spacings that grow along the disc."""
    first = L.r.randrange(64, 512) * KiB  # the innermost turn
    growth = L.r.uniform(0.005, 0.05) * first  # each turn this much longer
    width = L.r.uniform(1, 16)
    at, turn = L.r.randrange(0, int(first)), float(first)
    while at < L.size:
        run = max(1, int(width * turn / first * L.r.uniform(0.7, 1.3)))
        L.add(int(at) // 2048 * 2048, run * 2048)  # a CD's 2 KiB sectors
        turn += growth
        at += turn


def deadhead(L):
    """A dead head: the disk writes bands of tracks head by head, so one dead head of `heads`
    leaves every heads-th band unreadable. Bands are 384 KiB to 1 MiB here (a 64 MiB model of a
    drive's bands), a little longer towards the start as the outer zones hold more a track."""
    band = L.r.randrange(96, 256) * 4 * KiB
    # about 25 dead bands on the model, as many heads as that takes
    heads = max(2, round(L.size / (L.r.randint(20, 30) * band)))
    dead = L.r.randrange(heads)
    at, i = L.r.randrange(0, band) // 4096 * 4096 - band, 0
    while at < L.size:
        this = int(band * L.r.uniform(0.97, 1.03)) // 4096 * 4096
        if i % heads == dead:
            pos = max(0, at)
            L.add(pos, min(at + this, L.size) - pos)
        at += this
        i += 1


def deadzone(L):
    """A dead zone: one large area that never reads (a crashed patch, a failed region), with a
    few weak sectors around it."""
    length = int(2 ** L.r.uniform(21, 25)) // 512 * 512  # 2 to 32 MiB
    pos = L.place(length, 512)
    for _ in range(L.r.randint(0, 20) if pos is not None else 0):
        near = pos + L.r.choice([-1, 1]) * L.r.randrange(1, 4 * MiB)
        L.add(near // 512 * 512, 512 * L.r.randint(1, 4))


def slow(L):
    """Slow areas: weak patches that read, but only after the drive's own retries, so every
    read in them takes long; a few bad sectors inside and elsewhere. Kind d: 5 ms a 4 KiB read."""
    for _ in range(L.r.randint(1, 4)):
        length = L.r.randrange(128, 1024) * 4 * KiB
        pos = L.place(length, 4 * KiB, "d5000")
        if pos is None:
            continue
        # bad sectors inside the slow area split it; they must not overlap it in the harness
        L.areas.remove((pos, length, "d5000"))
        cuts = sorted(L.r.sample(range(1, length // 4096 - 1), L.r.randint(0, 6)))
        at = pos
        for c in cuts:
            cut = pos + c * 4096
            if cut - at >= 4096:
                L.add(at, cut - at - 512, "d5000")
                L.add(cut, 512)
                at = cut + 1024
        L.add(at, pos + length - at, "d5000")
    for _ in range(L.r.randint(0, 30)):
        L.place(512, 512)


def mix(L):
    """Several of the families on one device, as an old drive shows them."""
    chosen = L.r.sample([sectors512, weak4k, zones, scratch4kn, edges, offgrid, radial,
                         deadzone], L.r.randint(2, 4))
    for family in chosen:
        sub = Layout(L.size, L.r)
        sub.areas = L.areas
        family(sub)
        # each family drawn at its own scale would swamp the rest: thin them out
        while len(L.areas) > 1500:
            L.areas.pop(L.r.randrange(len(L.areas)))


FAMILIES = {f.__name__: f for f in (sectors512, weak4k, zones, scratch4kn, edges, flaky, offgrid,
                                    radial, deadhead, deadzone, slow, mix)}


def draw(family, seed, size=64 * MiB):
    L = Layout(size, random.Random(f"{family}/{seed}"))
    FAMILIES[family](L)
    return L.ranges()


def read_ranges(path):
    out = []
    for line in open(path):
        line = line.strip()
        if not line:
            continue
        pos, rest = line.split("+")
        length, kind = rest.split(":")
        out.append((int(pos), int(length), kind))
    return out


def count(ranges_path, log, img, target=None):
    size = os.path.getsize(img)
    good = bytearray(b"\1") * size  # 1: a good byte not yet delivered
    slow = []
    for pos, length, kind in read_ranges(ranges_path):
        if kind.startswith("d"):
            slow.append((pos, pos + length))
            continue
        if kind.startswith("t"):
            continue  # a flaky sector reads in the end
        end = min(size, (pos + length + 511) // 512 * 512)
        good[pos:end] = bytes(end - pos)
    good_total = good.count(1)
    fast = bytearray(good)  # the good bytes outside the slow ranges
    for begin, end in slow:
        fast[begin:end] = bytes(end - begin)
    fast_total, fast_got, t_fast = fast.count(1), 0, None
    exact = None
    if target:
        exact = False
        if os.path.exists(target):
            with open(img, "rb") as f:
                src = f.read()
            with open(target, "rb") as f:
                t = f.read()
            exact = len(t) == size
            at = 0
            while at < size and exact:
                flag = good[at]
                end = good.find(b"\0" if flag else b"\1", at)
                end = size if end < 0 else end
                exact = t[at:end] == (src[at:end] if flag else bytes(end - at))
                at = end
    got = failing = slow_reads = 0
    marks, slow_at99, first_us, t99 = {}, None, None, None
    import bisect
    starts = [s for s, _ in slow]
    for line in open(log):
        us, pos, _, result = map(int, line.split())
        first_us = us if first_us is None else first_us
        i = bisect.bisect_right(starts, pos) - 1
        if i >= 0 and slow[i][0] <= pos < slow[i][1]:
            slow_reads += 1
        if result < 0:
            failing += 1
            continue
        end = min(pos + result, size)
        fast_got += fast[pos:end].count(1)
        fast[pos:end] = bytes(end - pos)
        if t_fast is None and fast_got >= fast_total:
            t_fast = (us - first_us) / 1e6
        got += good[pos:end].count(1)
        good[pos:end] = bytes(end - pos)
        for frac in (0.90, 0.99, 1.0):
            if frac not in marks and got >= frac * good_total:
                marks[frac] = failing
                if frac == 0.99:
                    slow_at99, t99 = slow_reads, (us - first_us) / 1e6
    return {"marks": [marks.get(f) for f in (0.90, 0.99, 1.0)], "failing": failing,
            "slow99": slow_at99, "t99": t99, "tfast": t_fast, "exact": exact}


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "families":
        print(" ".join(FAMILIES))
    elif len(sys.argv) in (5, 6) and sys.argv[1] == "layout":
        size = int(sys.argv[5]) if len(sys.argv) == 6 else 64 * MiB
        with open(sys.argv[4], "w") as out:
            out.writelines(f"{p}+{l}:{k}\n" for p, l, k in draw(sys.argv[2], int(sys.argv[3]),
                                                                    size))
    elif len(sys.argv) in (5, 6) and sys.argv[1] == "count":
        c = count(*sys.argv[2:])
        show = lambda v: "-" if v is None else f"{v}"
        print(" ".join(show(v) for v in c["marks"]), c["failing"], show(c["slow99"]),
              "-" if c["t99"] is None else f"{c['t99']:.2f}",
              "-" if c["tfast"] is None else f"{c['tfast']:.2f}",
              {None: "", True: "exact", False: "NOT-EXACT"}[c["exact"]])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Where a file system image keeps each file, found without the reader under test, the damage a
seed places from that layout, and the judgement of what velmora-cli made of the damaged device.

  fs_truth.py layout FS IMAGE > LAYOUT.json      FS: ext4 (debugfs), vfat (a FAT32 parser of
                                                 our own), iso9660 (its directory records), ntfs
                                                 (ntfsinfo)
  fs_truth.py damage LAYOUT.json SEED > TRUTH.json
  fs_truth.py bad TRUTH.json                     the bad areas, "POS+LEN,..." for velmora_badfs
  fs_truth.py judge TRUTH.json TREE FILES_OUT EXTRACT_DIR FILL
  fs_truth.py peer TRUTH.json TREE COPY_DIR [LOST_DIR]   the figures of a peer pipeline's copy

A layout lists every file ("path", "size", "id", "extents": image byte ranges in file order that
hold exactly its bytes), every folder ("path", "extents" of its directory data, "entries": the
image byte ranges of each child's directory entry) and "records": the image bytes of a file's own
record (an inode, an MFT record, the FAT entries of its clusters). Paths are relative to the file
system's root. The truth sorts every file into one of: whole (its bytes, its record and its entry
all readable), hit (bytes in bad sectors: "unreadable" in file offsets), record (its record in a
bad sector), name (its directory entry in a bad sector).
"""
import hashlib
import json
import os
import random
import re
import struct
import subprocess
import sys

SECTOR = 512


def merge(ranges):
    out = []
    for pos, end in sorted(ranges):
        if out and pos <= out[-1][1]:
            out[-1][1] = max(out[-1][1], end)
        else:
            out.append([pos, end])
    return out


def overlap(ranges, bad):
    """The parts of ranges ([pos, len] image pieces) inside bad ([pos, end] sorted)."""
    n = 0
    for pos, length in ranges:
        for bpos, bend in bad:
            n += max(0, min(pos + length, bend) - max(pos, bpos))
    return n


def file_bad_offsets(extents, bad):
    """The file offsets [pos, len] of a file's bytes that lie in bad sectors, merged."""
    out, off = [], 0
    for pos, length in extents:
        for bpos, bend in bad:
            lo, hi = max(pos, bpos), min(pos + length, bend)
            if lo < hi:
                out.append([off + lo - pos, off + hi - pos])
        off += length
    return [[p, e - p] for p, e in merge(out)]


def runs(blocks, size, unit, base=0):
    """Image extents [pos, len] of a file held in blocks (in order) of unit bytes."""
    out, left = [], size
    for b in blocks:
        if left <= 0:
            break
        take = min(unit, left)
        pos = base + b * unit
        if out and out[-1][0] + out[-1][1] == pos:
            out[-1][1] += take
        else:
            out.append([pos, take])
        left -= take
    return out


# ---- ext4: debugfs ---------------------------------------------------------------------------


def debugfs(image, commands):
    """Runs debugfs commands on image; returns each command's output lines."""
    script = "".join(c + "\n" for c in commands)
    res = subprocess.run(["debugfs", "-f", "-", image], input=script.encode(),
                         capture_output=True)
    out, cur = {}, None
    for line in res.stdout.decode("utf-8", "surrogateescape").splitlines():
        if line.startswith("debugfs: "):
            cur = line[len("debugfs: "):]
            out[cur] = []
        elif cur is not None:
            out[cur].append(line)
    return out


def layout_ext4(image):
    with open(image, "rb") as f:
        f.seek(1024)
        sb = f.read(1024)
    block = 1024 << struct.unpack_from("<I", sb, 24)[0]
    files, dirs, records, pending = [], [], {}, [""]
    while pending:
        level, pending = pending, []
        listing = debugfs(image, ['ls -p "/%s"' % d for d in level])
        for d in level:
            entries = []
            for line in listing['ls -p "/%s"' % d]:
                m = re.match(r"^/(\d+)/(\d+)/\d+/\d+/(.*)/(\d*)/$", line)
                if not m or m.group(3) in (".", "..") or m.group(3) == "lost+found" and d == "":
                    continue
                ino, mode, name = int(m.group(1)), int(m.group(2), 8), m.group(3)
                path = d + "/" + name if d else name
                entries.append((ino, mode, path, int(m.group(4) or 0)))
            dirs.append({"path": d, "entries": {}, "names": {e[2]: e[0] for e in entries}})
            for ino, mode, path, size in entries:
                if mode & 0o170000 == 0o040000:
                    pending.append(path)
                elif mode & 0o170000 == 0o100000:
                    files.append({"path": path, "size": size, "id": ino})
    byname = {f["path"]: f for f in files}
    cmds = ['blocks "/%s"' % p for p in list(byname) + [d["path"] for d in dirs]]
    cmds += ['imap "/%s"' % p for p in list(byname) + [d["path"] for d in dirs if d["path"]]]
    out = debugfs(image, cmds)
    for f in files:
        blocks = [int(b) for b in " ".join(out['blocks "/%s"' % f["path"]]).split()]
        f["extents"] = runs(blocks, f["size"], block)
        m = re.search(r"located at block (\d+), offset (0x[0-9a-f]+)",
                      " ".join(out['imap "/%s"' % f["path"]]))
        records[f["path"]] = [[int(m.group(1)) * block + int(m.group(2), 16), 256]]
    for d in dirs:
        m = re.search(r"located at block (\d+), offset (0x[0-9a-f]+)",
                      " ".join(out.get('imap "/%s"' % d["path"], [])))
        if m and d["path"]:
            records[d["path"]] = [[int(m.group(1)) * block + int(m.group(2), 16), 256]]
    with open(image, "rb") as img:
        for d in dirs:
            blocks = [int(b) for b in " ".join(out['blocks "/%s"' % d["path"]]).split()]
            d["extents"] = runs(blocks, len(blocks) * block, block)
            # The entries of a linear directory, block by block: inode, rec_len, name_len.
            for b in blocks:
                img.seek(b * block)
                data = img.read(block)
                off = 0
                while off + 8 <= block:
                    ino, rec, nlen = struct.unpack_from("<IHB", data, off)
                    if rec < 8:
                        break
                    name = data[off + 8:off + 8 + nlen].decode("utf-8", "surrogateescape")
                    path = d["path"] + "/" + name if d["path"] else name
                    if ino and path in d["names"]:
                        d["entries"][path] = [[b * block + off, 8 + nlen]]
                    off += rec
            del d["names"]
    return {"fs": "ext4", "files": files, "dirs": dirs, "records": records, "unit": block}


# ---- vfat: FAT32 -----------------------------------------------------------------------------


def layout_vfat(image):
    img = open(image, "rb")
    bs = img.read(512)
    bps, spc = struct.unpack_from("<HB", bs, 11)
    reserved, nfats = struct.unpack_from("<HB", bs, 14)
    fatsz, root = struct.unpack_from("<I", bs, 36)[0], struct.unpack_from("<I", bs, 44)[0]
    if struct.unpack_from("<H", bs, 22)[0] != 0:
        sys.exit("vfat layout: FAT32 only")
    fat_pos = reserved * bps
    img.seek(fat_pos)
    fat = img.read(fatsz * bps)
    data_pos = (reserved + nfats * fatsz) * bps
    csize = spc * bps

    def chain(c):
        out = []
        while 2 <= c < 0x0FFFFFF8 and len(out) < 1 << 20:
            out.append(c)
            c = struct.unpack_from("<I", fat, c * 4)[0] & 0x0FFFFFFF
        return out

    def fat_entries(clusters):
        return [[fat_pos + c * 4, 4] for c in clusters]

    files, dirs, records, pending = [], [], {}, [("", root)]
    while pending:
        d, first = pending.pop(0)
        clusters = chain(first)
        entry = {"path": d, "extents": runs([c - 2 for c in clusters], len(clusters) * csize,
                                            csize, data_pos), "entries": {}}
        dirs.append(entry)
        records.setdefault(d, []).extend(fat_entries(clusters))
        lfn, slots = {}, []
        for c in clusters:
            img.seek(data_pos + (c - 2) * csize)
            data = img.read(csize)
            for off in range(0, csize, 32):
                e = data[off:off + 32]
                pos = data_pos + (c - 2) * csize + off
                if e[0] == 0:
                    break
                if e[0] == 0xE5:
                    lfn, slots = {}, []
                    continue
                if e[11] == 0x0F:
                    part = e[1:11] + e[14:26] + e[28:32]
                    lfn[e[0] & 0x1F] = part
                    slots.append([pos, 32])
                    continue
                short = e[0:8].rstrip(b" ").decode("latin-1")
                ext = e[8:11].rstrip(b" ").decode("latin-1")
                if lfn:
                    raw = b"".join(lfn[k] for k in sorted(lfn))
                    name = raw.decode("utf-16-le").split("\0")[0]
                else:  # lower case kept in the case bits of the entry
                    short = short.lower() if e[12] & 0x08 else short
                    ext = ext.lower() if e[12] & 0x10 else ext
                    name = short + ("." + ext if ext else "")
                slots.append([pos, 32])
                attr = e[11]
                cl = struct.unpack_from("<H", e, 20)[0] << 16 | struct.unpack_from("<H", e, 26)[0]
                size = struct.unpack_from("<I", e, 28)[0]
                path = d + "/" + name if d else name
                if name not in (".", "..") and not attr & 0x08:
                    entry["entries"][path] = slots
                    if attr & 0x10:
                        pending.append((path, cl))
                    else:
                        cs = chain(cl) if size else []
                        files.append({"path": path, "size": size, "id": pos // 32,
                                      "extents": runs([x - 2 for x in cs], size, csize, data_pos)})
                        records[path] = fat_entries(cs)
                lfn, slots = {}, []
    return {"fs": "vfat", "files": files, "dirs": dirs, "records": records, "unit": csize,
            "fat": [fat_pos, fatsz * bps]}


# ---- ISO 9660: its directory records, the names of the Joliet tree ----------------------------


def layout_iso9660(image):
    img = open(image, "rb")

    def read(lba, n):
        img.seek(lba * 2048)
        return img.read(n)

    trees = []
    for vd in range(16, 32):
        d = read(vd, 2048)
        if d[0] == 255:
            break
        if d[0] == 1 or (d[0] == 2 and d[88:91] in (b"%/@", b"%/C", b"%/E")):
            trees.append((d[0] == 2, d[156:156 + 34]))
    files, dirs, records = {}, {}, {}
    for joliet, rootrec in trees:
        pending = [("", struct.unpack_from("<I", rootrec, 2)[0],
                    struct.unpack_from("<I", rootrec, 10)[0])]
        while pending:
            path, lba, size = pending.pop(0)
            ent = dirs.setdefault(path, {"path": path, "extents": [], "entries": {}})
            ent["extents"].append([lba * 2048, size])
            data = read(lba, size)
            off = 0
            while off < size:
                n = data[off]
                if n == 0:
                    off = (off // 2048 + 1) * 2048
                    continue
                rec = data[off:off + n]
                ext, length, flags, nlen = (struct.unpack_from("<I", rec, 2)[0],
                                            struct.unpack_from("<I", rec, 10)[0], rec[25], rec[32])
                ident = rec[33:33 + nlen]
                if ident not in (b"\0", b"\1"):
                    mode = 0o100000
                    if joliet:
                        name = ident.decode("utf-16-be")
                    else:
                        name = ident.decode("latin-1").split(";")[0]
                        su = 33 + nlen + (1 - nlen % 2)
                        while su + 4 <= n:  # Rock Ridge: the NM entry holds the name
                            sig, ln = rec[su:su + 2], rec[su + 2]
                            if ln < 4:
                                break
                            if sig == b"NM":
                                name = rec[su + 5:su + ln].decode("utf-8", "surrogateescape")
                            elif sig == b"PX":
                                mode = struct.unpack_from("<I", rec, su + 4)[0]
                            su += ln
                    if joliet and name.endswith(";1"):
                        name = name[:-2]
                    child = path + "/" + name if path else name
                    ent["entries"].setdefault(child, []).append([lba * 2048 + off, n])
                    if flags & 2:
                        pending.append((child, ext, length))
                    elif not joliet and mode & 0o170000 == 0o100000:
                        files[child] = {"path": child, "size": length, "id": ext,
                                        "extents": [[ext * 2048, length]] if length else []}
                off += n
    return {"fs": "iso9660", "files": list(files.values()), "dirs": list(dirs.values()),
            "records": records, "unit": 2048}


# ---- NTFS: ntfsinfo --------------------------------------------------------------------------


def layout_ntfs(image, tree):
    out = subprocess.run(["ntfsinfo", "-m", image], capture_output=True, text=True).stdout
    csize = int(re.search(r"Cluster Size:\s+(\d+)", out).group(1))
    rec = int(re.search(r"MFT Record Size:\s+(\d+)", out).group(1))
    mft = subprocess.run(["ntfsinfo", "-v", "-i", "0", image], capture_output=True,
                         text=True).stdout
    mft_runs = parse_runlist([a for a in mft.split("Dumping attribute ")
                              if a.startswith("$DATA")], csize)
    files, dirs, records = [], [], {}
    # The folders' entries are left out: NTFS keeps each name in the file's own record too.
    for root, _, fnames in os.walk(tree):
        rel = os.path.relpath(root, tree)
        rel = "" if rel == "." else rel
        dirs.append({"path": rel, "extents": [], "entries": {}})
        for name in fnames:
            path = os.path.join(rel, name) if rel else name
            if os.path.islink(os.path.join(tree, path)):
                continue
            info = subprocess.run(["ntfsinfo", "-v", "-F", "/" + path, image],
                                  capture_output=True, text=True).stdout
            ino = int(re.search(r"from mft record (\d+)", info).group(1))
            size = os.path.getsize(os.path.join(tree, path))
            files.append({"path": path, "size": size, "id": ino,
                          "extents": ntfs_data(info, size, csize)})
            records[path] = [[mft_pos(mft_runs, ino * rec), rec]]
    return {"fs": "ntfs", "files": files, "dirs": dirs, "records": records, "unit": csize}


def parse_runlist(parts, csize):
    out = []
    for part in parts:
        for m in re.finditer(r"^\s*0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s*$", part,
                             re.M):
            out.append([int(m.group(2), 16) * csize, int(m.group(3), 16) * csize])
    return out


def mft_pos(mft, off):
    for pos, length in mft:
        if off < length:
            return pos + off
        off -= length
    raise ValueError("MFT offset past its runs")


def ntfs_data(info, size, csize):
    for a in info.split("Dumping attribute "):
        if not a.startswith("$DATA") or not re.search(r"Name length:\s+0 ", a):
            continue
        if not re.search(r"Resident:\s+No", a):
            return []  # inside the record: the record stands for it
        out, left = [], size
        for pos, length in parse_runlist([a], csize):
            take = min(length, left)
            if take > 0:
                out.append([pos, take])
            left -= take
        return out
    return []


# ---- damage and the truth --------------------------------------------------------------------


def pick_damage(lay, seed):
    rnd = random.Random(seed)
    files = sorted(lay["files"], key=lambda f: f["path"])
    byext = {}
    bad, story = [], []
    dirs = [d for d in lay["dirs"] if d["path"]
            and sum(1 for f in files if os.path.dirname(f["path"]) == d["path"]) >= 2]
    # A directory sector that holds entries of files only: the folder loses those names.
    dirs.sort(key=lambda d: d["path"])
    rnd.shuffle(dirs)
    fileset = {f["path"] for f in files}
    for d in dirs:
        sectors = {}
        for child, slots in sorted(d["entries"].items()):
            for pos, length in slots:
                for s in range(pos // SECTOR, (pos + length - 1) // SECTOR + 1):
                    sectors.setdefault(s, set()).add(child)
        good = [s for s, c in sorted(sectors.items()) if c <= fileset]
        if good:
            s = rnd.choice(good)
            # Every copy of the entries (ISO: the primary tree and the Joliet tree).
            names = sectors[s]
            for child in names:
                for pos, length in d["entries"][child]:
                    bad.append([pos // SECTOR * SECTOR, (pos // SECTOR + 1) * SECTOR])
            story.append("directory %s: the entries of %d files" % (d["path"], len(names)))
            break
    bad = merge(bad)
    spent = {p for p in fileset if any(overlap(s, bad) for s in
                                       [x["entries"].get(p, []) for x in lay["dirs"]])}
    # A record: one file's own inode or MFT record, or the FAT entries of its clusters.
    cands = [f for f in files if f["path"] not in spent and lay["records"].get(f["path"])
             and f["size"] > 0]
    if cands and lay["fs"] != "iso9660":
        f = rnd.choice(cands)
        pos = lay["records"][f["path"]][-1][0]
        bad.append([pos // SECTOR * SECTOR, pos // SECTOR * SECTOR + SECTOR])
        story.append("record of %s" % f["path"])
    bad = merge(bad)

    def touched(f):
        return overlap(f["extents"], bad) or overlap(lay["records"].get(f["path"], []), bad)

    # Data: off the sector grid, within one sector, across sectors, across a block.
    # On ext4 a file whose name is lost keeps its inode: bytes of it in a bad sector too, so that
    # the list must name it by number.
    nameless = [f for f in files if f["path"] in spent and f["size"] >= 8192 and not touched(f)]
    if lay["fs"] == "ext4" and nameless:
        f = nameless[rnd.randrange(len(nameless))]
        off = rnd.randrange(f["size"] - 600)
        bad.extend(image_ranges(f["extents"], off, 600))
        story.append("data of the nameless %s at %d+600" % (f["path"], off))
    big = [f for f in files if f["size"] >= 8192 and not touched(f) and f["path"] not in spent]
    for i in range(4):
        if not big:
            break
        f = big.pop(rnd.randrange(len(big)))
        size = f["size"]
        if i == 0:
            off, ln = rnd.randrange(size // 512) * 512 + 100, 1 + rnd.randrange(300)
        elif i == 1:
            off, ln = rnd.randrange(size // 4096 - 1) * 4096 + 3900, 4096 + rnd.randrange(600)
        else:
            off, ln = 1 + rnd.randrange(size - 4000), 513 + rnd.randrange(3000)
        ln = min(ln, size - off)
        bad.extend(image_ranges(f["extents"], off, ln))
        story.append("data of %s at %d+%d" % (f["path"], off, ln))
    # Across two files that lie end to start on the image.
    starts = {f["extents"][0][0]: f for f in big if f["extents"]}
    pairs = []
    for a in big:
        if not a["extents"]:
            continue
        end = a["extents"][-1][0] + a["extents"][-1][1]
        nxt = -(-end // lay["unit"]) * lay["unit"]
        if nxt in starts and starts[nxt] is not a:
            pairs.append((a, starts[nxt]))
    if pairs:
        a, b = pairs[rnd.randrange(len(pairs))]
        end = a["extents"][-1][0] + a["extents"][-1][1]
        bad.append([end - 300, b["extents"][0][0] + 700])
        story.append("across %s and %s" % (a["path"], b["path"]))
    return [[p // SECTOR * SECTOR, -(-e // SECTOR) * SECTOR] for p, e in merge(bad)], story


def image_ranges(extents, off, ln):
    out, at = [], 0
    for pos, length in extents:
        lo, hi = max(off, at), min(off + ln, at + length)
        if lo < hi:
            out.append([pos + lo - at, pos + hi - at])
        at += length
    return out


def truth(lay, bad, story):
    bad = merge(bad)
    named_lost = set()
    for d in lay["dirs"]:
        for child, slots in d["entries"].items():
            if overlap(slots, bad):
                named_lost.add(child)
    # Below a folder whose name or record is lost everything is lost by name too.
    dirpaths = {x["path"] for x in lay["dirs"]}
    lost_dirs = sorted(p for p in dirpaths if p and (
        p in named_lost or overlap(lay["records"].get(p, []), bad)))
    # The half of the files' bytes that lies first on the image ends at "middle".
    pieces = sorted(e for f in lay["files"] for e in f["extents"])
    total, at, middle = sum(e[1] for e in pieces), 0, 0
    for pos, length in pieces:
        at += length
        if at * 2 >= total:
            middle = (pos + length) // SECTOR * SECTOR
            break
    out = {"fs": lay["fs"], "bad": bad, "story": story, "files": [], "lost_dirs": lost_dirs,
           "middle": middle}
    for f in lay["files"]:
        rec = lay["records"].get(f["path"], [])
        kind, hit = "whole", file_bad_offsets(f["extents"], bad)
        if f["path"] in named_lost or any(f["path"].startswith(p + "/") for p in lost_dirs):
            kind = "name"
        elif overlap(rec, bad):
            kind = "record"
        elif hit:
            kind = "hit"
        # What must be read to know the file by its path: its own entry and its folders'.
        parts = f["path"].split("/")
        chain = ["/".join(parts[:k]) for k in range(1, len(parts) + 1)]
        slots = [s for d in lay["dirs"] for c in chain for s in d["entries"].get(c, [])]
        out["files"].append({"path": f["path"], "size": f["size"], "id": f["id"], "kind": kind,
                             "unreadable": hit, "extents": f["extents"], "meta": rec + slots})
    return out


# ---- the judgement ---------------------------------------------------------------------------


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def expected_bytes(tree, f, fill):
    with open(os.path.join(tree, f["path"]), "rb") as src:
        data = bytearray(src.read())
    for pos, ln in f["unreadable"]:
        data[pos:pos + ln] = bytes([fill]) * ln
    return bytes(data)


def differing(x, y, fill=None):
    """How many bytes of x differ from y at the same place (not counting the fill byte's), over
    their common length; compared a block at a time, byte by byte only where a block differs."""
    n = 0
    for at in range(0, min(len(x), len(y)), 4096):
        a, b = x[at:at + 4096], y[at:at + 4096]
        if a != b[:len(a)]:
            n += sum(1 for p, q in zip(a, b) if p != q and p != fill)
    return n


def true_or_fill(path, source, fill):
    """Whether every byte of path is the source's byte at its place, or the fill byte."""
    with open(path, "rb") as a, open(source, "rb") as b:
        x, y = a.read(), b.read()
    return len(x) == len(y) and differing(x, y, fill) == 0


def judge(t, tree, files_out, dest, fill):
    """Prints 'ok'/'FAIL' lines and figures; returns whether every check held."""
    failed = []

    def check(what, problems):
        print(("ok    " if not problems else "FAIL  ") + what)
        for p in problems[:8]:
            print("      " + p)
        if len(problems) > 8:
            print("      … %d more" % (len(problems) - 8))
        if problems:
            failed.append(what)

    listed, ids = {}, set()
    for line in open(files_out, encoding="utf-8", errors="surrogateescape"):
        line = line.rstrip("\n")
        m = re.match(r"^(/[^\t]*)\t(\d+|unknown)", line)
        if m:
            listed[m.group(1)] = int(m.group(2)) if m.group(2).isdigit() else m.group(2)
        for m in re.finditer(r"\b(?:inode|record|entry|id)\s+#?(\d+)", line):
            ids.add(int(m.group(1)))
    # The hit list names a path as the file system gives it: "/" + the path under our root.
    by = {k: [f for f in t["files"] if f["kind"] == k] for k in ("whole", "hit", "record", "name")}
    want = {"/" + f["path"]: sum(l for _, l in f["unreadable"]) for f in by["hit"]}
    lost = {"/" + p for p in [f["path"] for f in by["record"] + by["name"]] + t["lost_dirs"]}
    # A nameless file with bytes in bad sectors is named by its number ("<inode 27>").
    # One under a folder whose own name is lost keeps its name below that folder, which is
    # named by its number ("<inode 174>/music/a.dat"): the file's path ends with what follows.
    numbered, under = {}, {}
    for line in open(files_out, encoding="utf-8", errors="surrogateescape"):
        m = re.match(r"^<[a-z ]+ (\d+)>\t(\d+)", line)
        if m:
            numbered[int(m.group(1))] = int(m.group(2))
        m = re.match(r"^<[a-z ]+ \d+>(/[^\t]+)\t(\d+)", line)
        if m:
            under[m.group(1)] = int(m.group(2))

    def named_under(path):
        return next((n for rest, n in under.items() if ("/" + path).endswith(rest)), None)

    if t["fs"] == "ext4":
        check("--files names every nameless file with bytes in bad sectors by its number",
              ["wanted <inode %d>\t%d (%s), got %s" % (f["id"], n, f["path"], numbered.get(f["id"]))
               for f in by["name"] for n in [sum(l for _, l in f["unreadable"])]
               if n and numbered.get(f["id"]) != n and named_under(f["path"]) != n])
    check("--files names every file with bytes in bad sectors, with its unreadable bytes",
          ["wanted %s\t%d, got %s" % (p, n, listed.get(p)) for p, n in sorted(want.items())
           if listed.get(p) != n])
    check("--files names no other file (a path the file system does not hold, or a whole file)",
          ["%s listed" % p for p in sorted(listed) if p not in want and p not in lost])

    present = {}
    for root, _, names in os.walk(dest):
        for n in names:
            p = os.path.join(root, n)
            if os.path.isfile(p) and not os.path.islink(p):
                present[os.path.relpath(p, dest)] = p
    # A file whose record is in a bad sector is named as hit, unless the file system keeps a
    # copy of the record (the second FAT) and the file comes out whole.
    rec_missing = [f["path"] for f in by["record"]
                   if "/" + f["path"] not in listed and f["id"] not in ids
                   and not (f["path"] in present and
                            digest(present[f["path"]]) == digest(os.path.join(tree, f["path"])))]
    check("--files names every file whose record is in a bad sector, unless it comes out whole",
          rec_missing)
    problems = []
    for f in by["whole"]:
        p = present.get(f["path"])
        if p is None:
            problems.append("missing: " + f["path"])
        elif digest(p) != digest(os.path.join(tree, f["path"])):
            problems.append("differs: " + f["path"])
    check("--extract writes every file with readable data and metadata byte for byte", problems)
    problems = []
    for f in by["hit"]:
        p = present.get(f["path"])
        if p is None:
            problems.append("missing: " + f["path"])
            continue
        with open(p, "rb") as got_f:
            if got_f.read() != expected_bytes(tree, f, fill):
                problems.append("not the fill exactly in its bad sectors: " + f["path"])
    if t["fs"] == "ext4":  # and the nameless ones in their folder, by inode
        for f in by["name"]:
            if not f["unreadable"]:
                continue
            p = present.get(os.path.join("nameless", "inode-%d" % f["id"]))
            if p is None:
                p = next((q for rel, q in present.items() if rel.startswith("nameless/inode-")
                          and "/" in rel[len("nameless/inode-"):]
                          and f["path"].endswith(rel.split("/", 2)[2])), None)
            if p is None:
                problems.append("missing: nameless/inode-%d (%s)" % (f["id"], f["path"]))
                continue
            with open(p, "rb") as got_f:
                if got_f.read() != expected_bytes(tree, f, fill):
                    problems.append("not the fill exactly in its bad sectors: nameless/inode-%d"
                                    % f["id"])
    check("--extract writes every hit file with the fill byte exactly in its bad sectors",
          problems)
    # What the names lost and the records lost still give must be true: a file at a made path is
    # the made file (or, for one with a lost record, absent), and a nameless one holds some
    # made file's bytes.
    made = {f["path"] for f in t["files"]}
    known = {digest(os.path.join(tree, f["path"])): f["path"] for f in t["files"]}
    strays, wrong, found_nameless = [], [], 0
    for rel, p in present.items():
        if rel in made:
            f = next(x for x in t["files"] if x["path"] == rel)
            if f["kind"] in ("record", "name") and not true_or_fill(p, os.path.join(tree, rel),
                                                                 fill):
                wrong.append("a file with a lost %s written with bytes it does not hold: %s"
                             % (f["kind"], rel))
        else:
            d = digest(p)
            if d in known:
                found_nameless += 1
            elif os.path.getsize(p) > 0:
                strays.append(rel)
    check("--extract writes nothing untrue for the files whose record or name is lost", wrong)
    for rel in strays[:5]:
        print("      written, not a made file: " + rel)
    whole_named = sum(1 for f in by["whole"] if f["path"] in present)
    print("figures: %d files; whole %d, hit %d, record lost %d, name lost %d" %
          (len(t["files"]), len(by["whole"]), len(by["hit"]), len(by["record"]), len(by["name"])))
    print("ours: files at their path %d, of them whole %d; nameless files whole by content %d;"
          " other files %d" % (sum(1 for r in present if r in made),
                               sum(1 for r, p in present.items() if r in made and
                                   digest(p) == digest(os.path.join(tree, r))),
                               found_nameless, len(strays)))
    return not failed


def map_missing(path):
    """The areas of a ddrescue-format map that are not "+", as [pos, end]."""
    out, rows = [], False
    for line in open(path):
        w = line.split()
        if not w or w[0] == "#":
            rows = rows or (len(w) > 2 and w[1] == "pos")
            continue
        if rows and len(w) >= 3 and w[2] != "+":
            out.append([int(w[0], 0), int(w[0], 0) + int(w[1], 0)])
        rows = True if rows or len(w) == 2 else rows
    return merge(out)


def judge_partial(t, mapfile, files_out):
    """The hit list over a partial map: every file the map lets the reader know (its record and
    entries rescued) is listed exactly when it has bytes the map does not hold, with their
    count. Prints the counts; returns whether it held."""
    missing = map_missing(mapfile)
    listed = {}
    for line in open(files_out, encoding="utf-8", errors="surrogateescape"):
        m = re.match(r"^(/[^\t]*)\t(\d+)", line)
        if m:
            listed[m.group(1)] = int(m.group(2))
    problems, known, want_n = [], 0, 0
    for f in t["files"]:
        if overlap(f["meta"], missing):
            continue
        known += 1
        want = overlap(f["extents"], missing)
        want_n += want > 0
        got = listed.get("/" + f["path"])
        if (got or 0) != want and not (want == 0 and got is None):
            problems.append("/%s: wanted %s, got %s" % (f["path"], want or "not listed", got))
    print("      %d files known from the partial map, %d of them with bytes it does not hold;"
          " %d lines" % (known, want_n, len(listed)))
    for p in problems[:8]:
        print("      " + p)
    return not problems, len(listed)


def peer(t, tree, copy, lost):
    """The figures of a peer pipeline's copy: files whole at their path, files named, files whole
    found nameless in LOST, bytes lost."""
    whole = named = 0
    lost_bytes = 0
    rescued_by_content = set()
    if lost and os.path.isdir(lost):
        for root, _, names in os.walk(lost):
            for n in names:
                p = os.path.join(root, n)
                if os.path.isfile(p) and not os.path.islink(p):
                    rescued_by_content.add(digest(p))
    nameless = 0
    for f in t["files"]:
        src = os.path.join(tree, f["path"])
        p = os.path.join(copy, f["path"])
        if os.path.isfile(p):
            named += 1
            with open(src, "rb") as a, open(p, "rb") as b:
                x, y = a.read(), b.read()
            diff = differing(x, y) + max(0, len(x) - len(y))
            if diff == 0 and len(x) == len(y):
                whole += 1
            lost_bytes += diff
        elif digest(src) in rescued_by_content:
            nameless += 1
        else:
            lost_bytes += f["size"]
    print("%d %d %d %d" % (whole, named, nameless, lost_bytes))


def main():
    cmd = sys.argv[1]
    if cmd == "layout":
        fs, image = sys.argv[2], sys.argv[3]
        lay = {"ext4": layout_ext4, "vfat": layout_vfat, "iso9660": layout_iso9660}.get(fs)
        lay = lay(image) if lay else layout_ntfs(image, sys.argv[4])
        json.dump(lay, sys.stdout)
    elif cmd == "damage":
        lay = json.load(open(sys.argv[2]))
        bad, story = pick_damage(lay, int(sys.argv[3]))
        json.dump(truth(lay, bad, story), sys.stdout, indent=0)
    elif cmd == "middle":
        print(json.load(open(sys.argv[2]))["middle"])
    elif cmd == "bad":
        t = json.load(open(sys.argv[2]))
        print(",".join("%d+%d" % (p, e - p) for p, e in t["bad"]))
    elif cmd == "judge":
        t = json.load(open(sys.argv[2]))
        sys.exit(0 if judge(t, sys.argv[3], sys.argv[4], sys.argv[5], int(sys.argv[6])) else 1)
    elif cmd == "partial":
        ok, n = judge_partial(json.load(open(sys.argv[2])), sys.argv[3], sys.argv[4])
        sys.exit(0 if ok else 1)
    elif cmd == "peer":
        t = json.load(open(sys.argv[2]))
        peer(t, sys.argv[3], sys.argv[4], sys.argv[5] if len(sys.argv) > 5 else None)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Makes a healthy folder tree for the tree benchmarks, the same tree for the same arguments.

    bench/tree_gen.py DEST FILES MIN_KIB MAX_KIB [SEED]

DEST must not exist. FILES files of MIN_KIB to MAX_KIB (uniform) are spread over nested folders:
a folder holds about 24 files and 1 to 6 subfolders, up to 8 levels deep, so that a listing walks
real depth and width; a few folders are left empty and a few files are links, as in a photo
or document tree. The bytes come from a seeded pool of random data, sliced at seeded offsets, so
no two files share their contents and none compresses. Prints the count of files and bytes.
"""
import os
import random
import sys


def main():
    if len(sys.argv) not in (5, 6):
        sys.exit(__doc__)
    dest, files, lo, hi = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    seed = int(sys.argv[5]) if len(sys.argv) == 6 else 1
    r = random.Random(seed)
    pool_size = 64 << 20
    pool = b"".join(r.randbytes(1 << 20) for _ in range(pool_size >> 20))
    os.mkdir(dest)

    # The folders first: breadth-first, each new folder gets 0 to 6 subfolders while the tree has
    # fewer folders than the files need (about 1 folder for each 24 files).
    want = max(1, files // 24)
    folders, at = [dest], 0
    depth = {dest: 0}
    while len(folders) < want and at < len(folders):
        parent = folders[at]
        at += 1
        if depth[parent] >= 8:
            continue
        for _ in range(r.randint(1, 6)):
            if len(folders) >= want:
                break
            path = os.path.join(parent, f"d{len(folders):05d}")
            os.mkdir(path)
            depth[path] = depth[parent] + 1
            folders.append(path)
    # Every 50th folder stays empty.
    holders = [f for i, f in enumerate(folders) if i % 50 != 49]

    total = made = links = 0
    for i in range(files):
        folder = r.choice(holders)
        path = os.path.join(folder, f"f{i:06d}.bin")
        size = r.randint(lo << 10, hi << 10)
        with open(path, "wb") as out:
            left = size
            while left:
                take = min(left, 4 << 20, pool_size)
                at = r.randrange(0, pool_size - take + 1)
                out.write(pool[at:at + take])
                left -= take
        total += size
        made += 1
        # One file in 500 gets a relative link beside it.
        if i % 500 == 499:
            os.symlink(os.path.basename(path), path + ".link")
            links += 1
    print(f"{made} files, {links} links, {len(folders)} folders, {total} bytes ({total / (1 << 30):.2f} GiB)")


if __name__ == "__main__":
    main()

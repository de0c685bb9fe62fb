#!/usr/bin/env python3
"""Writes the benchmark's setup trees and the machines that build them.

    bench/make_trees.py DIR [TREE...]

TREE is a, b or s (default a and b). DIR/a, DIR/b and DIR/s each get, from a fixed seed (the same bytes on every machine):
  setup/i386/...   the setup tree, host names in lower case as on a copied CD
  boot.img         a 1.44 MB boot image
  files.txt        every file of the tree, NUL-separated (for the copy floor)
  machine/         a machine description whose drive D holds the tree and
                   whose home C:\\DR holds the boot image and a template list
                   naming every file of the tree in upper case; for tree A
                   also C:\\SAME and C:\\GROWN with a replacement of the
                   image's \\I386\\F00001.DAT of the same size and one
                   sector longer

Tree A: about 680 MB in 6000 files over 29 folders, log-normal sizes (median
about 30 KB), the image's \\I386. Tree S: tree A's shape at a third of its
size, 2000 files and about 227 MB, for the slower Windows build under Wine. Tree B: 40960 files of 0 to 4096 bytes in 24575 folders three
levels deep: with the image's root and the boot image, the directory table
(24576) and the file table (65536) are exactly full.
"""

import argparse
import os
import random

SEED = 13
BOOT_IMAGE_BYTES = 1474560


def pattern(rng, size):
    return rng.randbytes(size)


class Tree:
    def __init__(self, top, seed, image_folder=""):
        self.top = top
        self.image_folder = image_folder  # where the tree's top folder goes in the image
        self.rng = random.Random(seed)
        self.block = pattern(self.rng, 1 << 20)
        self.dirs = []    # image paths below the root, e.g. "D00\\D01"
        self.files = []   # (image folder, name, size)

    def add_dir(self, path):
        self.dirs.append(path)

    def add_file(self, folder, name, size):
        self.files.append((folder, name, size))

    def data(self, size):
        start = self.rng.randrange(len(self.block))
        out = bytearray()
        while len(out) < size:
            piece = self.block[start:start + size - len(out)]
            out += piece
            start = 0
        return bytes(out)

    def write(self):
        setup = os.path.join(self.top, "setup", "i386")
        for d in self.dirs:
            os.makedirs(os.path.join(setup, *d.lower().split("\\")), exist_ok=True)
        listing = []
        for folder, name, size in self.files:
            host = os.path.join(setup, *folder.lower().split("\\"), name.lower())
            with open(host, "wb") as out:
                out.write(self.data(size))
            listing.append(os.path.relpath(host, self.top))
        with open(os.path.join(self.top, "files.txt"), "wb") as out:
            out.write(b"\0".join(p.encode() for p in listing) + b"\0")
        # A first sector a firmware boots: it ends with the boot signature.
        boot = pattern(random.Random(SEED + 1), 510) + b"\x55\xaa" + bytes(BOOT_IMAGE_BYTES - 512)
        with open(os.path.join(self.top, "boot.img"), "wb") as out:
            out.write(boot)
        self.write_machine(boot)

    def write_machine(self, boot):
        machine = os.path.join(self.top, "machine")
        home = os.path.join(machine, "c", "dr")
        os.makedirs(home, exist_ok=True)
        with open(os.path.join(home, "boot.img"), "wb") as out:
            out.write(boot)
        with open(os.path.join(machine, "machine.toml"), "w") as out:
            out.write("home = 'C:\\DR'\n[drives]\nC = \"c\"\nD = \"../setup\"\n")
        lines = ["outputfile=KAVRY.ISO", "mode=create", "emulation_type=2",
                 "sector_count=1", "boot_image=BOOT.IMG", "section=NTI386"]
        for folder, name, _ in self.files:
            source = (folder + "\\" if folder else "") + name
            target = "\\".join(p for p in (self.image_folder, folder) if p)
            lines.append("file=%s,\\%s" % (source.upper(), target.upper()))
        with open(os.path.join(home, "zvlist.txt"), "wb") as out:
            out.write(("\r\n".join(lines) + "\r\n").encode())


def tree_a(top, count=6000):
    # The tree is the image's \\I386 folder, where an update replaces files.
    t = Tree(top, SEED, "I386")
    folders = [""]
    for i in range(7):
        top_dir = "S%02d" % i
        t.add_dir(top_dir)
        folders.append(top_dir)
        for j in range(3):
            sub = "%s\\T%02d" % (top_dir, j)
            t.add_dir(sub)
            folders.append(sub)
    # The top folder of the tree counts as one: 1 + 7 + 21 = 29.
    sizes = [t.rng.lognormvariate(10.31, 1.63) for _ in range(count)]
    scale = 680e6 * count / 6000 / sum(sizes)
    for n, s in enumerate(sizes):
        folder = folders[0] if n < count // 5 else t.rng.choice(folders)
        t.add_file(folder, "F%05d.DAT" % n, max(1, int(s * scale)))
    t.write()
    # Replacements for the update of one file near the start of the image,
    # F00001.DAT: one of the same size, one a sector longer.
    size = t.files[1][2]
    for name, length in (("same", size), ("grown", size + 2048)):
        folder = os.path.join(top, "machine", "c", name)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "f00001.dat"), "wb") as out:
            out.write(bytes(reversed(t.data(length))))


def tree_b(top):
    t = Tree(top, SEED + 2)
    level1 = ["D%02d" % i for i in range(24)]
    level2 = ["%s\\E%02d" % (a, j) for a in level1 for j in range(24)]
    for d in level1 + level2:
        t.add_dir(d)
    remaining = 24575 - len(level1) - len(level2)
    level3 = []
    for n in range(remaining):
        parent = level2[n % len(level2)]
        level3.append("%s\\G%03d" % (parent, n // len(level2)))
    for d in level3:
        t.add_dir(d)
    folders = t.dirs
    for n in range(40960):
        t.add_file(folders[n % len(folders)], "F%05d.DAT" % n, t.rng.randrange(4097))
    t.write()


def main():
    makers = {"a": tree_a, "b": tree_b, "s": lambda top: tree_a(top, 2000)}
    parser = argparse.ArgumentParser(
        # The docstring without its usage line.
        description="\n\n".join(part for i, part in enumerate(__doc__.split("\n\n")) if i != 1),
        usage="make_trees.py [-h] DIR [TREE...]",
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("dir", metavar="DIR",
                        help="the folder to write the trees into (a and b: about 930 MB); a tree whose "
                             "files.txt is there already is kept")
    parser.add_argument("trees", metavar="TREE", nargs="*", help="a, b or s (default a and b)")
    args = parser.parse_args()
    for name in args.trees:
        if name not in makers:
            parser.error(f"TREE must be a, b or s, not {name!r}")
    out = args.dir
    for name in args.trees or ["a", "b"]:
        make = makers[name]
        top = os.path.join(out, name)
        if os.path.exists(os.path.join(top, "files.txt")):
            continue
        os.makedirs(top, exist_ok=True)
        make(top)


if __name__ == "__main__":
    main()

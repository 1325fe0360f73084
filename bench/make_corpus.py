#!/usr/bin/env python3
"""Writes one generated benchmark corpus: a Source tree of source-like text.

make_corpus.py many DIR   100,000 small files in nested folders
make_corpus.py big DIR    one file of 1 GiB (CR LF line ends)
make_corpus.py big-lf DIR the same with LF line ends
make_corpus.py million DIR 1,000,000 empty files in 1,000 folders
make_corpus.py wide DIR   15 folders of 12,000 empty files each
make_corpus.py deep DIR   14 nested folders of 230-character names, and
                          20,000 folders below them, each with one file
make_corpus.py chain DIR  a chain of 1,900 folders, each the only folder of the
                          one above it, with one file in each
make_corpus.py side DIR   1,900 folders side by side, with one file in each
make_corpus.py huge DIR   1,000,000 empty .c files of 42-character names,
                          all in Source itself
make_corpus.py huge3 DIR  3 folders of 150,000 empty .c files each, of
                          57-character names
"""
import os
import random
import sys

LINES = [
    "#include <stdio.h>",
    "",
    "static int total = 0;",
    "/* Adds the length of every argument to the total. */",
    "int main(int argc, char** argv) {",
    "  for (int i = 0; i < argc; ++i) total += (int)strlen(argv[i]);",
    "  if (total > 100) {",
    "    printf(\"%d\\n\", total);",
    "  }",
    "  return 0;",
    "}",
]


def text(random_lines, count, line_end):
    return "".join(random_lines.choice(LINES) + line_end for _ in range(count))


def many(root):
    # 100 folders of 10 folders of 100 files, each of 5 to 80 lines; one file
    # in four has CR LF line ends.
    rng = random.Random(3)
    for a in range(100):
        for b in range(10):
            folder = os.path.join(root, "Source", "m%02d" % a, "s%d" % b)
            os.makedirs(folder)
            for c in range(100):
                end = "\r\n" if rng.random() < 0.25 else "\n"
                data = text(rng, rng.randint(5, 80), end).encode()
                ext = ("c", "h", "cpp", "cs")[c % 4]
                with open(os.path.join(folder, "f%03d.%s" % (c, ext)), "wb") as f:
                    f.write(data)


def big(root, line_end):
    rng = random.Random(4)
    block = text(rng, 60000, line_end).encode()[: 1 << 20]
    os.makedirs(os.path.join(root, "Source"))
    with open(os.path.join(root, "Source", "big.c"), "wb") as f:
        for _ in range(1024):
            f.write(block)


def empty_files(folder, count, digits):
    # Empty files hold no data blocks: they take inodes alone.
    os.makedirs(folder)
    for c in range(count):
        path = os.path.join(folder, "f%0*d.%s" % (digits, c, ("c", "h")[c % 2]))
        os.close(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644))


def long_names(folder, count, length):
    # Empty .c files whose names, number and extension, are length
    # characters long: folders this big are listed in one piece.
    os.makedirs(folder, exist_ok=True)
    for c in range(count):
        path = os.path.join(folder, "f%0*d.c" % (length - 3, c))
        os.close(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644))


def huge(root):
    long_names(os.path.join(root, "Source"), 1000000, 42)


def huge3(root):
    for a in range(3):
        long_names(os.path.join(root, "Source", "h%d" % a), 150000, 57)


def million(root):
    for a in range(1000):
        empty_files(os.path.join(root, "Source", "d%03d" % a), 1000, 3)


def wide(root):
    # Long listings: every folder's names are listed at once.
    for a in range(15):
        empty_files(os.path.join(root, "Source", "w%02d" % a), 12000, 5)


def deep(root):
    # Long paths: every folder below the chain has a path of over 3,200
    # bytes, and they are all listed together.
    folder = os.path.join(root, "Source")
    for a in range(14):
        folder = os.path.join(folder, ("n%02d" % a) + "x" * 227)
    os.makedirs(folder)
    data = text(random.Random(5), 3, "\n").encode()
    for a in range(20000):
        below = os.path.join(folder, "d%05d" % a)
        os.mkdir(below)
        with open(os.path.join(below, "f.c"), "wb") as f:
            f.write(data)


def chain(root, depth=1900):
    # Depth: each folder's path is two bytes longer than its parent's, the
    # deepest one's 3,806 bytes, within every system's path limit.
    data = text(random.Random(6), 3, "\n").encode()
    folder = os.path.join(root, "Source")
    for a in range(depth):
        folder = os.path.join(folder, "d")
        os.makedirs(folder)
        with open(os.path.join(folder, "f.c"), "wb") as f:
            f.write(data)


def side(root, count=1900):
    # chain's folders and files, side by side.
    data = text(random.Random(6), 3, "\n").encode()
    for a in range(count):
        folder = os.path.join(root, "Source", "d%04d" % a)
        os.makedirs(folder)
        with open(os.path.join(folder, "f.c"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    kind, root = sys.argv[1], sys.argv[2]
    makers = {
        "many": many,
        "million": million,
        "wide": wide,
        "deep": deep,
        "chain": chain,
        "side": side,
        "huge": huge,
        "huge3": huge3,
        "big": lambda r: big(r, "\r\n"),
        "big-lf": lambda r: big(r, "\n"),
    }
    makers[kind](root)

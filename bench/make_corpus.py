#!/usr/bin/env python3
"""Writes one generated benchmark corpus: a Source tree of source-like text.

make_corpus.py many DIR   100,000 small files in nested folders
make_corpus.py big DIR    one file of 1 GiB (CR LF line ends)
make_corpus.py big-lf DIR the same with LF line ends
make_corpus.py million DIR 1,000,000 empty files in 1,000 folders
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


def million(root):
    # Empty files hold no data blocks: a million of them take inodes alone.
    for a in range(1000):
        folder = os.path.join(root, "Source", "d%03d" % a)
        os.makedirs(folder)
        for c in range(1000):
            path = os.path.join(folder, "f%03d.%s" % (c, ("c", "h")[c % 2]))
            os.close(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644))


if __name__ == "__main__":
    kind, root = sys.argv[1], sys.argv[2]
    if kind == "many":
        many(root)
    elif kind == "million":
        million(root)
    elif kind == "big":
        big(root, "\r\n")
    else:
        big(root, "\n")

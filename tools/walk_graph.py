#!/usr/bin/env python3
"""The walk's parts and which uses which, read two ways: calls from the
object files of src/count/walk/ (for each symbol an object file takes, the
one other object file that defines it: nm --undefined-only against
nm --defined-only; a symbol that several define, code inline in a header,
is left to the other way), and includes from the sources (each file's
#include "count/walk/..." lines). A part is a header and its file of the
same name. Prints both graphs and fails when either holds a circle, which
is two files that use each other, through others or not.

  tools/walk_graph.py BUILD   # a build folder of linecount, built
"""
import glob
import graphlib
import os
import re
import subprocess
import sys

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WALK = os.path.join(REPO, "src", "count", "walk")


def part(path):
    return os.path.splitext(os.path.basename(path))[0].split(".")[0]


def symbols(obj, flag):
    out = subprocess.run(["nm", "-C", flag, obj], check=True, text=True,
                         stdout=subprocess.PIPE).stdout
    found = set()
    for line in out.splitlines():
        fields = line.split(None, 2) if flag == "--defined-only" else \
            line.split(None, 1)
        if flag == "--defined-only" and len(fields) == 3 and \
                fields[1] in "TWVDBRtw":
            if fields[1] not in "tw":  # local symbols are the file's own
                found.add(fields[2])
        elif flag == "--undefined-only" and len(fields) == 2:
            found.add(fields[1])
    return found


def call_graph(build):
    objects = glob.glob(os.path.join(
        build, "CMakeFiles", "linecount_core.dir", "src", "count", "walk",
        "*.o"))
    if not objects:
        sys.exit("no object files of the walk under " + build)
    definers = {}
    for obj in objects:
        for symbol in symbols(obj, "--defined-only"):
            definers.setdefault(symbol, set()).add(part(obj))
    graph = {part(obj): set() for obj in objects}
    for obj in objects:
        for symbol in symbols(obj, "--undefined-only"):
            owners = definers.get(symbol, set())
            if len(owners) == 1 and part(obj) not in owners:
                graph[part(obj)] |= owners
    return graph


def include_graph():
    graph = {}
    for path in glob.glob(os.path.join(WALK, "*.h")) + \
            glob.glob(os.path.join(WALK, "*.cpp")):
        with open(path) as f:
            used = re.findall(r'#include "count/walk/(\w+)\.h"', f.read())
        graph.setdefault(part(path), set()).update(
            u for u in used if u != part(path))
    return graph


def show(name, graph):
    print(name + ":")
    for node in sorted(graph):
        print(f"  {node} -> {', '.join(sorted(graph[node])) or '(none)'}")
    try:
        order = list(graphlib.TopologicalSorter(graph).static_order())
    except graphlib.CycleError as error:
        print(f"  a circle: {' -> '.join(error.args[1])}")
        return False
    print("  no circle; from the bottom: " + " ".join(order))
    return True


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    calls = show("calls (nm)", call_graph(sys.argv[1]))
    includes = show("includes", include_graph())
    sys.exit(0 if calls and includes else 1)


if __name__ == "__main__":
    main()

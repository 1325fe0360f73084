#!/usr/bin/env python3
"""The tables of bench/run.sh, in Markdown.

tables.py times WORK     the timings (WORK/<table>.<round>.json, one
                         hyperfine run per round), the figures against
                         their targets, and peak memory (WORK/peaks)
tables.py counter JSON   the counter benchmark's medians (Google Benchmark
                         JSON output)
"""
import glob
import json
import os
import statistics
import sys

# The figures: (what, table, command, against, target). Ratios are of the
# medians over the rounds; the quartiles are those of the ratio of each
# round's two runs.
FIGURES = [
    ("headers, warm, report to a file: linecount / pool floor",
     "headers", "linecount > file", "pool floor", 1.2),
    ("headers, warm, report to a pipe: linecount / pool floor",
     "headers", "linecount | cat", "pool floor", 1.2),
    ("many, warm, report to a file: linecount / pool floor",
     "many", "linecount > file", "pool floor", 1.2),
    ("many, warm, report to a pipe: linecount / pool floor",
     "many", "linecount | cat", "pool floor", 1.2),
    ("headers, warm: linecount / rg, both to a file",
     "headers", "linecount > file", "rg > file", 0.5),
    ("headers, warm: linecount / rg, both to a pipe",
     "headers", "linecount | cat", "rg | cat", None),
    ("many, warm: linecount / rg, both to a file",
     "many", "linecount > file", "rg > file", 0.4),
    ("many, warm: linecount / rg, both to a pipe",
     "many", "linecount | cat", "rg | cat", None),
    ("headers, warm, report to a file: linecount / uring floor",
     "headers", "linecount > file", "uring floor", None),
    ("many, warm, report to a file: linecount / uring floor",
     "many", "linecount > file", "uring floor", None),
    ("headers, cold, report to a file: linecount / pool floor",
     "headers-cold", "linecount > file", "pool floor", 0.9),
    ("headers, cold: linecount / rg, both to a file",
     "headers-cold", "linecount > file", "rg > file", 0.7),
    ("headers, cold, report to a file: linecount / uring floor",
     "headers-cold", "linecount > file", "uring floor", None),
    ("headers, one processor, report to a file: linecount / one-thread floor",
     "headers-one", "linecount > file", "floor > file", 1.05),
    ("many, one processor, report to a file: linecount / one-thread floor",
     "many-one", "linecount > file", "floor > file", 1.05),
    ("big (CR LF): linecount / split read",
     "big", "linecount", "split read", 1.3),
    ("big-lf: linecount / split read", "big-lf", "linecount", "split read",
     None),
]

PEAK_LABELS = {
    "many": ("100,000 files", 16),
    "sparse": ("one 3 GiB sparse file", 16),
    "million": ("1,000,000 empty files", 16),
    "wide": ("15 folders of 12,000 files", None),
    "deep": ("14 folders of 230-character names, 20,000 below", None),
}


def head(*cells):
    print("| " + " | ".join(cells) + " |")
    print("|---|" + "---:|" * (len(cells) - 1))


def load_rounds(work):
    """{table: [{command: (wall, user, system)} for each round]}"""
    tables = {}
    for path in sorted(glob.glob(os.path.join(work, "*.json"))):
        table = os.path.basename(path).rsplit(".", 2)[0]
        results = json.load(open(path))["results"]
        tables.setdefault(table, []).append({
            r["command"]: (r["times"][0], r["user"], r["system"])
            for r in results})
    return tables


def median_of(rounds, command, part=0):
    return statistics.median(r[command][part] for r in rounds if command in r)


def quartiles(values):
    if len(values) < 2:
        return values[0], values[0]
    q = statistics.quantiles(sorted(values), n=4)
    return q[0], q[2]


def times(work):
    tables = load_rounds(work)
    print("Times, medians over the rounds (processor time: user + system):")
    for table in sorted(tables):
        rounds = tables[table]
        print()
        print(f"{table} ({len(rounds)} rounds):")
        print()
        head("command", "wall", "user + system")
        commands = sorted({c for r in rounds for c in r})
        for command in commands:
            wall = median_of(rounds, command) * 1e3
            user = median_of(rounds, command, 1) * 1e3
            system = median_of(rounds, command, 2) * 1e3
            print(f"| {command} | {wall:.1f} ms | {user:.0f} + {system:.0f} ms |")
    print()
    print("Figures (ratio of medians; quartiles of the per-round ratio):")
    print()
    head("figure", "target", "ratio", "quartiles", "met")
    for what, table, command, against, target in FIGURES:
        rounds = tables.get(table)
        if not rounds or not any(command in r and against in r for r in rounds):
            continue
        ratio = median_of(rounds, command) / median_of(rounds, against)
        per_round = [r[command][0] / r[against][0] for r in rounds
                     if command in r and against in r]
        low, high = quartiles(per_round)
        goal = f"<= {target}" if target else ""
        met = "" if not target else ("yes" if ratio <= target else "no")
        print(f"| {what} | {goal} | {ratio:.2f} | {low:.2f} to {high:.2f} "
              f"| {met} |")
    peaks_path = os.path.join(work, "peaks")
    if not os.path.exists(peaks_path):
        return
    print()
    print("Peak memory of linecount (resident set, median of the runs):")
    print()
    head("corpus", "target", "all processors", "one processor (taskset -c 0)")
    peaks = {}
    for line in open(peaks_path):
        corpus, where, kib = line.split()
        peaks.setdefault(corpus, {}).setdefault(where, []).append(int(kib))
    for corpus, label_target in PEAK_LABELS.items():
        if corpus not in peaks:
            continue
        label, target = label_target
        cells = []
        for where in ("all", "one"):
            kib = statistics.median(peaks[corpus][where])
            cells.append(f"{kib / 1024:.1f} MiB")
        goal = f"<= {target} MiB" if target else ""
        print(f"| {label} | {goal} | " + " | ".join(cells) + " |")


def counter(path):
    rates = {}
    kinds = ("LF", "CR LF", "UTF-16")
    for b in json.load(open(path))["benchmarks"]:
        if b.get("aggregate_name") == "median":
            name, kind = b["run_name"].split("/")
            rates[name, kinds[int(kind)]] = b["bytes_per_second"] / 1e9
    head("in memory, 256 KiB", *kinds)
    for name in sorted({n for n, _ in rates}):
        cells = []
        for kind in kinds:
            ratio = rates[name, kind] / rates["BM_MemchrAbsent", kind]
            cells.append(f"{rates[name, kind]:.1f} GB/s ({ratio:.2f}x memchr)")
        print(f"| {name} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    if sys.argv[1] == "times":
        times(sys.argv[2])
    else:
        counter(sys.argv[2])

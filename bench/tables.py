#!/usr/bin/env python3
"""The tables of bench/run.sh, in Markdown.

tables.py times WORK     the timings (WORK/<table>.<round>.json, one
                         hyperfine run per round), the figures against
                         their targets, peak memory (WORK/peaks), and,
                         where a baseline ran, this build against it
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
    "many": ("100,000 files", "<= 16 MiB"),
    "sparse": ("one 3 GiB sparse file", "<= 16 MiB"),
    "million": ("1,000,000 empty files", "<= 16 MiB"),
    "wide": ("15 folders of 12,000 files", "one + 8 MiB"),
    "deep": ("14 folders of 230-character names, 20,000 below",
             "one + 8 MiB"),
    "huge": ("one folder of 1,000,000 empty files, 42-character names",
             "<= 100 MB"),
    "huge3": ("3 folders of 150,000 empty files, 57-character names",
              "one + 8 MiB"),
}

# Against the baseline: each table's runs of linecount beside the
# baseline's run the same way, and the most this build may take of the
# baseline's time.
BASELINE_TABLES = {
    "headers": "headers, warm",
    "many": "many, warm",
    "headers-cold": "headers, cold",
    "headers-one": "headers, one processor",
    "many-one": "many, one processor",
    "big": "big (CR LF)",
    "big-lf": "big-lf",
}
BASELINE_OUTPUTS = {"": "/dev/null", " > file": "a file", " | cat": "a pipe"}
BASELINE_TARGET = 1.05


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
    peaks = load_peaks(work)
    if peaks:
        print_peaks(peaks)
    against_baseline(tables, peaks)


def load_peaks(work):
    """{program: {corpus: {where: [KiB of each run]}}}"""
    peaks = {}
    path = os.path.join(work, "peaks")
    if os.path.exists(path):
        for line in open(path):
            program, corpus, where, kib = line.split()
            peaks.setdefault(program, {}).setdefault(corpus, {}).setdefault(
                where, []).append(int(kib))
    return peaks


def peak_of(peaks, program, corpus, where):
    """The median peak in KiB, or None where it was not measured."""
    runs = peaks.get(program, {}).get(corpus, {}).get(where)
    return statistics.median(runs) if runs else None


def print_peaks(peaks):
    print()
    print("Peak memory of linecount (resident set, median of the runs):")
    print()
    head("corpus", "target", "all processors", "one processor (taskset -c 0)")
    for corpus, (label, target) in PEAK_LABELS.items():
        cells = [peak_of(peaks, "linecount", corpus, where)
                 for where in ("all", "one")]
        if None in cells:
            continue
        print(f"| {label} | {target} | " +
              " | ".join(f"{kib / 1024:.1f} MiB" for kib in cells) + " |")


def against_baseline(tables, peaks):
    rows = []
    for table, label in BASELINE_TABLES.items():
        for output, where in BASELINE_OUTPUTS.items():
            mine, theirs = "linecount" + output, "baseline" + output
            per_round = [r[mine][0] / r[theirs][0]
                         for r in tables.get(table, [])
                         if mine in r and theirs in r]
            if per_round:
                rows.append((label, where, per_round))
    if rows:
        print()
        print("This build against the baseline (median of the per-round ratios "
              "of wall time, with their quartiles):")
        print()
        head("table", "report to", "rounds", "ratio", "quartiles",
             f"<= {BASELINE_TARGET}")
        for label, where, per_round in rows:
            ratio = statistics.median(per_round)
            low, high = quartiles(per_round)
            met = "yes" if ratio <= BASELINE_TARGET else "no"
            print(f"| {label} | {where} | {len(per_round)} | {ratio:.3f} "
                  f"| {low:.3f} to {high:.3f} | {met} |")
    if "linecount_baseline" not in peaks:
        return
    print()
    print("Peak memory against the baseline (resident set, median of the "
          "runs):")
    print()
    head("corpus", "processors", "this build", "baseline", "no higher")
    for corpus, (label, _) in PEAK_LABELS.items():
        for where in ("all", "one"):
            mine = peak_of(peaks, "linecount", corpus, where)
            theirs = peak_of(peaks, "linecount_baseline", corpus, where)
            if mine is None or theirs is None:
                continue
            # As shown, to a tenth of a MiB: a few KiB are the noise of
            # one run on one processor.
            mine, theirs = f"{mine / 1024:.1f}", f"{theirs / 1024:.1f}"
            met = "yes" if float(mine) <= float(theirs) else "no"
            print(f"| {label} | {where} | {mine} MiB | {theirs} MiB | {met} |")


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

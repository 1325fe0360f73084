#!/usr/bin/env python3
"""A mutation run over the walk's code: draws small edits of src/count and
its folders (the line counter aside), builds each one and runs the test
suite against it, and says of each whether a test killed it, it survived,
or a test hung until ctest's timeout.

The edits are of four kinds: a statement dropped, a condition negated, a
comparison moved by one, a boolean return flipped. An edit that does not
build is drawn again. Run it on a copy of the tree, never on a work tree
with changes of its own: each edit is written into the source and put back.

  tools/mutate.py --source COPY --build COPY/build --count 30 --seed 1 \
      --timeout 45 --jobs 4 --out results.json
  tools/mutate.py ... --edits edits.json   # the edits of an earlier run

An edit of such a list may name the test that must fail on it ("test"):
that test alone is run, and the edit is killed only when it fails
(tools/mechanisms.json names one for each mechanism). An edit marked
"build": "windows" is of the Windows build, which is not built here: it is
listed as such, for its test to be run under Wine with the edit made.
"""
import argparse
import json
import os
import random
import re
import subprocess
import sys
import time

SKIPPED_FILES = ("line_counter", "line_blocks", "mutex.h")


def candidate_files(source):
    top = os.path.join(source, "src", "count")
    for folder, subfolders, names in os.walk(top):
        subfolders.sort()
        for name in sorted(names):
            # Headers too: the board's inline rules live there. An edit that
            # does not build is drawn again.
            if not name.endswith((".cpp", ".h")):
                continue
            if name.startswith(SKIPPED_FILES):
                continue
            yield os.path.relpath(os.path.join(folder, name), source)


def closing_paren(text, start):
    depth = 0
    for at in range(start, len(text)):
        if text[at] == "(":
            depth += 1
        elif text[at] == ")":
            depth -= 1
            if depth == 0:
                return at
    return -1


def edits_of_line(path, number, line):
    code = line.split("//")[0].rstrip()
    stripped = code.strip()
    if not stripped or stripped.startswith(("#", "*")):
        return
    for keyword in ("if (", "while ("):
        at = code.find(keyword)
        if at >= 0 and (at == 0 or not code[at - 1].isalnum()):
            open_at = at + len(keyword) - 1
            close = closing_paren(code, open_at)
            if close > 0:
                condition = code[open_at + 1:close]
                new = (code[:open_at + 1] + "!(" + condition + ")" +
                       code[close:])
                yield {"kind": "condition negated", "new": new}
    for old, new_op in ((" < ", " <= "), (" <= ", " < "), (" > ", " >= "),
                        (" >= ", " > ")):
        start = 0
        while True:
            at = code.find(old, start)
            if at < 0:
                break
            yield {"kind": "comparison off by one",
                   "new": code[:at] + new_op + code[at + len(old):],
                   "column": at}
            start = at + 1
    if re.search(r"\breturn (true|false);", code):
        flipped = re.sub(r"\breturn (true|false);",
                         lambda m: "return " +
                         ("false" if m.group(1) == "true" else "true") + ";",
                         code)
        yield {"kind": "boolean return flipped", "new": flipped}
    if (stripped.endswith(";") and not stripped.startswith(
            ("return", "}", "case ", "default", "using ", "struct ",
             "class ", "enum ", "friend ", "static_assert")) and
            "{" not in stripped and code.count("(") == code.count(")") and
            not line.rstrip().endswith(",")):
        indent = code[:len(code) - len(code.lstrip())]
        yield {"kind": "statement dropped", "new": indent + ";"}


def all_candidates(source):
    for path in candidate_files(source):
        with open(os.path.join(source, path)) as f:
            lines = f.read().split("\n")
        # A statement that begins on an earlier line is not one to drop.
        for number, line in enumerate(lines):
            previous = lines[number - 1].rstrip() if number else ""
            continued = previous and not previous.endswith((";", "{", "}",
                                                            ":")) and \
                not previous.strip().startswith("//")
            for edit in edits_of_line(path, number, line):
                if edit["kind"] == "statement dropped" and continued:
                    continue
                edit.update({"file": path, "line": number + 1,
                             "old": line})
                yield edit


def run(command, cwd, timeout=None):
    return subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True,
                          timeout=timeout)


def apply(source, edit):
    """Writes edit into its file; gives the file's text as it was, or None
    when the old line is no longer there."""
    full = os.path.join(source, edit["file"])
    with open(full) as f:
        text = f.read()
    if "text_old" in edit:  # an edit of several lines, by its text
        if text.count(edit["text_old"]) != 1:
            return None
        with open(full, "w") as f:
            f.write(text.replace(edit["text_old"], edit["text_new"]))
        return text
    lines = text.split("\n")
    index = edit["line"] - 1
    if index >= len(lines) or lines[index] != edit["old"]:
        matches = [k for k, line in enumerate(lines) if line == edit["old"]]
        if len(matches) != 1:
            return None
        index = matches[0]
    lines[index] = edit["new"]
    with open(full, "w") as f:
        f.write("\n".join(lines))
    return text


def restore(source, edit, text):
    with open(os.path.join(source, edit["file"]), "w") as f:
        f.write(text)


def build(build_dir, jobs):
    return run(["cmake", "--build", build_dir, "--parallel", str(jobs)],
               cwd=build_dir).returncode == 0


def test(build_dir, jobs, timeout, exclude, named=None):
    command = ["ctest", "--test-dir", build_dir, "--stop-on-failure",
               "--timeout", str(timeout), "--parallel", str(jobs)]
    if named:  # an edit that names the test it must fail: that test alone
        command += ["-R", "^" + re.escape(named) + "$"]
    elif exclude:
        command += ["-LE", exclude]
    started = time.time()
    result = run(command, cwd=build_dir)
    seconds = time.time() - started
    timeouts, others = [], []
    for name, how in re.findall(r"\d+/\d+ Test +#\d+: (\S+) .*?\.\.\.(.*)",
                                result.stdout):
        if "Timeout" in how:
            timeouts.append(name)
        elif "Passed" not in how and "Skipped" not in how:
            others.append(name)
    if result.returncode == 0:
        verdict = "survived"
    elif others:
        verdict = "killed"
    elif timeouts:
        verdict = "hung"
    else:
        verdict = "killed"
    return {"verdict": verdict, "failed": others, "timed_out": timeouts,
            "seconds": round(seconds, 1)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--count", type=int, default=30)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--timeout", type=int, default=45)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--exclude-label", default="slow")
    parser.add_argument("--edits", help="a JSON list of edits to apply")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    source = os.path.abspath(args.source)
    build_dir = os.path.abspath(args.build)
    if args.edits:
        with open(args.edits) as f:
            queue = json.load(f)
        draw_more = False
    else:
        # The kinds in turn, each drawn at random, so that the many
        # statements do not crowd out the other kinds.
        by_kind = {}
        for edit in all_candidates(source):
            by_kind.setdefault(edit["kind"], []).append(edit)
        draw = random.Random(args.seed)
        for edits in by_kind.values():
            draw.shuffle(edits)
        queue = []
        while any(by_kind.values()):
            for kind in sorted(by_kind):
                if by_kind[kind]:
                    queue.append(by_kind[kind].pop())
        draw_more = True
    if not build(build_dir, args.jobs):
        sys.exit("the unchanged tree does not build")
    results = []
    for edit in queue:
        if draw_more and len(results) >= args.count:
            break
        if edit.get("build") == "windows":
            # Of the Windows build alone, which is not built here: its test
            # runs under Wine (.ci/windows.sh), the edit made by hand.
            results.append(dict(edit, verdict="not built here"))
            print(f"{len(results):3} windows  {edit['file']} "
                  f"{edit['mechanism']}: {edit['test']} under Wine",
                  flush=True)
            continue
        text = apply(source, edit)
        if text is None:
            results.append(dict(edit, verdict="gone"))
            print(f"{len(results):3} gone     {edit['file']}:"
                  f"{edit.get('line', '')} {edit['kind']}", flush=True)
            continue
        try:
            if not build(build_dir, args.jobs):
                if not draw_more:
                    results.append(dict(edit, verdict="does not build"))
                continue
            outcome = test(build_dir, args.jobs, args.timeout,
                           args.exclude_label, edit.get("test"))
        finally:
            restore(source, edit, text)
        entry = dict(edit, **outcome)
        results.append(entry)
        what = edit.get("new", edit.get("text_new", "")).strip()
        print(f"{len(results):3} {entry['verdict']:8} {edit['file']}:"
              f"{edit.get('line', '')} {edit['kind']}: {what} "
              f"{entry['failed'][:1]} {entry['timed_out'][:1]} "
              f"{entry['seconds']} s", flush=True)
        with open(args.out, "w") as f:
            json.dump(results, f, indent=1)
    build(build_dir, args.jobs)
    counts = {}
    for entry in results:
        counts[entry["verdict"]] = counts.get(entry["verdict"], 0) + 1
    print(json.dumps(counts))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""One Markdown table of every ratio the benches printed against its target.

Reads the saved output of each bench program (one file per program, named after it) and finds:
  - the lines benches print for this table: "ratio: WHAT = VALUE (target OP TARGET)";
  - a figure followed by its target on one line: "... VALUE ... (target OP TARGET ...)";
  - table rows under a header whose columns include "ratio" and "target".
OP is <= or >=. Writes the table to standard output (and to --out), one row a figure, in the
order found.

  bench_table.py --out ratios.md OUTPUT_FILE...
"""

import argparse
import os
import re
import sys

NUMBER = r"-?\d+(?:\.\d+)?"
EXPLICIT = re.compile(rf"^ratio:\s*(?P<what>.+?)\s*=\s*(?P<value>{NUMBER})\s*\(target\s*"
                      rf"(?P<op><=|>=)\s*(?P<target>{NUMBER})")
INLINE = re.compile(rf"[(;]\s*target:?\s*(?P<op><=|>=|at most|at least)\s*(?P<target>{NUMBER})")
ROW_VALUE = re.compile(rf"(?:ratio\s+(?P<ratio>{NUMBER}))|(?:(?<![\w.])(?P<times>{NUMBER})x\b)")
ANSI = re.compile(r"\x1b\[[0-9;]*m")


def normalise_op(op):
    return {"at most": "<=", "at least": ">="}.get(op, op)


def rows_of(name, text):
    rows = []
    header = None
    section = None  # (title, op, target): a heading whose target holds for the lines below it
    for raw in text.splitlines():
        line = ANSI.sub("", raw).rstrip()
        if section and line.strip():
            columns = line.split()
            if "ratio" in columns and not re.search(r"\d", line):
                header = (columns.index("ratio"), None)
                continue
            if header:
                numbers = [c for c in columns[1:] if re.fullmatch(NUMBER, c)]
                if len(numbers) >= header[0] and float(numbers[header[0] - 1]) > 0:
                    rows.append((name, f"{section[0]}: {columns[0]}",
                                 float(numbers[header[0] - 1]), section[1], section[2]))
                continue
            v = list(ROW_VALUE.finditer(line))
            if v:
                value = v[-1]["ratio"] or v[0]["times"]
                what = line[:v[-1].start() if v[-1]["ratio"] else v[0].start()]
                rows.append((name, f"{section[0]}: {' '.join(what.split()).strip(' ,:')}",
                             float(value), section[1], section[2]))
            continue
        if section and not line.strip():
            section = None
            header = None
        m = EXPLICIT.match(line.strip())
        if m:
            rows.append((name, m["what"], float(m["value"]), m["op"], float(m["target"])))
            header = None
            continue
        m = INLINE.search(line)
        # A heading: its target holds for the lines below; a figure has a decimal or an "x".
        if m and (line.endswith(":") or (line.endswith(")") and not re.search(
                r"\d\.\d|\d+x\b", line[:m.start()]))):
            title = " ".join(line[:m.start()].split()).strip(" ,:(")
            section = (title, normalise_op(m["op"]), float(m["target"]))
            continue
        if m:
            before = line[:m.start()]
            after = re.match(rf"[^)]*\)\s*:\s*(?P<value>{NUMBER})", line[m.end():])
            numbers = list(re.finditer(rf"(?<![\w.]){NUMBER}(?:x|%)?", before))
            if after:
                value, what = after["value"], before
            elif numbers:
                last = numbers[-1]
                value = last.group(0).rstrip("x%")
                what = before[:last.start()] + " " + before[last.end():]
            else:
                value = None
            if value is not None:
                what = " ".join(what.split()).strip(" ,:=(") or line.strip()
                rows.append((name, what, float(value), normalise_op(m["op"]),
                             float(m["target"])))
            header = None
            continue
        columns = line.split()
        if "ratio" in columns and "target" in columns:
            header = (columns.index("ratio"), columns.index("target"))
            continue
        if header and columns:
            numbers = [c for c in columns[1:] if re.fullmatch(NUMBER, c)]
            # Rows give the name first, then the figures in the header's order.
            if len(numbers) > max(header) - 1:
                ratio, target = float(numbers[header[0] - 1]), float(numbers[header[1] - 1])
                rows.append((name, columns[0], ratio, "<=", target))
                continue
        if not line.strip():
            header = None
    return rows


def met(value, op, target):
    return value <= target if op == "<=" else value >= target


def table(rows):
    out = ["| bench | what | figure | target | |", "|---|---|---:|---:|---|"]
    for bench, what, value, op, target in rows:
        out.append(f"| {bench} | {what} | {value:g} | {op} {target:g} | "
                   f"{'met' if met(value, op, target) else '**missed**'} |")
    missed = sum(1 for r in rows if not met(r[2], r[3], r[4]))
    out.append("")
    out.append(f"{len(rows)} figures, {len(rows) - missed} met, {missed} missed.")
    return "\n".join(out) + "\n"


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out")
    parser.add_argument("--header", default="", help="text put above the table")
    parser.add_argument("outputs", nargs="+")
    args = parser.parse_args(argv)
    rows = []
    for path in args.outputs:
        with open(path, errors="replace") as f:
            rows += rows_of(os.path.splitext(os.path.basename(path))[0], f.read())
    text = args.header + table(rows)
    if args.out:
        with open(args.out, "w") as f:
            f.write(text)
    sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

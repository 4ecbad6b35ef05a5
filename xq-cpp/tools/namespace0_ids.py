#!/usr/bin/env python3
"""Writes the enumerator list of xq::NodeId::Namespace0 from the stack's NodeIds.csv.

Each line of the CSV is "Name,numeric id,node class". The output is included inside the
enum body, one "Name = id," line per node, in the order of the CSV.
"""
import csv
import re
import sys

IDENTIFIER = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")


def main(source: str, target: str) -> int:
    lines = []
    seen = set()
    with open(source, newline="", encoding="utf-8") as handle:
        for row in csv.reader(handle):
            if len(row) < 2 or not row[0].strip():
                continue
            name, value = row[0].strip(), row[1].strip()
            if not IDENTIFIER.match(name) or not value.isdigit():
                print(f"namespace0_ids: skipping unusable row {row!r}", file=sys.stderr)
                continue
            if name in seen:
                print(f"namespace0_ids: duplicate name {name}", file=sys.stderr)
                return 1
            seen.add(name)
            lines.append(f"{name} = {value},\n")
    if not lines:
        print(f"namespace0_ids: no node ids in {source}", file=sys.stderr)
        return 1
    with open(target, "w", encoding="utf-8") as out:
        out.write("// Generated from NodeIds.csv by namespace0_ids.py; do not edit.\n")
        out.writelines(lines)
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print("usage: namespace0_ids.py NodeIds.csv output.inc", file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))

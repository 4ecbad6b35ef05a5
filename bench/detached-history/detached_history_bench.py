#!/usr/bin/env python3
"""The detached Event History's first draws, in the real program under Xvfb against the workbench
peer sending 100 events a second: opening.ui.js opens the window four times over a history of
300 events and more, and prints for each opening the task its grid came in, the task of the
hidden grid that brings the pager's rules, the task of the table's first rows, the longest task
until a second after them, and the longest task of the second after that (the floor of the same
run, the events going on). With two builds the runs alternate between them, and each round prints
the ratio of the second's median longest task at an opening to the first's, and each one's median
against its own floor.

    bench/detached-history/detached_history_bench.py build [other-build] [rounds]
"""
import os
import re
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "support"))
from ui_script import builds_and_rounds, run_round, run_ui_script  # noqa: E402


def figures(text):
    """The median longest task at an opening and the median floor."""
    longest = re.search(r"longest ([\d/]+) ms", text or "")
    floor = re.search(r"floor ([\d/]+) ms", text or "")
    if not longest or not floor:
        return None
    return tuple(statistics.median(int(value) for value in found.group(1).split("/")) for found in (longest, floor))


def main():
    builds, rounds = builds_and_rounds()
    os.environ["XQ_WORKBENCH_PEER_EVENTS"] = "100"
    failed = False
    for round_number in range(1, rounds + 1):
        measured = run_round(round_number, builds, lambda build: run_ui_script(
            build, os.path.join(HERE, "opening.ui.js"), "--peer", "--peer-script", "workbench_peer.mjs", timeout=170), alternate=True)
        failed = failed or any(text is None for _, text in measured)
        found = {build: figures(text) for build, text in measured}
        if len(builds) == 2 and all(found.values()):
            (old_longest, old_floor), (longest, floor) = found[builds[0]], found[builds[1]]
            print(f"round {round_number}: median longest task at an opening {longest / max(old_longest, 1):.2f}× of {builds[0]}; "
                  f"against each run's own floor {old_longest / max(old_floor, 1):.2f}× → {longest / max(floor, 1):.2f}×", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

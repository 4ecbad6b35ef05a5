#!/usr/bin/env python3
"""The History pane at 150,000 values: history-volume.ui.js in the real program under Xvfb
against the history peer (frontend/ui-tests/peers/history_peer.mjs), pages of 10,000 values.
With two builds the runs alternate between them, and each round prints the ratio of the
second's first-read longest task, median Load more, and Load more's longest frame, longest task
and longest task before the table shows the page (the answer's hand-over) to the first's,
measured in the same round (goal: no task over about 100 ms while pages arrive and while the
table scrolls).

    bench/history-volume/history_volume_bench.py build [other-build] [rounds]
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "support"))
from ui_script import builds_and_rounds, run_round, run_ui_script  # noqa: E402


def run(build):
    return run_ui_script(build, os.path.join(HERE, "history-volume.ui.js"), "--peer", "--peer-script", "history_peer.mjs",
                         timeout=250)


def figures(text):
    """The first read's longest task, and Load more's median, longest frame, longest task and
    longest task of the answer's hand-over (before the table shows the rows)."""
    read = re.search(r"^read \d+ ms \(frame \d+, task (\d+)", text or "")
    more = re.search(r"Load more median (\d+) ms, longest frame (\d+), longest task (\d+), hand-over (\d+)", text or "")
    if not read or not more:
        return None
    return (int(read.group(1)),) + tuple(int(group) for group in more.groups())


def reading(text):
    """The page's reading of one 10,000-value answer whole, and of its longest part, in ms."""
    match = re.search(r"whole ([\d.]+) ms, longest of \d+ parts ([\d.]+) ms", text or "")
    return (float(match.group(1)), float(match.group(2))) if match else None


def main():
    builds, rounds = builds_and_rounds()
    failed = False
    for round_number in range(1, rounds + 1):
        texts = run_round(round_number, builds, run)
        failed = failed or any(text is None for _, text in texts)
        measured = [figures(text) for _, text in texts]
        for build, text in texts:
            read = reading(text)
            if read:
                print(f"round {round_number}, {build}: a page's longest part reads in {read[1] / read[0]:.2f}× "
                      f"the time of the whole page, in the same run", flush=True)
        if len(measured) == 2 and all(measured):
            ratios = [new / max(old, 1) for old, new in zip(*measured)]
            print(f"round {round_number}: first read's longest task {ratios[0]:.2f}×, Load more median {ratios[1]:.2f}×, "
                  f"longest frame {ratios[2]:.2f}×, longest task {ratios[3]:.2f}×, longest hand-over task {ratios[4]:.2f}× "
                  f"of {builds[0]}", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

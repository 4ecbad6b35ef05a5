#!/usr/bin/env python3
"""The main window's tasks from its mount to its first table with a pager, in the real program
under Xvfb against the UI peer: first-draws.ui.js prints the task the first table's grid came in,
the task of the unseen pager that brings the pager's style rules and the one it left in, the
longest task at start-up, the floor of the same run (the longest task of a second of idling),
the longest task of the first connection, and the task that drew the References table's first
pager (a folder of 20,000 references) with the style rules it added. With two builds the runs
alternate between them, each round in the other order.

    bench/pager-styles/pager_styles_bench.py build [other-build] [rounds]
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "support"))
from ui_script import builds_and_rounds, run_round, run_ui_script  # noqa: E402


def main():
    builds, rounds = builds_and_rounds()
    failed = False
    for round_number in range(1, rounds + 1):
        measured = run_round(round_number, builds, lambda build: run_ui_script(build, os.path.join(HERE, "first-draws.ui.js"), "--peer", timeout=170),
                             alternate=True)
        failed = failed or any(text is None for _, text in measured)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

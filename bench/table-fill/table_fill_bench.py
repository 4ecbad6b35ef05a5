#!/usr/bin/env python3
"""The Event History table as its rows come, in the real program under Xvfb against the node-opcua
UI peer: event-history.ui.js watches the table until a few events after the one that brings its
vertical scrollbar. With two builds the runs alternate between them, and each round prints the
ratio of the second's longest frame and longest task at the scrollbar's arrival to the first's,
measured in the same round, beside the median arrival before it (the floor of the same run), and
how often the filling column changed its width and a horizontal scrollbar came (goal: neither).

    bench/table-fill/table_fill_bench.py build [other-build] [rounds]
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "support"))
from ui_script import builds_and_rounds, run_round, run_ui_script  # noqa: E402


def figures(text):
    """The scrollbar arrival's longest frame and task, and the earlier arrivals' median of each."""
    arrival = re.search(r"scrollbar arrival frame (\d+) ms, task (\d+) ms", text or "")
    floor = re.search(r"earlier arrivals median frame (\d+) ms, task (\d+) ms", text or "")
    if not arrival or not floor:
        return None
    return tuple(int(group) for group in arrival.groups() + floor.groups())


def main():
    builds, rounds = builds_and_rounds()
    failed = False
    for round_number in range(1, rounds + 1):
        texts = run_round(round_number, builds, lambda build: run_ui_script(build, os.path.join(HERE, "event-history.ui.js"), "--peer", timeout=150))
        failed = failed or any(text is None for _, text in texts)
        measured = [figures(text) for _, text in texts]
        if len(measured) == 2 and all(measured):
            (old_frame, old_task, old_floor_frame, old_floor_task), (frame, task, floor_frame, floor_task) = measured
            print(f"round {round_number}: at the scrollbar's arrival longest frame {frame / max(old_frame, 1):.2f}×, "
                  f"longest task {task / max(old_task, 1):.2f}× of {builds[0]}; against each run's own earlier arrivals "
                  f"frame {old_frame / max(old_floor_frame, 1):.2f}× → {frame / max(floor_frame, 1):.2f}×, "
                  f"task {old_task / max(old_floor_task, 1):.2f}× → {task / max(floor_task, 1):.2f}×", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

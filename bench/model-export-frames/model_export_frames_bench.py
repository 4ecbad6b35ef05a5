#!/usr/bin/env python3
"""How long the windows go without a frame while the information-model export reads and saves
the node-opcua UI peer's namespace with its values (a 16 MiB ByteString, a 16 MiB String and
a Double[1000000]): the model-export UI script runs in the real program under Xvfb, once per
program and round, the programs alternating, and prints what the page measured.

    bench/model-export-frames/model_export_frames_bench.py NEW_BUILD [OLD_BUILD] [rounds]

Prints per round and program the load, the longest frame (goal: none over 100 ms), the longest
time the progress text stood still and the frames over 100 ms with the text shown when each
began; with two builds, the ratio of the old program's longest frame to the new one's in the
same round.
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "support"))
from ui_script import run_ui_script  # noqa: E402


def run(build):
    return run_ui_script(build, "model-export.ui.js", "--peer", "--choose-folder=Export Information Model")


def load():
    with open("/proc/loadavg") as average:
        return average.read().split()[0]


def longest(figures):
    found = re.search(r"longest frame (\d+) ms", figures or "")
    return int(found.group(1)) if found else None


def main():
    builds = [argument for argument in sys.argv[1:] if not argument.isdigit()] or ["build"]
    rounds = int(next((argument for argument in sys.argv[1:] if argument.isdigit()), "3"))
    names = ["new", "old"][:len(builds)]
    failed = False
    for round_number in range(1, rounds + 1):
        frames = {}
        # The programs take turns, and each round begins with the other one.
        order = list(range(len(builds))) if round_number % 2 else list(reversed(range(len(builds))))
        for index in order:
            before = load()
            figures = run(builds[index])
            failed = failed or figures is None
            frames[names[index]] = longest(figures)
            print(f"round {round_number}, {names[index]} (load {before}): {figures or 'failed'}", flush=True)
        if frames.get("new") and frames.get("old"):
            print(f"round {round_number}: old/new longest frame {frames['old'] / frames['new']:.1f}", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""How fast the value editor opens a Double[1000000], the 16 MiB ByteString and the 16 MiB
String, and how the detail pane holds while 16 MiB values load: the UI scripts of the large
values run in the real program under Xvfb against the node-opcua UI peer, and print what the
page measured. The floor of the editor figure is JSON.parse of the same value's text in the
same page and run.

    bench/large-values/large_values_bench.py build [rounds]
    bench/large-values/large_values_bench.py --clipboard build [other build ...] [--rounds N]

Prints per round the editor's time to its first page (goal: within 1000 ms), its ratio to the
floor, its longest frame (goal: none over 100 ms) with where the long tasks and frames stood,
the same for the editors of the 16 MiB values, and the longest frame while each large value
loads in the detail pane.

With --clipboard it runs the Copy and Paste script of the large values instead, in turn over
the builds given (one of each per round, so that a load on the machine falls on all of them),
and prints per run the load, the longest frame of the 16 MiB ByteString's paste into its
editor, of the Value Editor's Copy of it and of the paste dialog's read of the clipboard (goal:
none over 100 ms), and each against the first build's as a ratio.
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "support"))
from ui_script import run_ui_script  # noqa: E402


def run(build, script):
    return run_ui_script(build, script, "--peer")


def clipboard_frames(figures):
    read = re.search(r"read from the clipboard for its paste in \d+ ms, longest frame meanwhile (\d+) ms", figures)
    paste = re.search(r"pasted back in \d+ ms, longest frame meanwhile (\d+) ms", figures)
    copy = re.search(r"copied from the Value Editor in \d+ ms, longest frame meanwhile (\d+) ms", figures)
    return (int(paste.group(1)), int(copy.group(1)), int(read.group(1))) if read and paste and copy else None


def clipboard(arguments):
    rounds = 3
    if "--rounds" in arguments:
        at = arguments.index("--rounds")
        rounds = int(arguments[at + 1])
        del arguments[at:at + 2]
    builds = arguments or ["build"]
    failed = False
    for round_number in range(1, rounds + 1):
        first = None
        for build in builds:
            load = os.getloadavg()[0]
            figures = run(build, "large-value-copy.ui.js")
            frames = clipboard_frames(figures) if figures else None
            if frames is None:
                failed = True
                print(f"round {round_number}, {build}: failed", flush=True)
                continue
            first = first or frames
            print(f"round {round_number}, {build} (load {load:.1f}): longest frame of the paste {frames[0]} ms "
                  f"({frames[0] / first[0]:.2f}x the first build's), of the Value Editor's Copy {frames[1]} ms "
                  f"({frames[1] / first[1]:.2f}x), of the paste dialog's read of the clipboard {frames[2]} ms "
                  f"({frames[2] / first[2]:.2f}x)", flush=True)
    return 1 if failed else 0


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--clipboard":
        return clipboard(sys.argv[2:])
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    failed = False
    for round_number in range(1, rounds + 1):
        for script in ("large-value-editor.ui.js", "large-text-editor.ui.js", "large-values.ui.js"):
            figures = run(build, script)
            failed = failed or figures is None
            print(f"round {round_number}, {script}: {figures or 'failed'}", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

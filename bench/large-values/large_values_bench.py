#!/usr/bin/env python3
"""How fast the value editor opens a Double[1000000], the 16 MiB ByteString and the 16 MiB
String, and how the detail pane holds while 16 MiB values load: the UI scripts of the large
values run in the real program under Xvfb against the node-opcua UI peer, and print what the
page measured. The floor of the editor figure is JSON.parse of the same value's text in the
same page and run.

    bench/large-values/large_values_bench.py build [rounds]

Prints per round the editor's time to its first page (goal: within 1000 ms), its ratio to the
floor, its longest frame (goal: none over 100 ms) with where the long tasks and frames stood,
the same for the editors of the 16 MiB values, and the longest frame while each large value
loads in the detail pane.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "support"))
from ui_script import run_ui_script  # noqa: E402


def run(build, script):
    return run_ui_script(build, script, "--peer")


def main():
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

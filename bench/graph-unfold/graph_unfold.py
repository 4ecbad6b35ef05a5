#!/usr/bin/env python3
"""The page's longest task while the graph unfolds about 270 cards and fits them, old build
against new in one run.

    bench/graph-unfold/graph_unfold.py --old /path/old/xq-torvan [--new build/app/xq-torvan]
                                       [--runs 3] [--ahead]

Each run starts the program under Xvfb against its simulation server (scene.ui.js through the
UI script runner): the Graph pane shows BaseObjectType from the tree and unfolds its two
reference sections, shows Structure and unfolds its subtypes, each unfold arranged, then fits
the view over every card, and again after a pinch zoomed in on the graph's middle (refitFromNear:
the fit brings back a couple of hundred cards at once). The old and the new program run
alternately. Printed per program and run: the longest task and the count of tasks over 100 ms of
each step and of the whole scene, and the machine's load; then per run the ratio new/old of the
scene's longest task, the old program being the floor measured in the same run. The bound is 100 ms.

The fitted view is then zoomed in and out by a pinch and panned right and back by a wheel, one
step a frame. Printed for each: the cards and edges in view, the longest frame, the frames' 95th
percentile, the 95th percentile of the script's and of the layout's share of a frame (the rest
is paint), and the median frame; then per run the ratios new/old of each move's 95th percentile
and median. Run by hand, not by CI.

With --ahead the page is instead left to itself after the connection (ahead.ui.js), while it
makes the panes not shown yet and lays them out, the Graph pane among them: printed per program
and run is the longest task and the count of tasks over 100 ms from the Graph pane's making
until a second after its first cards are in the page (or until the next pane is made, if that
comes sooner), and per run the ratio new/old of the longest task.
"""
import argparse
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
RUNNER = os.path.join(ROOT, "frontend", "ui-tests", "run_ui_test.py")
BOUND_MS = 100


def run_scene(program):
    done = subprocess.run([sys.executable, RUNNER, "--program", program, "--script", os.path.join(HERE, "scene.ui.js"),
                           "--simulation", "--print-result", "--timeout", "600"],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    found = re.search(r"GRAPH_UNFOLD cards=(\d+)((?: \w+=\d+/\d+)+) GRAPH_VIEW((?: \w+=[\d/@]+)+)", done.stdout)
    if done.returncode != 0 or not found:
        sys.stderr.write(done.stdout[-3000:])
        raise SystemExit("the scene failed with %s" % program)
    steps = [(name, int(longest), int(over)) for name, longest, over in re.findall(r"(\w+)=(\d+)/(\d+)", found.group(2))]
    moves = {name: dict(zip(("longest", "p95", "median", "script", "layout", "cards", "edges"), map(int, figures)))
             for name, *figures in re.findall(r"(\w+)=(\d+)/(\d+)/(\d+)/(\d+)/(\d+)@(\d+)/(\d+)", found.group(3))}
    return int(found.group(1)), steps, moves


def run_ahead(program):
    done = subprocess.run([sys.executable, RUNNER, "--program", program, "--script", os.path.join(HERE, "ahead.ui.js"),
                           "--simulation", "--print-result", "--timeout", "300"],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    found = re.search(r"GRAPH_AHEAD longest=(\d+) over=(\d+) cards=(\d+)", done.stdout)
    if done.returncode != 0 or not found:
        sys.stderr.write(done.stdout[-3000:])
        raise SystemExit("the made-ahead scene failed with %s" % program)
    return int(found.group(1)), int(found.group(2)), int(found.group(3))


def ahead(args):
    for run in range(1, args.runs + 1):
        longest = {}
        for name, program in (("old", args.old), ("new", args.new)):
            worst, over, cards = run_ahead(program)
            longest[name] = worst
            print("run %d %s: Graph pane made ahead with %d cards; longest task %d ms, %d tasks over %d ms; load %.1f"
                  % (run, name, cards, worst, over, BOUND_MS, os.getloadavg()[0]), flush=True)
        print("run %d: longest task new/old %.2f" % (run, longest["new"] / max(longest["old"], 1)), flush=True)
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--old", required=True)
    parser.add_argument("--new", default=os.path.join(ROOT, "build", "app", "xq-torvan"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--ahead", action="store_true", help="the Graph pane made ahead after connecting")
    args = parser.parse_args()
    if args.ahead:
        return ahead(args)
    for run in range(1, args.runs + 1):
        longest = {}
        views = {}
        for name, program in (("old", args.old), ("new", args.new)):
            cards, steps, moves = run_scene(program)
            worst = max(ms for _, ms, _ in steps)
            over = sum(count for _, _, count in steps)
            longest[name] = worst
            views[name] = moves
            print("run %d %s: %d cards; longest task %d ms, %d tasks over %d ms; load %.1f"
                  % (run, name, cards, worst, over, BOUND_MS, os.getloadavg()[0]), flush=True)
            print("    " + " ".join("%s=%d/%d" % step for step in steps), flush=True)
            for move, figures in moves.items():
                print("    %s with %d cards and %d edges in view: longest frame %d ms, p95 %d ms (script %d ms, layout %d ms), "
                      "median %d ms" % (move, figures["cards"], figures["edges"], figures["longest"], figures["p95"],
                                        figures["script"], figures["layout"], figures["median"]), flush=True)
        print("run %d: longest task new/old %.2f; " % (run, longest["new"] / max(longest["old"], 1)) +
              "; ".join("%s frame p95 new/old %.2f, median %.2f"
                        % (move, views["new"][move]["p95"] / max(views["old"][move]["p95"], 1),
                           views["new"][move]["median"] / max(views["old"][move]["median"], 1))
                        for move in views["new"]), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

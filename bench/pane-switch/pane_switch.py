#!/usr/bin/env python3
"""The longest frame and task of a pane switch in the real program, old build against new in one run.

    bench/pane-switch/pane_switch.py --old /path/old/xq-torvan [--new build/app/xq-torvan]
                                     [--runs 3] [--items 0 60] [--settle 2000] [--effect-owners]
    bench/pane-switch/pane_switch.py --old ... --early [--runs 3]

Each run starts the program afresh under Xvfb against the simulation server (scene.ui.js
through the UI script runner), pins --items node shortcuts and monitors as many items, leaves
the page --settle milliseconds to itself (its longest task meanwhile is printed with the
setup, and each task over 30 ms with the number of main panes made by its end, which tells
the pane made ahead in it: what the page does ahead while idle must not hold it up either), then switches
DataChange, Events, History, Graph, AI/MCP, Performance, Fx and Explore four rounds over, the
old and the new program alternately, each run in the other order.
Each switch is measured by its longest frame and by the page's longest task (how late a 4 ms
timer came) until the pane is drawn. Printed per program: each pane's first showing (its code
may load, its tree is made; with --items, DataChange was shown in the setup) and the worst of
the later rounds (every pane shown before), against the bound of 100 ms for both; and the
ratios new/old of the first showings' and the later rounds' worst frames.
With --early, each main pane in turn is the one clicked at once after the connection (the
page not left to itself, so nothing was made ahead of it yet), a fresh program for each: printed
is that click's longest frame and task per pane, old and new alternated, and the worst of each.
The setup line names the effects each kept pane holds (those a pane hidden by React runs anew
when shown again); --effect-owners adds the elements they lie in and the rows each table draws.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
RUNNER = os.path.join(ROOT, "frontend", "ui-tests", "run_ui_test.py")
WALK = os.path.join(ROOT, "bench", "support", "distillery_walk.js")
BOUND_MS = 100


def run_scene(program, items, rounds, settle, owners=False, first=None):
    with tempfile.TemporaryDirectory(prefix="xq-pane-switch-") as folder:
        script = os.path.join(folder, "scene.ui.js")
        with open(script, "w") as out:
            out.write("window.__xqBenchItems = %d; window.__xqBenchRounds = %d; window.__xqBenchSettle = %d; "
                      "window.__xqBenchEffectOwners = %s; window.__xqBenchFirst = %s;\n"
                      % (items, rounds, settle, "true" if owners else "false", '"%s"' % first if first else "null"))
            for part in (WALK, os.path.join(HERE, "scene.ui.js")):
                with open(part) as body:
                    out.write(body.read())
        done = subprocess.run([sys.executable, RUNNER, "--program", program, "--script", script, "--simulation",
                               "--print-result"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    found = re.search(r"UI RESULT: (.*)$", done.stdout, re.M)
    if done.returncode != 0 or not found:
        sys.stderr.write(done.stdout[-3000:])
        raise SystemExit("the scene failed with %s" % program)
    text = found.group(1)
    rounds_text = text.split(" rounds ", 1)[1].split(" | ")
    # Each switch as pane=frame/task.
    table = [[(pane, tuple(int(ms) for ms in value.split("/"))) for pane, value in (entry.split("=") for entry in line.split(","))]
             for line in rounds_text]
    return text.split(" rounds ", 1)[0], table


def worst(entries, which):
    return max(entries, key=lambda entry: entry[1][which])


def over_bound(entries):
    return sum(1 for _, ms in entries if max(ms) > BOUND_MS)


def shown(entries):
    return " ".join("%s=%d/%d" % (pane, *ms) for pane, ms in entries)


EARLY_PANES = ["DataChange", "Events", "History", "Graph", "AI/MCP", "Performance"]


def early_clicks(args):
    """Each pane clicked at once after the connection, in a program of its own."""
    for run in range(1, args.runs + 1):
        worst_of = {}
        order = (("old", args.old), ("new", args.new))
        for name, program in order if run % 2 else order[::-1]:
            figures = []
            for pane in EARLY_PANES:
                _, table = run_scene(program, 0, 1, 0, first=pane)
                figures.append((pane, table[0][0][1]))
            print("early click run %d %s: (frame/task ms) %s; load %.1f" % (run, name, shown(figures), os.getloadavg()[0]),
                  flush=True)
            worst_of[name] = max(max(ms) for _, ms in figures)
            print("    worst %d ms (%s), %d of %d over %d ms" % (worst_of[name], max(figures, key=lambda entry: max(entry[1]))[0],
                                                              over_bound(figures), len(figures), BOUND_MS), flush=True)
        print("early click run %d: worst new/old %.2f" % (run, worst_of["new"] / max(worst_of["old"], 1)), flush=True)
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--old", required=True)
    parser.add_argument("--new", default=os.path.join(ROOT, "build", "app", "xq-torvan"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--rounds", type=int, default=4)
    parser.add_argument("--items", type=int, nargs="*", default=[0, 60])
    parser.add_argument("--settle", type=int, default=2000, help="milliseconds the page has to itself before the first round")
    parser.add_argument("--effect-owners", action="store_true", help="also name the components that own most of each pane's effects")
    parser.add_argument("--early", action="store_true", help="each pane clicked at once after the connection, a program each")
    args = parser.parse_args()
    if args.early:
        return early_clicks(args)
    for items in args.items:
        for run in range(1, args.runs + 1):
            figures = {}
            # Each run in the other order, so neither program always follows the other.
            order = (("old", args.old), ("new", args.new))
            for name, program in order if run % 2 else order[::-1]:
                setup, table = run_scene(program, items, args.rounds, args.settle, args.effect_owners)
                first, later = table[0], [entry for line in table[1:] for entry in line]
                print("items %d run %d %s: %s; load %.1f" % (items, run, name, setup, os.getloadavg()[0]), flush=True)
                first_frame, first_task = worst(first, 0), worst(first, 1)
                print("    first shows (frame/task ms) %s; worst frame %d (%s), task %d (%s), %d of %d over %d ms"
                      % (shown(first), first_frame[1][0], first_frame[0], first_task[1][1], first_task[0],
                         over_bound(first), len(first), BOUND_MS), flush=True)
                figures[name] = (first_frame[1][0], 0)
                if later:
                    later_frame, later_task = worst(later, 0), worst(later, 1)
                    print("    later switches: worst frame %d (%s), task %d (%s), %d of %d over %d ms"
                          % (later_frame[1][0], later_frame[0], later_task[1][1], later_task[0], over_bound(later),
                             len(later), BOUND_MS), flush=True)
                    print("    " + " | ".join(shown(line) for line in table[1:]), flush=True)
                    figures[name] = (first_frame[1][0], later_frame[1][0])
            print("items %d run %d: worst frame new/old, first shows %.2f, later switches %.2f"
                  % (items, run, figures["new"][0] / max(figures["old"][0], 1), figures["new"][1] / max(figures["old"][1], 1)),
                  flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

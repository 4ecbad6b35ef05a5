#!/usr/bin/env python3
"""The longest frame of a pane switch in the real program, old build against new in one run.

    bench/pane-switch/pane_switch.py --old /path/old/xq-torvan [--new build/app/xq-torvan]
                                     [--runs 3] [--items 0 60] [--effect-owners]

Each run starts the program under Xvfb against the simulation server (scene.ui.js through the
UI script runner), pins --items node shortcuts and monitors as many items, then switches
Explore, DataChange, Events, History, Graph, AI/MCP and Performance four rounds over, the old and
the new program alternately. Printed per program: the longest frame of the first round (each
pane's first show, its code may load) and of the later rounds (every pane shown before), the
bound being 100 ms for the later ones; and the ratio new/old of the later rounds' worst frame.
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


def run_scene(program, items, rounds, owners=False):
    with tempfile.TemporaryDirectory(prefix="xq-pane-switch-") as folder:
        script = os.path.join(folder, "scene.ui.js")
        with open(script, "w") as out:
            out.write("window.__xqBenchItems = %d; window.__xqBenchRounds = %d; window.__xqBenchEffectOwners = %s;\n"
                      % (items, rounds, "true" if owners else "false"))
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
    table = [[(pane, int(ms)) for pane, ms in (entry.split("=") for entry in line.split(","))] for line in rounds_text]
    return text.split(" rounds ", 1)[0], table


def describe(table):
    first = max(ms for _, ms in table[0])
    later = [entry for line in table[1:] for entry in line]
    worst = max(later, key=lambda entry: entry[1])
    over = sum(1 for _, ms in later if ms > BOUND_MS)
    return first, worst, over, len(later)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--old", required=True)
    parser.add_argument("--new", default=os.path.join(ROOT, "build", "app", "xq-torvan"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--rounds", type=int, default=4)
    parser.add_argument("--items", type=int, nargs="*", default=[0, 60])
    parser.add_argument("--effect-owners", action="store_true", help="also name the components that own most of each pane's effects")
    args = parser.parse_args()
    for items in args.items:
        for run in range(1, args.runs + 1):
            worst = {}
            for name, program in (("old", args.old), ("new", args.new)):
                setup, table = run_scene(program, items, args.rounds, args.effect_owners)
                first, later, over, count = describe(table)
                worst[name] = later[1]
                load = os.getloadavg()[0]
                print("items %d run %d %s: %s; first shows %d ms; later switches worst %d ms (%s), %d of %d over %d ms; load %.1f"
                      % (items, run, name, setup, first, later[1], later[0], over, count, BOUND_MS, load), flush=True)
                print("    " + " | ".join(",".join("%s=%d" % entry for entry in line) for line in table), flush=True)
            print("items %d run %d: later switches' worst frame new/old %.2f" % (items, run, worst["new"] / max(worst["old"], 1)),
                  flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

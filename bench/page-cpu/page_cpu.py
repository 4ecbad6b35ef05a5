#!/usr/bin/env python3
"""CPU of the program's web pages in a scene, against the idle program in the same run.

    bench/page-cpu/page_cpu.py [--program build/app/xq-torvan] [--old OLD] [--runs 3] [--window 30] [scene ...]

Scenes (scene.ui.js sets them up through the UI script runner, under Xvfb):
  idle        the main window, not connected: the floor
  explore     connected to the simulation server, 3 node shortcuts and 5 monitored items,
              the Explore pane shown
  datachange  the same, the DataChange pane shown
  simulation  the Simulation Server window with the program's own server running at 1x
  simulation-hidden  the same, the window then closed (hidden) while the server goes on
  log         the Log History window open beside the main window
  shortcuts   connected to the simulation server with its distillery process running, every
              variable below DistillingSystem pinned as a node shortcut (up to 60), the Node
              Shortcuts window open beside the main window

Every second the runner reads utime+stime of each WebKitWebProcess below the program from
/proc/<pid>/stat; a scene's figure is the share of one core each page used over the last
--window seconds before the script ended (after the scene was set up); with --old, each scene
runs with the old program and then the new one, and the load is printed. The budgets: the
simulation window and the main page at most 5 % of a core above the idle main page, a
detached window that only shows idle rows, or is hidden, ~0 %.
"""
import argparse
import os
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
RUNNER = os.path.join(ROOT, "frontend", "ui-tests", "run_ui_test.py")
WALK = os.path.join(ROOT, "bench", "support", "distillery_walk.js")
TICKS = os.sysconf("SC_CLK_TCK")
# The scene is held this long after it is set up, or longer for a longer --window.
HOLD_MS = 40000
BUDGET = {"explore": 5.0, "datachange": 5.0, "simulation": 5.0, "simulation-hidden": 1.0, "log": 1.0, "shortcuts": 5.0}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stat(pid):
    """(comm, ppid, cpu ticks, start ticks) of a process, or None when it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            raw = f.read()
    except OSError:
        return None
    comm = raw[raw.index("(") + 1:raw.rindex(")")]
    fields = raw[raw.rindex(")") + 2:].split()
    return comm, int(fields[1]), int(fields[11]) + int(fields[12]), int(fields[19])


def processes():
    table = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            entry = stat(int(name))
            if entry:
                table[int(name)] = entry
    return table


def below(table, root):
    found, frontier = [], [root]
    while frontier:
        parent = frontier.pop()
        for pid, entry in table.items():
            if entry[1] == parent:
                found.append(pid)
                frontier.append(pid)
    return found


def find_program(root, name):
    """The program's main process below the runner: named as the program, its parent not."""
    table = processes()
    for pid in below(table, root):
        if table[pid][0] == name and table.get(table[pid][1], ("",))[0] != name:
            return pid
    return None


def run_scene(program, scene, window):
    hold = max(HOLD_MS, int((window + 10) * 1000))
    # The program gives a script this long, and the runner the program.
    seconds = hold // 1000 + 120
    with tempfile.TemporaryDirectory(prefix="xq-page-cpu-") as folder:
        script = os.path.join(folder, "scene.ui.js")
        with open(script, "w") as out:
            out.write("window.__xqBenchScene = %r; window.__xqBenchPort = %d; window.__xqBenchHold = %d;\n"
                      % (scene, free_port(), hold))
            for part in (WALK, os.path.join(HERE, "scene.ui.js")):
                with open(part) as body:
                    out.write(body.read())
        options = ["--simulation"] if scene in ("explore", "datachange") else []
        # The distillery process runs, so that the pinned values change.
        if scene == "shortcuts":
            options = ["--simulation", "--simulation-process"]
        runner = subprocess.Popen([sys.executable, RUNNER, "--program", program, "--script", script,
                                   "--timeout", str(seconds + 30), *options],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                  env=dict(os.environ, XQ_TORVAN_SELF_TEST_SECONDS=str(seconds)))
        program_name = os.path.basename(program)[:15]
        samples = []  # (time, {web pid: (start ticks, cpu ticks)})
        deadline = time.time() + seconds + 30
        while runner.poll() is None and time.time() < deadline:
            table = processes()
            mains = [pid for pid in below(table, runner.pid)
                     if table[pid][0] == program_name and table[table[pid][1]][0] != program_name]
            webs = {}
            for main in mains:
                for pid in below(table, main):
                    if table[pid][0].startswith("WebKitWebProces"):
                        webs[pid] = (table[pid][3], table[pid][2])
            if webs:
                samples.append((time.time(), webs))
            time.sleep(1)
        output = runner.communicate(timeout=60)[0]
        if runner.returncode != 0:
            sys.stderr.write(output[-3000:])
            raise SystemExit("the %s scene failed" % scene)
    # The last samples before the program began to close; the window ends two seconds before
    # the last one, where the script's verdict was already on its way.
    end = samples[-3]
    start = next(sample for sample in samples if sample[0] >= end[0] - window)
    shares = []
    for pid, (started, ticks) in sorted(end[1].items(), key=lambda item: item[1][0]):
        if pid in start[1]:
            used = (ticks - start[1][pid][1]) / TICKS
            shares.append(100.0 * used / (end[0] - start[0]))
    return shares


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", default=os.path.join(ROOT, "build", "app", "xq-torvan"))
    parser.add_argument("--old", help="an older build, run alternately with --program, each scene after the other")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--window", type=float, default=30.0, help="seconds sampled per scene")
    parser.add_argument("scenes", nargs="*", default=["idle", "explore", "datachange", "simulation", "log"])
    args = parser.parse_args()
    scenes = args.scenes if "idle" in args.scenes else ["idle", *args.scenes]
    programs = [("old ", args.old), ("new ", args.program)] if args.old else [("", args.program)]
    failed = False
    for run in range(1, args.runs + 1):
        floor = {}
        for scene in scenes:
            for name, program in programs:
                shares = run_scene(program, scene, args.window)
                pages = " ".join("%.1f%%" % share for share in shares)
                load = os.getloadavg()[0]
                if scene == "idle":
                    floor[name] = shares[0]
                    print("run %d %sidle: main page %s of a core (the floor); load %.1f" % (run, name, pages, load), flush=True)
                    continue
                # The page the scene is about: the detached window when there is one, else the main page.
                share = shares[-1] if scene in ("simulation", "simulation-hidden", "log", "shortcuts") else shares[0]
                above = share - floor[name]
                met = above <= BUDGET[scene]
                failed |= not met and name != "old "
                print("run %d %s%s: pages %s; %.1f%% above the floor, budget %.1f%%: %s; load %.1f"
                      % (run, name, scene, pages, above, BUDGET[scene], "met" if met else "NOT met", load), flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

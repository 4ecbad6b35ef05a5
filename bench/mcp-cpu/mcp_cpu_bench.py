#!/usr/bin/env python3
"""The program's own CPU under a steady MCP agent, minute by minute, for one or more builds.

    bench/mcp-cpu/mcp_cpu_bench.py [--program build/app/xq-torvan ...] [--minutes 15] [--rate 20]
                                   [--monitors 50] [--switch 30] [--perf-at 1,10 --perf-dir DIR]

The real program runs under Xvfb (run_ui_test.py) against the node-opcua UI peer with its
Changing variables changing every 100 ms; the page connects, starts MCP and shows the panes in
turn, one every --switch seconds. The agent (steady_agent.mjs, the MCP TypeScript SDK client)
holds --monitors monitors, calls read_node --rate times a second and reads the monitoring
resource every 3 s. Every 10 s the runner reads utime+stime of the program's process (not its
web processes) from /proc and prints its share of one core over those 10 s; at the end, the
share over the minute before each of minutes 1, 5, 10 and 15 for every build. A per-call cost
that grows with the run shows as a share that rises from minute 1 on; a flat one holds.
With --perf-at, `perf record -e cpu-clock -g` samples the program for 20 s at those minutes
(files DIR/<build folder>-m<minute>.data).
"""
import argparse
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
RUNNER = os.path.join(ROOT, "frontend", "ui-tests", "run_ui_test.py")
TICKS = os.sysconf("SC_CLK_TCK")
MARKS = (1, 5, 10, 15)

# The /proc readers of the page CPU benchmark.
sys.path.insert(0, os.path.join(ROOT, "bench", "page-cpu"))
from page_cpu import find_program, free_port, stat  # noqa: E402


def run_agent(port, seconds, rate, monitors, report):
    deadline = time.time() + 120
    while time.time() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                break
        except OSError:
            time.sleep(0.2)
    env = dict(os.environ, MCP_NODE_MODULES=os.path.join(ROOT, "test-peers", "node_modules"))
    finished = subprocess.run(["node", os.path.join(HERE, "steady_agent.mjs"), "http://127.0.0.1:%d/mcp" % port,
                               str(seconds), str(rate), str(monitors)],
                              env=env, capture_output=True, text=True, timeout=seconds + 200)
    report.append(finished.stdout.strip() or finished.stderr.strip())


def run_build(program, args, label):
    seconds = int(args.minutes * 60)
    port = free_port()
    shares = {}  # minute mark -> share over the minute before it
    with tempfile.TemporaryDirectory(prefix="xq-mcp-cpu-") as folder:
        script = os.path.join(folder, "steady.ui.js")
        with open(os.path.join(HERE, "steady.ui.js")) as body, open(script, "w") as out:
            # The page's hold outlasts the agent's monitors and closing calls.
            out.write(body.read().replace("__PORT__", str(port)).replace("__HOLD__", str(seconds + 60))
                      .replace("__SWITCH__", str(args.switch)))
        env = dict(os.environ, XQ_UI_PEER_CHANGING="1", XQ_TORVAN_SELF_TEST_SECONDS=str(seconds + 300))
        runner = subprocess.Popen([sys.executable, RUNNER, "--program", program, "--script", script, "--peer",
                                   "--timeout", str(seconds + 400)],
                                  env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        output = []
        threading.Thread(target=lambda: output.extend(runner.stdout), daemon=True).start()
        report = []
        agent = threading.Thread(target=run_agent, args=(port, seconds, args.rate, args.monitors, report), daemon=True)
        agent.start()
        name = os.path.basename(program)[:15]
        pid = None
        while pid is None and runner.poll() is None:
            pid = find_program(runner.pid, name)
            time.sleep(0.5)
        # The run's clock starts when the MCP server listens (the agent's first call follows).
        while runner.poll() is None:
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=1):
                    break
            except OSError:
                time.sleep(0.2)
        if pid is None or runner.poll() is not None:
            runner.wait()
            sys.stderr.write("".join(output)[-3000:])
            raise SystemExit("%s: the program did not come up" % label)
        start = time.time()
        samples = [(start, stat(pid)[2])]
        perf_marks = sorted(float(m) for m in args.perf_at.split(",") if m) if args.perf_at else []
        perfs = []
        while agent.is_alive() and runner.poll() is None and time.time() - start < seconds:
            time.sleep(10 - (time.time() - start) % 10)
            entry = stat(pid)
            if entry is None:
                break
            now = time.time()
            samples.append((now, entry[2]))
            previous = samples[-2]
            elapsed = now - start
            print("%s %5.0f s: %5.1f%% of a core" % (label, elapsed, 100.0 * (entry[2] - previous[1]) / TICKS
                                                   / (now - previous[0])), flush=True)
            while perf_marks and elapsed >= perf_marks[0] * 60:
                minute = perf_marks.pop(0)
                out = os.path.join(args.perf_dir, "%s-m%g.data" % (label, minute))
                perfs.append(subprocess.Popen(["perf", "record", "-e", "cpu-clock", "-g", "-p", str(pid), "-o", out,
                                               "--", "sleep", "20"],
                                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        for perf in perfs:
            perf.wait(timeout=60)
        agent.join(timeout=seconds + 250)
        runner.wait(timeout=600)
        if runner.returncode != 0 or not report or not report[0].startswith("OK"):
            sys.stderr.write("".join(output)[-3000:])
            raise SystemExit("%s: the run failed (agent: %s)" % (label, report))
    for mark in MARKS:
        end = next((s for s in samples if s[0] - start >= mark * 60 - 1), None)
        begin = next((s for s in samples if s[0] - start >= mark * 60 - 61), None)
        if end and begin and end is not begin:
            shares[mark] = 100.0 * (end[1] - begin[1]) / TICKS / (end[0] - begin[0])
    return shares, report[0]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", action="append")
    parser.add_argument("--minutes", type=float, default=15)
    parser.add_argument("--rate", type=float, default=20.0, help="read_node calls a second")
    parser.add_argument("--monitors", type=int, default=50)
    parser.add_argument("--switch", type=int, default=30, help="seconds each pane is shown")
    parser.add_argument("--perf-at", default="", help="minutes at which to sample with perf, e.g. 1,10")
    parser.add_argument("--perf-dir", default=".")
    args = parser.parse_args()
    programs = args.program or [os.path.join(ROOT, "build", "app", "xq-torvan")]
    results = []
    for index, program in enumerate(programs):
        # Named after the build folder (build/app/xq-torvan is "build"), numbered when two share it.
        label = os.path.basename(os.path.dirname(os.path.dirname(os.path.abspath(program)))) or "build"
        if any(entry[0] == label for entry in results) or programs.count(program) > 1:
            label += "-%d" % (index + 1)
        print("%s = %s" % (label, program), flush=True)
        results.append((label, *run_build(program, args, label)))
    for label, shares, agent in results:
        figures = ", ".join("minute %d %.1f%%" % (mark, share) for mark, share in sorted(shares.items()))
        print("%s: %s of a core (agent: %s)" % (label, figures, agent), flush=True)


if __name__ == "__main__":
    main()

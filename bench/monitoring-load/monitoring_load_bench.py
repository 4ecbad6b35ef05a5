#!/usr/bin/env python3
"""Monitored items at 100 ms in the real program under Xvfb, against the node-opcua UI peer: the
page's frames while the values flow, the main thread of its web process (CPU from /proc), its
memory over minutes, and what the page costs per data-change notification against JSON.parse
of the same text.

    bench/monitoring-load/monitoring_load_bench.py build [rounds] [items] [seconds] [minutes] [pane]

The program starts with a saved connection to the peer whose workspace monitors `items`
(default 1000) of its Changing variables at 100 ms; the script connects to it, waits for every
item in the DataChange pane, shows `pane` (DataChange by default, or Explore) and times the
frames for `seconds` (default 60). With `minutes`
(default 0) the run goes on that long in all, for the memory figure.

Per round it prints the time from the Connect click to every item listed (setup, not a goal),
frame p50/p95/max and frames over 100 ms (goals: p95 <= 33 ms, none over 100 ms), the busy share
of the web process's main thread over the frame window (goal <= 25 %; its own /proc/PID/task/PID
stat: the thread that runs the page's script, style, layout and painting), the resident memory
of the web process at minute 2 and at the end with the growth between (goal <= 5 % from minute 2
to minute 10), and the page/JSON.parse ratio per notification (goal <= 2).

With XQ_BENCH_PROBE=1 it also prints what the animation-frame callbacks cost and write to the
document (text, nodes, attributes by name and element), the longest of them one by one, and how
many rows and value cells the items table holds; for the frames over 50 ms, the page's script
they held by kind (frame callbacks, native messages with the microtasks behind them, timers),
the rest outside it, and whether a full garbage collection ran in them; the probe costs time
itself, so its figures are for finding work, not for the goals.

Run it with 2 items as well: that floor is what the page costs while nothing but a handful of
values changes, measured on the same machine in the same hour.
"""
import json
import os
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TICKS = os.sysconf("SC_CLK_TCK")
PAGE = os.sysconf("SC_PAGE_SIZE")


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == pid:
                found.append(int(entry))
        except OSError:
            continue
    return found


def web_process(root):
    """The WebKitWebProcess below `root` (the runner we started), or None."""
    pending = [root]
    while pending:
        pid = pending.pop()
        try:
            with open("/proc/%d/comm" % pid) as comm:
                if comm.read().strip().startswith("WebKitWebProces"):
                    return pid
        except OSError:
            continue
        pending.extend(children_of(pid))
    return None


def sample(pid):
    """(main thread CPU seconds, resident MiB) of a process."""
    with open("/proc/%d/task/%d/stat" % (pid, pid)) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    with open("/proc/%d/statm" % pid) as statm:
        resident = int(statm.read().split()[1])
    return (int(fields[11]) + int(fields[12])) / TICKS, resident * PAGE / 1048576


def watch(runner, samples, done):
    pid = None
    while not done.is_set():
        if pid is None:
            pid = web_process(runner.pid)
        if pid is not None:
            try:
                cpu, rss = sample(pid)
                samples.append((time.time() * 1000, cpu, rss))
            except OSError:
                pid = None
        done.wait(0.5)


def load_average():
    with open("/proc/loadavg") as loadavg:
        return " ".join(loadavg.read().split()[:3])


def at(samples, epoch_ms):
    return min(samples, key=lambda entry: abs(entry[0] - epoch_ms))


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    items = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    seconds = int(sys.argv[4]) if len(sys.argv) > 4 else 60
    minutes = float(sys.argv[5]) if len(sys.argv) > 5 else 0
    pane = sys.argv[6] if len(sys.argv) > 6 else "DataChange"
    hold = max(0, int(minutes * 60 - seconds - 20))
    with open(os.path.join(HERE, "monitoring-load.ui.js")) as source:
        text = (source.read().replace("__ITEMS__", str(items)).replace("__SECONDS__", str(seconds))
                .replace("__PANE__", pane)
                .replace("__PROBE__", "true" if os.environ.get("XQ_BENCH_PROBE") == "1" else "false")
                .replace("__HOLD__", str(hold)))
    script = tempfile.NamedTemporaryFile("w", suffix=".ui.js", delete=False)
    with script:
        script.write(text)
    try:
        run_rounds(build, rounds, items, seconds + hold, script.name)
    finally:
        os.unlink(script.name)


def run_rounds(build, rounds, items, seconds, script):
    for round_number in range(1, rounds + 1):
        runner = subprocess.Popen(
            [sys.executable, os.path.join(ROOT, "frontend", "ui-tests", "run_ui_test.py"),
             "--program", os.path.join(build, "app", "xq-torvan"),
             "--script", script, "--peer", "--peer-workspace", str(items), "--print-result",
             "--timeout", str(seconds + 240)],
            # The peer's folder of 1,000 variables changes every 100 ms only when asked to.
            env=dict(os.environ, XQ_UI_PEER_CHANGING="1", XQ_TORVAN_SELF_TEST_SECONDS=str(seconds + 200)),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        samples = []
        done = threading.Event()
        watcher = threading.Thread(target=watch, args=(runner, samples, done), daemon=True)
        watcher.start()
        out, err = runner.communicate()
        done.set()
        watcher.join()
        line = [entry for entry in out.splitlines() if entry.startswith("UI RESULT: ")]
        if runner.returncode != 0 or not line:
            sys.stderr.write(out[-3000:] + err[-2000:])
            sys.exit("round %d failed" % round_number)
        text = line[0][len("UI RESULT: "):]
        result = json.loads(text[text.index("{"):])
        # With a few small messages a pass of JSON.parse reads as 0 ms and the ratios as null.
        for ratio in ("pagePerParse", "decodePerParse"):
            if result.get(ratio) is None:
                result[ratio] = float("nan")
        start, end = result["frameWindow"]
        busy = rss = float("nan")
        memory = ""
        if samples:
            first, last = at(samples, start), at(samples, end)
            if last[0] > first[0]:
                busy = (last[1] - first[1]) / ((last[0] - first[0]) / 1000) * 100
            rss = last[2]
            # Minute 2 counts from the first sample of the web process, the end is the last one
            # taken while the values still flowed.
            flowing = [entry for entry in samples if entry[0] <= result["holdEnd"]]
            if flowing and flowing[-1][0] - samples[0][0] > 150000:
                two = at(samples, samples[0][0] + 120000)
                memory = "; memory at minute 2 %.0f MiB, at minute %.1f %.0f MiB (%+.1f %%, goal <= 5)" % (
                    two[2], (flowing[-1][0] - samples[0][0]) / 60000, flowing[-1][2],
                    (flowing[-1][2] - two[2]) / two[2] * 100)
        print("round %d: %d items back %.1f s after Connect (goal <= 3); frames p50 %.1f ms, p95 %.1f ms (goal <= 33), max %.1f ms, "
              "%d over 100 ms (goal 0); web main thread busy %.0f %% (goal <= 25), %.0f MiB%s; "
              "page/JSON.parse per notification %.2f (goal <= 2, of which the decode %.2f; %d messages of %d items); "
              "load %s" %
              (round_number, items, result["addSeconds"], result["frameP50"], result["frameP95"], result["frameMax"],
               result["framesOver100"], busy, rss, memory, result["pagePerParse"], result["decodePerParse"],
               result["messages"], result["itemsPerMessage"], load_average()))
        if result.get("probe"):
            print("  probe: " + json.dumps(result["probe"]))


if __name__ == "__main__":
    main()

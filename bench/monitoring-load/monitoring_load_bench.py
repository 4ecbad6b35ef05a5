#!/usr/bin/env python3
"""Monitored items at 100 ms in the real program under Xvfb, against the node-opcua UI peer: the
page's frames while the values flow, the main thread of its web process (CPU from /proc) and
what the page costs per data-change notification against JSON.parse of the same text.

    bench/monitoring-load/monitoring_load_bench.py build [rounds] [items] [seconds]

The items (default 100) are added one at a time through the Data Change window's actions, as a
user adds them, inside the minute the program gives a script; the frames are timed for
`seconds` (default 15) after that.

Per round it prints the time to add the items one by one through the Data Change window's
actions (setup, not a goal), frame p50/p95/max and frames over 100 ms (goals: p95 <= 33 ms,
none over 100 ms), the web process main thread's busy share over the frame window (goal <= 25 %)
with its resident memory, and the page/JSON.parse ratio per notification (goal <= 2).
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


def at(samples, epoch_ms):
    return min(samples, key=lambda entry: abs(entry[0] - epoch_ms))


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    items = int(sys.argv[3]) if len(sys.argv) > 3 else 100
    seconds = int(sys.argv[4]) if len(sys.argv) > 4 else 15
    with open(os.path.join(HERE, "monitoring-load.ui.js")) as source:
        text = source.read().replace("__ITEMS__", str(items)).replace("__SECONDS__", str(seconds))
    script = tempfile.NamedTemporaryFile("w", suffix=".ui.js", delete=False)
    with script:
        script.write(text)
    try:
        run_rounds(build, rounds, items, seconds, script.name)
    finally:
        os.unlink(script.name)


def run_rounds(build, rounds, items, seconds, script):
    for round_number in range(1, rounds + 1):
        runner = subprocess.Popen(
            [sys.executable, os.path.join(ROOT, "frontend", "ui-tests", "run_ui_test.py"),
             "--program", os.path.join(build, "app", "xq-torvan"),
             "--script", script, "--peer", "--print-result", "--timeout", "240"],
            # The peer's folder of 1,000 variables changes every 100 ms only when asked to.
            env=dict(os.environ, XQ_UI_PEER_CHANGING="1"),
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
        if samples:
            first, last = at(samples, start), at(samples, end)
            if last[0] > first[0]:
                busy = (last[1] - first[1]) / ((last[0] - first[0]) / 1000) * 100
            rss = last[2]
        print("round %d: %d items added in %.1f s; frames p50 %.1f ms, p95 %.1f ms (goal <= 33), max %.1f ms, "
              "%d over 100 ms (goal 0); web main thread busy %.0f %% (goal <= 25), %.0f MiB; "
              "page/JSON.parse per notification %.2f (goal <= 2, of which the decode %.2f; %d messages of %d items)" %
              (round_number, items, result["addSeconds"], result["frameP50"], result["frameP95"], result["frameMax"],
               result["framesOver100"], busy, rss, result["pagePerParse"], result["decodePerParse"], result["messages"],
               result["itemsPerMessage"]))


if __name__ == "__main__":
    main()

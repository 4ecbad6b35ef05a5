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
(default 0) the run goes on that long in all, for the memory figures.

Per round it prints the time from the Connect click to every item listed (setup, not a goal),
frame p50/p95/max and frames over 100 ms (goals: p95 <= 33 ms, none over 100 ms), the same p95,
max and count over 100 ms for the whole run (the frames are timed through the memory minutes as
well), the busy share of the web process's main thread over the frame window (goal <= 25 %; its
own /proc/PID/task/PID stat: the thread that runs the page's script, style, layout and painting),
its resident size at the end of the frame window, and the page/JSON.parse ratio per notification
(goal <= 2).

With `minutes` of 4 or more it prints the memory of the web process as well (goal <= 5 % growth
from minute 2 to minute 10), from its resident and anonymous resident size sampled every 0.5 s.
One sample at each end says only where the saw-tooth of the page's collections stood: young
collections move the resident size by a fifth every ten seconds or so, and it climbs for minutes
until a full collection brings it down by a third or more (four to five minutes apart with
1,000 items at 100 ms), so neither one sample nor a line through all of them shows a leak. What
a leak lifts is the level a full collection brings the process down to. The benchmark prints
the floor of each minute (its least sample) and, for the full collections from minute 1.5 on (a
10 s bin's floor falling by more than 15 % below those before; the one just before minute 2
sets the level there), the floor each came down to in the 40 s after it: the first against the
last, as the growth, and the line through them in MiB per minute. With fewer than two of them
it says so: run longer (20 minutes show four or five); unless the run lasts six minutes or more
from minute 2 without one, when the engine's full collections come so often that none falls by
that much: then the floors of minute 2 and of the last minute stand for the growth.
(It used to print one sample at minute 2 against the last one.)
The engine reports its collections as well (JSC_logGC, through the runner's XQ_UI_PROGRAM_LOG):
the benchmark prints the size of the page's script heap after each full collection from minute
1.5 on, which only what the page keeps lifts, and how fast the old generation fills between
them, which sets how soon the next full collection comes (the engine runs one once the old
generation has grown to about twice the young allowance, itself a few times what the last full
collection left); a run whose full collections come late climbs in resident size with a flat
script heap.

With XQ_BENCH_PROBE=1 it also prints what the animation-frame callbacks cost and write to the
document (text, nodes, attributes by name and element), the longest of them one by one, and how
many rows and value cells the items table holds; for the frames over 50 ms, the page's script
they held by kind (frame callbacks, native messages with the microtasks behind them, timers),
the rest outside it, and whether a full garbage collection ran in them; the probe costs time
itself, so its figures are for finding work, not for the goals.

With XQ_BENCH_SAMPLES=PREFIX it writes the web process's samples of each round to
PREFIX.ROUND.csv (time, main thread CPU, resident and anonymous resident MiB).

Run it with 2 items as well: that floor is what the page costs while nothing but a handful of
values changes, measured on the same machine in the same hour.
"""
import json
import os
import re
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
    """(main thread CPU seconds, resident MiB, anonymous resident MiB) of a process."""
    with open("/proc/%d/task/%d/stat" % (pid, pid)) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    with open("/proc/%d/statm" % pid) as statm:
        resident = int(statm.read().split()[1])
    anonymous = float("nan")
    with open("/proc/%d/status" % pid) as status:
        for entry in status:
            if entry.startswith("RssAnon:"):
                anonymous = int(entry.split()[1]) / 1024
    return (int(fields[11]) + int(fields[12])) / TICKS, resident * PAGE / 1048576, anonymous


def watch(runner, samples, loads, done):
    pid = None
    while not done.is_set():
        with open("/proc/loadavg") as loadavg:
            loads.append(float(loadavg.read().split()[0]))
        if pid is None:
            pid = web_process(runner.pid)
        if pid is not None:
            try:
                samples.append((time.time() * 1000,) + sample(pid))
            except OSError:
                pid = None
        done.wait(0.5)


def load_average():
    with open("/proc/loadavg") as loadavg:
        return " ".join(loadavg.read().split()[:3])


def at(samples, epoch_ms):
    return min(samples, key=lambda entry: abs(entry[0] - epoch_ms))


def median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2


def slope(points):
    """The slope of the least-squares line through (x, y) points."""
    mean_x = sum(x for x, _ in points) / len(points)
    mean_y = sum(y for _, y in points) / len(points)
    spread = sum((x - mean_x) ** 2 for x, _ in points)
    return sum((x - mean_x) * (y - mean_y) for x, y in points) / spread if spread else float("nan")


BIN_MS = 10000
# A full collection shows as the floor of a 10 s bin falling by more than this share below the
# bins before it; the young collections between them move a bin's floor by a few per cent.
FULL_COLLECTION_DROP = 0.15


def memory_figures(samples, flowing_end):
    """The web process's memory from minute 2 to the end, as the floors it comes back to (the
    times of the full collections are those of their fall).

    Between the engine's full collections the resident size rises in a saw-tooth of young
    collections and falls by a third or more at each full one, minutes apart; the level right
    after a full collection is what a leak lifts. Each 10 s bin's floor (its least sample) takes
    the young saw-tooth out; a fall of the floor marks a full collection, and the least floor of
    the 40 s from there on is where it brought the process down to."""
    origin = samples[0][0]
    # A process on its way out reads as holding nothing.
    flowing = [entry for entry in samples if entry[0] <= flowing_end and entry[2] > 0]
    if not flowing or flowing[-1][0] - origin < 240000:
        return ""
    bins = {}
    for entry in flowing:
        index = int((entry[0] - origin) // BIN_MS)
        low = bins.get(index)
        bins[index] = (min(low[0], entry[2]), min(low[1], entry[3])) if low else (entry[2], entry[3])
    floors = [(index, bins[index]) for index in sorted(bins)]
    troughs = []
    fallen = None
    for position, (index, (resident, _)) in enumerate(floors):
        # The fall may spread over two bins; one fall is one collection.
        before = [entry[1][0] for entry in floors[max(0, position - 2):position] if entry[0] >= index - 2]
        if before and resident < max(before) * (1 - FULL_COLLECTION_DROP) and (fallen is None or index >= fallen + 4):
            fallen = index
            after = [entry for entry in floors[position:] if entry[0] < index + 4]
            lowest = min(after, key=lambda entry: entry[1][0])
            troughs.append((index * BIN_MS / 60000, lowest[1][0], lowest[1][1]))
    # A full collection just before minute 2 is the one that sets the level at minute 2.
    troughs = [trough for trough in troughs if trough[0] >= 1.5]
    by_minute = {}
    for index, (resident, _) in floors:
        minute = int(index * BIN_MS // 60000)
        if minute >= 2:
            by_minute[minute] = min(by_minute.get(minute, resident), resident)
    text = "; memory floor by minute from minute 2 (MiB): %s" % " ".join("%.0f" % by_minute[m] for m in sorted(by_minute))
    if len(troughs) < 2:
        minutes = sorted(by_minute)
        if not troughs and len(minutes) >= 6:
            # Full collections every minute or so bring the process down by less than a fall
            # marks, and no saw-tooth stands between the minutes' floors.
            first, last = by_minute[minutes[0]], by_minute[minutes[-1]]
            return text + " (no fall of the floor by more than %d %% from minute 1.5 on: the floors of minute %d " \
                "and minute %d, %.0f -> %.0f MiB, %+.1f %%, goal <= 5)" % (
                    FULL_COLLECTION_DROP * 100, minutes[0], minutes[-1], first, last, (last - first) / first * 100)
        return text + " (%d full collection from minute 1.5 on: too few for the growth, run longer)" % len(troughs)
    first, last = troughs[0], troughs[-1]
    return text + (
        "; after the full collections (minute:MiB) %s: resident %.0f -> %.0f MiB (%+.1f %%, goal <= 5), "
        "anonymous %.0f -> %.0f MiB (%+.1f %%), %+.2f MiB/min" % (
            " ".join("%.1f:%.0f" % trough[:2] for trough in troughs), first[1], last[1], (last[1] - first[1]) / first[1] * 100,
            first[2], last[2], (last[2] - first[2]) / first[2] * 100,
            slope([(trough[0], trough[1]) for trough in troughs])))


COLLECTION_START = re.compile(r"^([\d.]+) \[GC<(0x[0-9a-f]+)>: START \w (\d+)kb => (Eden|Full)Collection")
COLLECTION_END = re.compile(r"^([\d.]+) \[GC<(0x[0-9a-f]+)>: .*=> (\d+)kb, p=")


def collections_of(log_path):
    """The page's collections from the program's log (JSC_logGC): (epoch ms, full, MiB after).
    Each heap of the web process logs its own; the page's is the one that collects most."""
    started, done = {}, {}
    try:
        with open(log_path, errors="replace") as log:
            for line in log:
                begun = COLLECTION_START.match(line)
                if begun:
                    started[begun.group(2)] = begun.group(4) == "Full"
                    continue
                ended = COLLECTION_END.match(line)
                if ended and ended.group(2) in started:
                    done.setdefault(ended.group(2), []).append(
                        (float(ended.group(1)) * 1000, started.pop(ended.group(2)), int(ended.group(3)) / 1024))
    except OSError:
        return []
    return max(done.values(), key=len, default=[])


def heap_figures(collections, origin, flowing_end):
    """The script heap from minute 1.5 on: what each full collection left (a leak lifts it, the
    collector's timing does not) and how fast the old generation filled between them."""
    flowing = [entry for entry in collections if origin + 90000 <= entry[0] <= flowing_end]
    if not flowing:
        return ""
    fulls = [entry for entry in flowing if entry[1]]
    # The old generation fills by what each young collection keeps beyond the one before.
    growth = seconds = 0.0
    for before, after in zip(flowing, flowing[1:]):
        if not after[1]:
            growth += after[2] - before[2]
            seconds += (after[0] - before[0]) / 1000
    text = "; script heap after the full collections (minute:MiB) %s" % (
        " ".join("%.1f:%.0f" % ((entry[0] - origin) / 60000, entry[2]) for entry in fulls) or "none")
    if seconds > 0:
        text += ", old generation filling %.2f MiB/s between them" % (growth / seconds)
    return text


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
        # The engine reports each of its collections (JSC_logGC) to the program's output, which
        # the runner writes to this log.
        program_log = tempfile.NamedTemporaryFile("w", suffix=".log", delete=False)
        program_log.close()
        runner = subprocess.Popen(
            [sys.executable, os.path.join(ROOT, "frontend", "ui-tests", "run_ui_test.py"),
             "--program", os.path.join(build, "app", "xq-torvan"),
             "--script", script, "--peer", "--peer-workspace", str(items), "--print-result",
             "--timeout", str(seconds + 240)],
            # The peer's folder of 1,000 variables changes every 100 ms only when asked to.
            env=dict(os.environ, XQ_UI_PEER_CHANGING="1", XQ_TORVAN_SELF_TEST_SECONDS=str(seconds + 200),
                     JSC_logGC="1", XQ_UI_PROGRAM_LOG=program_log.name),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        samples = []
        loads = []
        done = threading.Event()
        watcher = threading.Thread(target=watch, args=(runner, samples, loads, done), daemon=True)
        watcher.start()
        out, err = runner.communicate()
        done.set()
        watcher.join()
        collections = collections_of(program_log.name)
        os.unlink(program_log.name)
        if os.environ.get("XQ_BENCH_SAMPLES"):
            with open("%s.%d.csv" % (os.environ["XQ_BENCH_SAMPLES"], round_number), "w") as dump:
                dump.write("epoch_ms,cpu_s,resident_mib,anonymous_mib\n")
                dump.writelines("%.0f,%.2f,%.1f,%.1f\n" % entry for entry in samples)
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
            # Minutes count from the first sample of the web process; the end is the last
            # sample taken while the values still flowed.
            memory = memory_figures(samples, result["holdEnd"])
            if memory:
                memory += heap_figures(collections, samples[0][0], result["holdEnd"])
        print("round %d: %d items back %.1f s after Connect (goal <= 3); frames p50 %.1f ms, p95 %.1f ms (goal <= 33), max %.1f ms, "
              "%d over 100 ms (goal 0); whole run (%d frames) p95 %.1f ms, max %.1f ms, %d over 100 ms; "
              "web main thread busy %.0f %% (goal <= 25), %.0f MiB%s; "
              "page/JSON.parse per notification %.2f (goal <= 2, of which the decode %.2f; %d messages of %d items); "
              "load %s (1-minute average over the run: mean %.1f, max %.1f)" %
              (round_number, items, result["addSeconds"], result["frameP50"], result["frameP95"], result["frameMax"],
               result["framesOver100"], result["runFrames"], result["runP95"], result["runMax"], result["runOver100"],
               busy, rss, memory, result["pagePerParse"], result["decodePerParse"],
               result["messages"], result["itemsPerMessage"], load_average(), sum(loads) / max(1, len(loads)),
               max(loads, default=float("nan"))))
        if result.get("probe"):
            print("  probe: " + json.dumps(result["probe"]))


if __name__ == "__main__":
    main()

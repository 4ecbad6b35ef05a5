#!/usr/bin/env python3
"""The page's longest frame and task while monitored items come back after the server was lost,
in the real program under Xvfb against the node-opcua UI peer, old build against new.

    bench/monitoring-restore/restore_frames_bench.py OLD_BUILD NEW_BUILD [pairs] [items] [loss]

The program starts with a saved connection whose workspace monitors `items` (default 1000) of
the peer's Changing variables at 100 ms; the page connects, waits for every item live, then the
peer is frozen and resumed (`loss` "stop", the default) or killed and started again ("kill"),
and the page times its frames and tasks from the resume until every row is live again and 2 s
after. A freeze the connection rides out (rows stale, then live again) restores nothing; "kill"
is the run that makes the page create every item again. With `loss` "connect" the page times
the first connection instead, from the click on Connect. Each run also splits its frames at the
first frame that finds restored rows in the emptied table: the frames before it hold the
connection coming up (its state drawn, the lists emptied, the tree browsed again), those from
it the rows coming in. The builds run in turns, `pairs`
(default 3) of each, and every run prints its figures with the load average; the goal is no
task and no frame over 100 ms. XQ_BENCH_PROBE=1 also prints, for the longest frames, the
native messages they held and where their time went (the drawing step and its scripts, the
tasks' scripts, the nodes and rows each table added or removed); the probe's own watching
costs time, so its figures are not for comparing builds. Every run also gives the frames of 4 s
of steady values (p95, longest, over 50 ms) before the loss and once every row is live again
and the restore's work has settled, so that the value updates after a restore compare with
those before it (goal: p95 <= 33 ms, none over 100 ms).
"""
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def load_average():
    with open("/proc/loadavg") as loadavg:
        return " ".join(loadavg.read().split()[:3])


def run(build, script, items):
    runner = subprocess.run(
        [sys.executable, os.path.join(ROOT, "frontend", "ui-tests", "run_ui_test.py"),
         "--program", os.path.join(build, "app", "xq-torvan"),
         "--script", script, "--peer", "--peer-workspace", str(items), "--print-result", "--timeout", "400"],
        env=dict(os.environ, XQ_UI_PEER_CHANGING="1", XQ_TORVAN_SELF_TEST_SECONDS="380"),
        capture_output=True, text=True)
    line = [entry for entry in runner.stdout.splitlines() if entry.startswith("UI RESULT: ")]
    if runner.returncode != 0 or not line:
        sys.stderr.write(runner.stdout[-3000:] + runner.stderr[-2000:])
        return None
    text = line[0][len("UI RESULT: "):]
    return json.loads(text[text.index("{"):])


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    old, new = sys.argv[1], sys.argv[2]
    pairs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    items = int(sys.argv[4]) if len(sys.argv) > 4 else 1000
    loss = sys.argv[5] if len(sys.argv) > 5 else "stop"
    with open(os.path.join(HERE, "restore-frames.ui.js")) as source:
        text = source.read().replace("__ITEMS__", str(items)).replace("__LOSS__", loss)
        text = text.replace("__PROBE__", "true" if os.environ.get("XQ_BENCH_PROBE") == "1" else "false")
    script = tempfile.NamedTemporaryFile("w", suffix=".ui.js", delete=False)
    with script:
        script.write(text)
    results = {"old": [], "new": []}
    try:
        for pair in range(1, pairs + 1):
            for name, build in (("old", old), ("new", new)):
                before = load_average()
                figures = run(build, script.name, items)
                if figures is None:
                    print("pair %d %s: the run failed (load %s)" % (pair, name, before), flush=True)
                    continue
                results[name].append(figures)
                print("pair %d %s (load %s): longest frame %d ms, longest task %d ms, frames over 100 ms %d, "
                      "over 50 ms %d, rows live after %d ms (%d ms after the connection was back)" %
                      (pair, name, before, figures["frameMax"], figures["taskMax"], figures["framesOver100"],
                       figures["framesOver50"], figures["restoredMs"], figures["restoredMs"] - figures["stateMs"]), flush=True)
                if "upFrameMax" in figures:
                    print("    until the first rows were listed again (%d ms): longest frame %d ms; after: %d ms" %
                          (figures["listedMs"], figures["upFrameMax"], figures["fillFrameMax"]), flush=True)
                windows = [("before the loss", "steadyBefore"), ("once every row was live again", "steadyAfter")]
                steady = ["%s: frame p95 %d ms, max %d ms, %d over 50 ms" %
                          (title, figures[key]["p95"], figures[key]["max"], figures[key]["over50"])
                          for title, key in windows if key in figures]
                if steady:
                    print("    steady values " + "; ".join(steady), flush=True)
                if os.environ.get("XQ_BENCH_PROBE") == "1":
                    print("    connection state last told at %d ms; attributes changed %s" %
                          (figures["stateMs"], json.dumps(figures["attributeNames"])), flush=True)
                    for frame in sorted(figures["long"], key=lambda entry: entry["at"]):
                        print("    %d ms at %d: drawing %d (its scripts %d, laid out at %d), task scripts %d; %s; %s" %
                              (frame["ms"], frame["at"], frame["drawing"], frame["drawingScripts"], frame["laidOut"], frame["taskScripts"],
                               json.dumps(frame["kinds"]), json.dumps(frame["places"])), flush=True)
                        print("      held %s, DOM changed at %s, messages at %s" %
                              (frame["held"], frame["changedAt"], frame["tasksAt"]), flush=True)
    finally:
        os.unlink(script.name)
    for name in ("old", "new"):
        runs = results[name]
        if runs:
            frames = sorted(entry["frameMax"] for entry in runs)
            tasks = sorted(entry["taskMax"] for entry in runs)
            restored = sorted(entry["restoredMs"] for entry in runs)
            after = sorted(entry["restoredMs"] - entry["stateMs"] for entry in runs)
            print("%s: longest frame median %d ms (%s), longest task median %d ms (%s), frames over 100 ms %s, "
                  "rows live after median %d ms (%d ms after the connection was back)" %
                  (name, frames[len(frames) // 2], ", ".join(map(str, frames)), tasks[len(tasks) // 2],
                   ", ".join(map(str, tasks)), ", ".join(str(entry["framesOver100"]) for entry in runs),
                   restored[len(restored) // 2], after[len(after) // 2]))
            up = sorted(entry["upFrameMax"] for entry in runs if "upFrameMax" in entry)
            if up:
                fill = sorted(entry["fillFrameMax"] for entry in runs if "fillFrameMax" in entry)
                print("%s: longest frame until the first rows were listed again median %d ms (%s), after them median %d ms (%s)" %
                      (name, up[len(up) // 2], ", ".join(map(str, up)), fill[len(fill) // 2], ", ".join(map(str, fill))))
            steady = sorted(entry["steadyAfter"]["p95"] for entry in runs if "steadyAfter" in entry)
            if steady:
                print("%s: steady frame p95 once every row was live median %d ms (%s)" % (name, steady[len(steady) // 2], ", ".join(map(str, steady))))
    if results["old"] and results["new"]:
        old_frame = sorted(entry["frameMax"] for entry in results["old"])[len(results["old"]) // 2]
        new_frame = sorted(entry["frameMax"] for entry in results["new"])[len(results["new"]) // 2]
        print("new/old longest frame: %.2f" % (new_frame / max(old_frame, 1)))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Resident memory of the program's web pages over a long run of the simulation.

    bench/memory/page_memory.py [--program build/app/xq-torvan] [--minutes 10] [--bound 50] [--gc] [--probe] [--scene simulation]

The run opens the Simulation Server window, starts the program's own server at 1x (the page CPU
benchmark's "simulation" scene, held for the whole run) and reads VmRSS of every
WebKitWebProcess below the program from /proc every ten seconds. Each minute it prints every
page's resident size; at the end, per page, the size when the first third of the run is over
(the page has settled by then: the first minutes fill its caches and its log), at the end, and
the growth per hour fitted over the last two thirds. An hour's run takes --minutes 60. The idle main page of the same run
is the floor: the simulation page passes when its growth per hour is at most --bound MB above
the main page's. With --gc the script engine logs its collections, and the run ends with a line
on the busiest page's script heap: how many collections were full ones (only those give back
what the old generation holds) and how large the heap grew between them. With --probe the
scene's page counts what it holds once a minute (page_probe.js: its elements, React fibers,
the log's rows and their characters, the controller's waiting rows and listeners), and the run
ends with those counts per minute. --scene holds another of the page CPU
benchmark's scenes instead (datachange: the main window connected to a running distillery, its
values monitored and pinned; log: the Log History window open), its pages sampled alike; the
simulation page's bound and figures are then those of the scene's page.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "bench", "page-cpu"))
import page_cpu  # noqa: E402  (the /proc helpers and the scene script)

SAMPLE_SECONDS = 10


def resident_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def web_pages(runner_pid, program_name):
    """The web processes below the program, oldest first: the main page comes first."""
    table = page_cpu.processes()
    mains = [pid for pid in page_cpu.below(table, runner_pid)
             if table[pid][0] == program_name and table[table[pid][1]][0] != program_name]
    pages = []
    for main in mains:
        pages += [pid for pid in page_cpu.below(table, main) if table[pid][0].startswith("WebKitWebProces")]
    return sorted(pages, key=lambda pid: table[pid][3])


def slope_per_hour(points):
    """Least-squares growth of (seconds, MB) points, in MB per hour."""
    if len(points) < 2:
        return 0.0
    n = len(points)
    mean_t = sum(t for t, _ in points) / n
    mean_m = sum(m for _, m in points) / n
    spread = sum((t - mean_t) ** 2 for t, _ in points)
    if spread == 0:
        return 0.0
    return 3600.0 * sum((t - mean_t) * (m - mean_m) for t, m in points) / spread


# A collection as the script engine logs it with JSC_logGC=1: its heap, the heap's size when it
# began and whether it was an eden collection (the young objects only) or a full one. The lines
# of both pages share one output and can be cut into each other, so only this start is read.
COLLECTION = re.compile(r"GC<(0x[0-9a-f]+)>: START M (\d+)kb => (Eden|Full)Collection")


def script_heap(output):
    """The collections of the busiest script heap in the output (the page doing the work):
    [(heap MB when the collection began, "Eden" or "Full")], or [] without collection lines."""
    heaps = {}
    for match in COLLECTION.finditer(output):
        heaps.setdefault(match.group(1), []).append((int(match.group(2)) / 1024.0, match.group(3)))
    return max(heaps.values(), key=len) if heaps else []


def print_script_heap(output):
    """One line on the busiest page's script heap: what only a full collection gives back piles
    up in the old generation while the engine runs eden collections alone."""
    collections = script_heap(output)
    if not collections:
        print("script heap: no collection lines (run with --gc)")
        return
    full = [mb for mb, kind in collections if kind == "Full"]
    print("script heap of the busiest page: %d collections, %d of them full; %.0f MB at the first, %.0f MB at most, %.0f MB at the last%s"
          % (len(collections), len(full), collections[0][0], max(mb for mb, _ in collections), collections[-1][0],
             "; the full ones began at %s MB" % ", ".join("%.0f" % mb for mb in full[:12]) if full else ""))


PROBE = re.compile(r"probe(\{[^{}]*\})")


def print_probes(output):
    """The scene's page's own counts, one line per minute, from the run's verdict."""
    samples = [json.loads(text) for text in PROBE.findall(output)]
    if not samples:
        print("probe: no samples in the verdict")
        return
    keys = []
    for sample in samples:
        keys += [key for key in sample if key not in keys]
    print("probe of the scene's page, per minute: " + " ".join(keys))
    for sample in samples:
        print("  " + " ".join(str(sample.get(key, "-")) for key in keys))


def run_passed(output, returncode, gc_log):
    """Whether the run's script passed. The engine writes its collection lines into the output
    the program's start-up lines share, and a line cut by one fails the runner's start-up check
    although the script passed and the samples stand."""
    if returncode == 0:
        return True
    return gc_log and "XQ_WEBVIEW_SELF_TEST PASS" in output and "UI TEST FAILED: page start-up phases" in output


def run_sampled(program, script, hold_ms, folder, sample_seconds, print_seconds, progress, gc_log=False, options=()):
    """Runs the script in the program for hold_ms and reads VmRSS of its web pages every
    sample_seconds; every print_seconds it prints their sizes after `progress` (formatted with
    the count of those periods). With gc_log the script engine logs its collections into the
    output; options go to the runner. Returns {web pid: [(seconds since start, MB)]}, the runner's output and its exit
    status."""
    # The program waits for a script's verdict for a minute unless told otherwise.
    env = dict(os.environ, XQ_TORVAN_SELF_TEST_SECONDS=str(int(hold_ms / 1000) + 120))
    if gc_log:
        env["JSC_logGC"] = "1"
    # The runner's output goes to a file: a pipe nobody reads until the end fills after 64 KB
    # (a verbose program, or WebKit's JSC_* diagnostics, print more in an hour), and the
    # runner, and with it the program, would wait on it for good.
    with open(os.path.join(folder, "runner.log"), "w+") as log:
        runner = subprocess.Popen([sys.executable, page_cpu.RUNNER, "--program", program, "--script", script,
                                   "--timeout", str(hold_ms / 1000 + 240), *options],
                                  stdout=log, stderr=subprocess.STDOUT, text=True, env=env)
        program_name = os.path.basename(program)[:15]
        series = {}  # web pid -> [(seconds since start, MB)]
        started = time.time()
        printed = 0
        while runner.poll() is None:
            now = time.time() - started
            for pid in web_pages(runner.pid, program_name):
                kib = resident_kib(pid)
                if kib is not None:
                    series.setdefault(pid, []).append((now, kib / 1024.0))
            period = int(now // print_seconds)
            if period > printed and series:
                printed = period
                sizes = " ".join("%.0f" % points[-1][1] for points in series.values())
                print((progress + ": pages %s MB") % (period, sizes), flush=True)
            time.sleep(sample_seconds)
        runner.wait()
        log.seek(0)
        return series, log.read(), runner.returncode


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", default=os.path.join(ROOT, "build", "app", "xq-torvan"))
    parser.add_argument("--minutes", type=float, default=10.0, help="length of the run")
    parser.add_argument("--bound", type=float, default=50.0, help="MB per hour the simulation page may grow above the floor")
    parser.add_argument("--gc", action="store_true", help="also summarise the script engine's collections")
    parser.add_argument("--scene", default="simulation", choices=["simulation", "log", "datachange"])
    parser.add_argument("--probe", action="store_true", help="also count what the scene's page holds, each minute")
    args = parser.parse_args()
    hold_ms = int(args.minutes * 60000)
    with tempfile.TemporaryDirectory(prefix="xq-page-memory-") as folder:
        script = os.path.join(folder, "scene.ui.js")
        with open(script, "w") as out:
            out.write("window.__xqBenchScene = %r; window.__xqBenchPort = %d; window.__xqBenchHold = %d;\n"
                      % (args.scene, page_cpu.free_port(), hold_ms))
            if args.probe:
                with open(os.path.join(HERE, "page_probe.js")) as probe:
                    out.write("window.__xqBenchProbe = %s;\n" % "\n".join(
                        line for line in probe.read().splitlines() if not line.startswith("//")))
            for part in (page_cpu.WALK, os.path.join(ROOT, "bench", "page-cpu", "scene.ui.js")):
                with open(part) as body:
                    out.write(body.read())
        # A scene in the main window connects it to a server of the runner's whose distillery
        # runs, so that the values it monitors change.
        options = ["--simulation", "--simulation-process"] if args.scene == "datachange" else []
        series, output, returncode = run_sampled(args.program, script, hold_ms, folder, SAMPLE_SECONDS, 60, "minute %d",
                                                 args.gc, options)
    if not run_passed(output, returncode, args.gc):
        sys.stderr.write(output[-3000:])
        raise SystemExit("the run failed")
    # The pages in the order they started: the main page, then the scene's window's page.
    pages = [points for _, points in sorted(series.items(), key=lambda item: item[1][0][0])]
    settle = max(60.0, args.minutes * 20.0)
    pages = [points for points in pages if len([point for point in points if point[0] >= settle]) >= 2]
    # A scene in the main window alone has no idle page beside it to serve as the floor.
    detached = args.scene != "datachange"
    if len(pages) < (2 if detached else 1):
        raise SystemExit("the run did not last long enough to see its pages settle")
    names = (["main page (the floor)", "%s page" % args.scene] if detached else ["main page (%s)" % args.scene])
    names += ["page %d" % i for i in range(len(names) + 1, len(pages) + 1)]
    growth = []
    for name, points in zip(names, pages):
        settled = [point for point in points if point[0] >= settle]
        growth.append(slope_per_hour(settled))
        print("%s: %.0f MB after the first third, %.0f MB at the end, %+.1f MB per hour"
              % (name, settled[0][1], settled[-1][1], growth[-1]))
    if args.minutes >= 10:
        # Minute 2 to minute 10: the page has started and filled its caches, and the run is short.
        for name, points in zip(names, pages):
            window = [point for point in points if 120.0 <= point[0] <= 600.0]
            if len(window) >= 2:
                print("%s, minute 2 to 10: %.0f MB to %.0f MB (%+.1f %%), %+.1f MB per hour"
                      % (name, window[0][1], window[-1][1], 100.0 * (window[-1][1] / window[0][1] - 1.0),
                         slope_per_hour(window)))
    if args.gc:
        print_script_heap(output)
    if args.probe:
        print_probes(output)
    if not detached:
        return 0
    above = growth[1] - growth[0]
    met = above <= args.bound
    print("%s page: %+.1f MB per hour above the floor, bound %.0f MB: %s"
          % (args.scene, above, args.bound, "met" if met else "NOT met"))
    return 0 if met else 1

if __name__ == "__main__":
    sys.exit(main())

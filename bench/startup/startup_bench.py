#!/usr/bin/env python3
"""Start-up of the desktop program against this machine's floor, under Xvfb.

    bench/startup/startup_bench.py build          # the build tree that holds both programs

Starts the program five times (each with its own HOME and XDG folders, on its own display)
and a bare WebKitGTK window of the same build five times, and prints the medians of "mounted"
and "first-paint" (milliseconds since the process started) beside the floor's, their ratio,
and the gzip sizes of the entry module and of the whole embedded catalog. Not a test.
"""
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

RUNS = 5


def run(command, folder):
    home = os.path.join(folder, "home")
    for sub in ("config", "data", "cache", "run"):
        os.makedirs(os.path.join(home, sub), mode=0o700, exist_ok=True)
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") and k not in ("DISPLAY", "HOME")}
    env.update(HOME=home, XDG_CONFIG_HOME=home + "/config", XDG_DATA_HOME=home + "/data",
               XDG_CACHE_HOME=home + "/cache", XDG_RUNTIME_DIR=home + "/run", NO_AT_BRIDGE="1", GDK_BACKEND="x11",
               XQ_TORVAN_CONFIG_DIR=home + "/config/xqTorvan")
    return subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", "dbus-run-session", "--"] + command,
                          env=env, capture_output=True, text=True, timeout=60).stdout + ""


def program_run(program, folder):
    """The program's phases: it quits by itself once a script that waits for first-paint passes."""
    script = os.path.join(folder, "wait.js")
    with open(script, "w") as out:
        out.write("(async () => { for (;;) { if (performance.getEntriesByName('xq-fonts-ready').length) "
                  "{ await new Promise(r => setTimeout(r, 100)); window.__xqSelfTestResult = 'PASS: painted'; return; } await new Promise(r => setTimeout(r, 20)); } })(); 0;")
    os.environ["XQ_TORVAN_SELF_TEST"] = "script"
    os.environ["XQ_TORVAN_SELF_TEST_SCRIPT"] = script
    try:
        home = os.path.join(folder, "home")
        for sub in ("config", "data", "cache", "run"):
            os.makedirs(os.path.join(home, sub), mode=0o700, exist_ok=True)
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") and k not in ("DISPLAY", "HOME")}
        env.update(HOME=home, XDG_CONFIG_HOME=home + "/config", XDG_DATA_HOME=home + "/data",
                   XDG_CACHE_HOME=home + "/cache", XDG_RUNTIME_DIR=home + "/run", NO_AT_BRIDGE="1",
                   GDK_BACKEND="x11", XQ_TORVAN_CONFIG_DIR=home + "/config/xqTorvan")
        out = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", "dbus-run-session", "--", program],
                             env=env, capture_output=True, text=True, timeout=90)
        text = out.stderr + out.stdout
        if os.environ.get('XQ_BENCH_VERBOSE'): print(text)
    finally:
        del os.environ["XQ_TORVAN_SELF_TEST"], os.environ["XQ_TORVAN_SELF_TEST_SCRIPT"]
    phases = {}
    for m in re.finditer(r'"phase":"([a-z-]+)".*native_elapsed_ms=(\d+)', text):
        phases.setdefault(m.group(1), int(m.group(2)))
    return phases


def floor_run(floor, folder):
    text = run([floor], folder)
    return {m.group(1): int(m.group(2)) for m in re.finditer(r"XQ_FLOOR phase=(\S+) elapsed_ms=(\d+)", text)}


def gzip_sizes(catalog):
    with open(catalog) as source:
        text = source.read()
    sizes = [(name, int(size)) for name, size in re.findall(r'\{"([^"]+)", bytes\(module\d+\), (\d+),', text)]
    return dict(sizes).get("app.js", 0), sum(size for _, size in sizes), len(sizes)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    program = os.path.join(build, "app", "xq-torvan")
    floor = os.path.join(build, "bench", "startup", "bench-startup_floor")
    results, floors = [], []
    for i in range(RUNS):
        for target, sink, runner in ((program, results, program_run), (floor, floors, floor_run)):
            folder = tempfile.mkdtemp(prefix="xq-startup-")
            try:
                sink.append(runner(target, folder))
            finally:
                shutil.rmtree(folder, ignore_errors=True)
    mounted = statistics.median(r["mounted"] for r in results)
    painted = statistics.median(r["first-paint"] for r in results)
    floor_loaded = statistics.median(f["loaded"] for f in floors)
    floor_painted = statistics.median(f["first-paint"] for f in floors)
    entry, total, count = gzip_sizes(os.path.join(build, "app", "shell", "embedded_catalog.cpp"))
    print("start-up medians of %d runs (ms since process start)" % RUNS)
    print("  mounted      %6.0f   floor (document loaded) %6.0f   ratio %.2f" % (mounted, floor_loaded, mounted / floor_loaded))
    print("  first-paint  %6.0f   floor (first paint)     %6.0f   ratio %.2f" % (painted, floor_painted, painted / floor_painted))
    print("  goal: mounted <= 1.5x the floor and below 1000 ms")
    print("embedded catalog: %d modules, entry %d bytes gzip, all modules %d bytes gzip" % (count, entry, total))


if __name__ == "__main__":
    main()

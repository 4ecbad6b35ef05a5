#!/usr/bin/env python3
"""Start-up of the desktop program against this machine's floor, under Xvfb.

    bench/startup/startup_bench.py build          # the build tree that holds both programs
    bench/startup/startup_bench.py build other    # and another build's program, run by turns

Starts the program five times (each with its own HOME and XDG folders, on its own display)
and a bare WebKitGTK window of the same build five times, alternating, and prints the medians
of the program's phases (milliseconds since the process started) beside the floor's: the web
view loaded, the page's "application-loaded", "mounted" and "first-paint", the ratio of
"mounted" to the floor's loaded document, how long after "mounted" the first paint came, and
"mounted" on the page's own clock (since its document's start, without the web process's launch),
the spread of the ratio over the rounds (each round's program against that round's floor),
and the timeline of both from the process start: GTK initialised, the program's event loop
started, the web view created, the program's native window made, its load requested, the
document asked for (the web process's own start lies before it) and loaded, then the page's phases
(the program's native marks come from XQ_TORVAN_STARTUP_TRACE; a build without them shows "-").
Then the gzip sizes of the entry module and of the whole embedded catalog, and the bytes of the
main window's first load: the entry, the main view's bootstrap and every module these import
statically (what the page parses before it can mount). Not a test.

Given a second build tree, its program runs by turns with the first one's, each round in the
other order, against the same floor, and both are printed (XQ_BENCH_RUNS sets the rounds): a change shows as the difference of
two columns measured in one run, not of two runs on a machine whose load moved in between.

The environment reaches both programs, so WEBKIT_DISABLE_COMPOSITING_MODE=1 compares them
without WebKit's GL compositor (llvmpipe under Xvfb).
"""
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import zlib

# Rounds; a comparison of two builds whose difference is a few milliseconds wants more.
RUNS = int(os.environ.get("XQ_BENCH_RUNS", "5"))

# The program quits by itself once this page script, which waits for the fonts after the first
# paint, passes.
WAIT_SCRIPT = ("(async () => { for (;;) { if (performance.getEntriesByName('xq-fonts-ready').length) "
               "{ await new Promise(r => setTimeout(r, 100)); window.__xqSelfTestResult = 'PASS: painted'; return; } "
               "await new Promise(r => setTimeout(r, 20)); } })(); 0;")


def environment(folder, extra=None):
    home = os.path.join(folder, "home")
    for sub in ("config", "data", "cache", "run"):
        os.makedirs(os.path.join(home, sub), mode=0o700, exist_ok=True)
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") and k not in ("DISPLAY", "HOME")}
    env.update(HOME=home, XDG_CONFIG_HOME=home + "/config", XDG_DATA_HOME=home + "/data",
               XDG_CACHE_HOME=home + "/cache", XDG_RUNTIME_DIR=home + "/run", NO_AT_BRIDGE="1", GDK_BACKEND="x11",
               XQ_TORVAN_CONFIG_DIR=home + "/config/xqTorvan")
    env.update(extra or {})
    return env


def launch(command, env, timeout):
    out = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", "dbus-run-session", "--"] + command,
                         env=env, capture_output=True, text=True, timeout=timeout)
    text = out.stderr + out.stdout
    if os.environ.get("XQ_BENCH_VERBOSE"):
        print(text)
    return text


def program_run(program, folder):
    script = os.path.join(folder, "wait.js")
    with open(script, "w") as out:
        out.write(WAIT_SCRIPT)
    text = launch([program], environment(folder, {"XQ_TORVAN_SELF_TEST": "script",
                                                  "XQ_TORVAN_SELF_TEST_SCRIPT": script,
                                                  "XQ_TORVAN_STARTUP_TRACE": "1"}), 90)
    phases = {}
    for m in re.finditer(r'"phase":"([a-z-]+)".*native_elapsed_ms=(\d+)', text):
        phases.setdefault(m.group(1), int(m.group(2)))
    # The page's own clock, from its document's start: free of the web process's launch, which
    # moves the figures since the process start by more than a page change does.
    for m in re.finditer(r'"phase":"([a-z-]+)","elapsedMilliseconds":(\d+)', text):
        phases.setdefault("page-" + m.group(1), int(m.group(2)))
    for m in re.finditer(r"XQ_STARTUP phase=(\S+) elapsed_ms=(\d+)", text):
        phases.setdefault(m.group(1), int(m.group(2)))
    return phases


def floor_run(floor, folder):
    text = launch([floor], environment(folder), 60)
    return {m.group(1): int(m.group(2)) for m in re.finditer(r"XQ_FLOOR phase=(\S+) elapsed_ms=(\d+)", text)}


def gzip_sizes(catalog):
    with open(catalog) as source:
        text = source.read()
    sizes = [(name, int(size)) for name, size in re.findall(r'\{"([^"]+)", bytes\(module\d+\), (\d+),', text)]
    return dict(sizes).get("app.js", 0), sum(size for _, size in sizes), len(sizes)


# A static import of a built module: `import{…}from"./x.js"`, `import"./x.js"` or an
# `export … from`; a dynamic `import("./x.js")` is not one.
STATIC_IMPORT = re.compile(r'(?:\bimport|\bexport)\s*(?:[\w*{}\s,$]*?\bfrom\s*)?"\.\.?/([^"]+)"')


def first_load(dist):
    names = [name for name in os.listdir(dist) if name.startswith("bootstrap-main-") and name.endswith(".js")]
    if not names:
        return 0, 0, 0
    seen, pending = set(), ["assets/app.js", names[0]]
    while pending:
        name = os.path.normpath(pending.pop())
        if name in seen:
            continue
        seen.add(name)
        with open(os.path.join(dist, name), encoding="utf-8") as source:
            text = source.read()
        pending += [target if os.path.exists(os.path.join(dist, target)) else os.path.join(os.path.dirname(name), target)
                    for target in STATIC_IMPORT.findall(text)]
    contents = [open(os.path.join(dist, name), "rb").read() for name in seen]
    return len(seen), sum(map(len, contents)), sum(len(zlib.compress(data, 9)) for data in contents)


def median(rows, phase):
    return statistics.median(row[phase] for row in rows)


def cell(rows, phase):
    values = [row[phase] for row in rows if phase in row]
    return "%6.0f" % statistics.median(values) if len(values) == len(rows) else "     -"


# The rows of the timeline: the label, the program's phase and the floor's (None: it has none).
TIMELINE = [
    ("GTK initialised", "gtk-initialised", "gtk-initialised"),
    ("event loop started", "event-loop-started", None),
    ("web view created", "web-view-created", "web-view-created"),
    ("native window created", "native-window-created", None),
    ("load requested", "load-requested", "load-requested"),
    ("document requested", "document-requested", "document-requested"),
    ("document loaded", "webview-loaded", "loaded"),
    ("page entry", "entry", None),
    ("application-loaded", "application-loaded", None),
    ("mounted", "mounted", None),
    ("first paint", "first-paint", "first-paint"),
]


def timeline(results, floors):
    print("  timeline (ms since process start)   program   floor")
    for label, phase, floor_phase in TIMELINE:
        print("    %-30s %6s  %6s" % (label, cell(results, phase), cell(floors, floor_phase) if floor_phase else "     -"))
    if all("load-requested" in row and "document-requested" in row for row in results):
        print("    web process start (load requested -> document requested): %3.0f   floor %3.0f"
              % (span(results, "load-requested", "document-requested"), span(floors, "load-requested", "document-requested")))


def span(rows, start, end):
    return statistics.median(row[end] - row[start] for row in rows)


def report(label, results, floors):
    floor_loaded = median(floors, "loaded")
    mounted = median(results, "mounted")
    print("%s:" % label)
    print("  web view loaded     %6.0f   floor (document loaded) %6.0f" % (median(results, "webview-loaded"), floor_loaded))
    print("  application-loaded  %6.0f   (%3.0f after the entry: the page's modules and settings)"
          % (median(results, "application-loaded"), span(results, "entry", "application-loaded")))
    print("  mounted             %6.0f   (%3.0f after application-loaded: the first render and commit)"
          % (mounted, span(results, "application-loaded", "mounted")))
    print("  ratio to the floor %.2f   (goal <= 1.50)" % (mounted / floor_loaded))
    # Each round's program against the floor of the same round: how far the ratio moves with
    # the machine's load, and how often it met the goal.
    rounds = sorted(row["mounted"] / floor["loaded"] for row, floor in zip(results, floors))
    print("  ratio per round: lowest %.2f, quartiles %.2f %.2f %.2f, highest %.2f; %d of %d rounds <= 1.50"
          % (rounds[0], *statistics.quantiles(rounds, n=4, method="inclusive"), rounds[-1],
             sum(1 for ratio in rounds if ratio <= 1.5), len(rounds)))
    print("  first-paint         %6.0f   floor (first paint)     %6.0f" % (median(results, "first-paint"), median(floors, "first-paint")))
    print("  first paint after mounted %4.0f   (goal <= 100)" % span(results, "mounted", "first-paint"))
    print("  page's own clock: mounted %4.0f after its document's start" % median(results, "page-mounted"))
    timeline(results, floors)


def first_load_sizes(build):
    entry, total, count = gzip_sizes(os.path.join(build, "app", "shell", "embedded_catalog.cpp"))
    print("  embedded catalog: %d modules, entry %d bytes gzip, all modules %d bytes gzip" % (count, entry, total))
    modules, raw, packed = first_load(os.path.join(build, "frontend", "dist"))
    print("  main window's first load: %d modules, %d bytes (%d compressed)" % (modules, raw, packed))


def run_once(runner, target):
    folder = tempfile.mkdtemp(prefix="xq-startup-")
    try:
        return runner(target, folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    builds = sys.argv[1:3] if len(sys.argv) > 1 else ["build"]
    floor = os.path.join(builds[0], "bench", "startup", "bench-startup_floor")
    results = {build: [] for build in builds}
    floors = []
    for round_index in range(RUNS):
        order = builds if round_index % 2 == 0 else builds[::-1]
        for build in order:
            results[build].append(run_once(program_run, os.path.join(build, "app", "xq-torvan")))
        floors.append(run_once(floor_run, floor))

    compositing = "off" if os.environ.get("WEBKIT_DISABLE_COMPOSITING_MODE") else "on"
    print("start-up medians of %d runs (ms since process start), compositing %s" % (RUNS, compositing))
    for build in builds:
        report(build, results[build], floors)
        first_load_sizes(build)


if __name__ == "__main__":
    main()

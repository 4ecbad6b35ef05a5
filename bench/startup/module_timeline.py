#!/usr/bin/env python3
"""Where the main window's page spends its start-up, as the web engine itself reports it.

    bench/startup/module_timeline.py build            # one start
    XQ_BENCH_RUNS=3 bench/startup/module_timeline.py build

Starts the program under Xvfb as startup_bench.py does, with JavaScriptCore told to log each
module's fetch, parse, link and evaluation (JSC_dumpModuleLoadingState) and each parse and
bytecode generation with its own duration (JSC_reportParseTimes, JSC_reportBytecodeCompileTimes).
The web process writes these lines to its standard error as they happen; this script stamps
each line as it arrives and prints, per start: every module of the first load with the
milliseconds after "entry" at which it was asked for, parsed, linked and evaluated, then the
page's phases with the engine's own parse and bytecode time inside each. The logging itself
costs time (a few thousand lines), so the phases run longer than in startup_bench.py; read the
shares, not the totals. Not a test.
"""
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from startup_bench import WAIT_SCRIPT, environment  # noqa: E402

RUNS = int(os.environ.get("XQ_BENCH_RUNS", "1"))
ENGINE_LOG = {"JSC_dumpModuleLoadingState": "1", "JSC_reportParseTimes": "1", "JSC_reportBytecodeCompileTimes": "1"}

MODULE_STEP = re.compile(r"[Ll]oader \[(fetch|parsing|link|evaluate)\] \S+/([^/\s]+\.js)")
PHASE = re.compile(r'"phase":"([a-z-]+)"')
PARSED = re.compile(r"Parsed \S+ in ([\d.]+) ms")
COMPILED = re.compile(r"Compiled \S+ into bytecode \d+ instructions in ([\d.]+) ms")


def stamped_run(program):
    """The program's and its web process's standard error, each line with its arrival time (ms)."""
    folder = tempfile.mkdtemp(prefix="xq-timeline-")
    try:
        script = os.path.join(folder, "wait.js")
        with open(script, "w") as out:
            out.write(WAIT_SCRIPT)
        env = environment(folder, dict(ENGINE_LOG, XQ_TORVAN_SELF_TEST="script", XQ_TORVAN_SELF_TEST_SCRIPT=script))
        command = ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", "dbus-run-session", "--", program]
        process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        start = time.monotonic()
        lines = []
        try:
            for line in process.stderr:
                lines.append(((time.monotonic() - start) * 1000, line))
            process.wait(timeout=90)
        finally:
            if process.poll() is None:
                process.kill()
        return lines
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def timeline(lines):
    phases, modules, compile_events = {}, {}, []
    for at, line in lines:
        if "startupTiming" in line:
            phase = PHASE.search(line)
            if phase:
                phases.setdefault(phase.group(1), at)
        for step, name in MODULE_STEP.findall(line):
            modules.setdefault(name, {}).setdefault(step, at)
        parsed = PARSED.search(line)
        if parsed:
            compile_events.append((at, "parse", float(parsed.group(1))))
        compiled = COMPILED.search(line)
        if compiled:
            compile_events.append((at, "bytecode", float(compiled.group(1))))
    return phases, modules, compile_events


def report(index, phases, modules, compile_events):
    entry = phases.get("entry")
    mounted = phases.get("mounted")
    if entry is None or mounted is None:
        print("start %d: no entry or mounted phase seen" % index)
        return
    print("start %d (ms after the entry)" % index)
    print("  %-44s %7s %7s %7s %7s" % ("module", "asked", "parsed", "linked", "evaluated"))
    first = [(name, steps) for name, steps in modules.items() if steps.get("fetch", mounted) < phases.get("application-loaded", mounted)]
    for name, steps in sorted(first, key=lambda item: item[1].get("fetch", 0)):
        cells = ["%7.1f" % (steps[step] - entry) if step in steps else "      -" for step in ("fetch", "parsing", "link", "evaluate")]
        print("  %-44s %s" % (name[:44], " ".join(cells)))
    order = ["entry", "application-loaded", "mounted", "first-paint"]
    for start_phase, end_phase in zip(order, order[1:]):
        if start_phase not in phases or end_phase not in phases:
            continue
        begin, end = phases[start_phase], phases[end_phase]
        inside = [(kind, spent) for at, kind, spent in compile_events if begin <= at < end]
        parse = sum(spent for kind, spent in inside if kind == "parse")
        bytecode = sum(spent for kind, spent in inside if kind == "bytecode")
        print("  %-19s -> %-19s %6.1f ms: parse %5.1f ms, bytecode %5.1f ms (%d functions)"
              % (start_phase, end_phase, end - begin, parse, bytecode, sum(1 for kind, _ in inside if kind == "bytecode")))


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    program = os.path.join(build, "app", "xq-torvan")
    spans = []
    for index in range(RUNS):
        phases, modules, compile_events = timeline(stamped_run(program))
        report(index + 1, phases, modules, compile_events)
        if "entry" in phases and "mounted" in phases:
            spans.append(phases["mounted"] - phases["entry"])
    if len(spans) > 1:
        print("entry -> mounted, median of %d starts: %.0f ms (with the engine's logging)" % (len(spans), statistics.median(spans)))


if __name__ == "__main__":
    main()

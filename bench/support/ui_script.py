"""Runs one script of the real program under Xvfb for a benchmark and gives back what it printed
after its PASS (the figures), or None after writing the end of its output when it failed; and
the rounds of such runs, old build against new."""
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def run_ui_script(build, script, *arguments, timeout=170):
    finished = subprocess.run(
        [sys.executable, os.path.join(ROOT, "frontend", "ui-tests", "run_ui_test.py"),
         "--program", os.path.join(build, "app", "xq-torvan"), "--script", script, *arguments,
         "--timeout", str(timeout)],
        capture_output=True, text=True)
    line = [entry for entry in finished.stdout.splitlines() + finished.stderr.splitlines()
            if "XQ_WEBVIEW_SELF_TEST PASS" in entry]
    if finished.returncode != 0 or not line:
        sys.stderr.write(finished.stdout[-3000:] + finished.stderr[-2000:])
        return None
    return line[0].split("PASS: ", 1)[-1]


def builds_and_rounds(arguments=None):
    """The builds named on the command line ("build" when none) and the count of rounds (a last
    argument of digits, else 3)."""
    arguments = list(sys.argv[1:] if arguments is None else arguments)
    rounds = int(arguments.pop()) if arguments and arguments[-1].isdigit() else 3
    return arguments or ["build"], rounds


def run_round(round_number, builds, run, alternate=False):
    """One round: `run(build)` for each build, its figures printed with the load it ran at. With
    `alternate`, every other round runs the builds in the other order, so that neither build
    always runs on the machine the other left. Gives [(build, text or None)] in the order of
    `builds`."""
    order = builds if not alternate or round_number % 2 else list(reversed(builds))
    texts = {}
    for build in order:
        with open("/proc/loadavg") as load:
            average = load.read().split()[0]
        texts[build] = run(build)
        print(f"round {round_number}, {build} (load {average}): {texts[build] or 'failed'}", flush=True)
    return [(build, texts[build]) for build in builds]

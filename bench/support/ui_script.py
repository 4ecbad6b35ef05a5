"""Runs one script of the real program under Xvfb for a benchmark and gives back what it printed
after its PASS (the figures), or None after writing the end of its output when it failed."""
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

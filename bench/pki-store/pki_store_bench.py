#!/usr/bin/env python3
"""Reloading the Settings pane's trust list of a PKI folder of 2,000 trusted and 500 rejected
certificates, in the real program under Xvfb: reload.ui.js takes the longest frame from the click
until the new listing is in the pane, and the longest frame of a quiet stretch as long just
before it (the floor of the same run). With two builds the runs alternate between them, and each
round prints the ratio of the second's reload frame to the first's beside each one's ratio to its
own floor; the load average is printed with every run.

    bench/pki-store/pki_store_bench.py build [other-build] [rounds]
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "support"))
from ui_script import builds_and_rounds, run_round, run_ui_script  # noqa: E402


def figures(text):
    """The reload's longest frame and the quiet floor, in milliseconds."""
    found = re.search(r"longest frame (\d+) ms over \d+ ms; quiet floor (\d+) ms", text or "")
    return (int(found.group(1)), int(found.group(2))) if found else None


def main():
    builds, rounds = builds_and_rounds()
    failed = False
    for round_number in range(1, rounds + 1):
        texts = run_round(round_number, builds, lambda build: run_ui_script(build, os.path.join(HERE, "reload.ui.js"), "--preset-trust-list", "2000,500"))
        failed = failed or any(text is None for _, text in texts)
        measured = [figures(text) for _, text in texts]
        if len(measured) == 2 and all(measured):
            (old_frame, old_floor), (frame, floor) = measured
            print(f"round {round_number}: reload's longest frame {frame / max(old_frame, 1):.2f}× of {builds[0]}; "
                  f"against each run's quiet floor {old_frame / max(old_floor, 1):.2f}× → {frame / max(floor, 1):.2f}×",
                  flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""What the Simulation Server window's log receives, and when its two capacities are full.

    bench/memory/log_rows.py [--program build/app/xq-torvan] [--minutes 4] [--speed 1]

The run opens the window, starts the program's own server at the given speed and counts, in the
window's page, the log notifications by level (the window's own client's Debug lines among them)
and the server's output lines. It prints the rows per minute of each kind over the run, and from
them how long the log takes to hold its 10,000 Debug rows and its 10,000 others, after which it
holds no more rows however long the server runs. The other rows are counted as the log shows
them at Info+, the process events the window adds itself included.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "bench", "page-cpu"))
import page_cpu  # noqa: E402  (free_port and the UI runner's path)

CAPACITY = 10000  # rows of each kind the window keeps (simulation-controller.ts maximumLogRows)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", default=os.path.join(ROOT, "build", "app", "xq-torvan"))
    parser.add_argument("--minutes", type=float, default=4.0, help="length of the count, in half minutes")
    parser.add_argument("--speed", type=float, default=1.0)
    args = parser.parse_args()
    samples = max(2, int(args.minutes * 2))
    with tempfile.TemporaryDirectory(prefix="xq-log-rows-") as folder:
        script = os.path.join(folder, "log_rows.ui.js")
        with open(script, "w") as out:
            out.write("window.__xqBenchPort = %d; window.__xqBenchSpeed = %r; window.__xqBenchSamples = %d;\n"
                      % (page_cpu.free_port(), args.speed, samples))
            with open(os.path.join(HERE, "log_rows.ui.js")) as body:
                out.write(body.read())
        env = dict(os.environ, XQ_TORVAN_SELF_TEST_SECONDS=str(samples * 30 + 120))
        run = subprocess.run([sys.executable, page_cpu.RUNNER, "--program", args.program, "--script", script,
                              "--timeout", str(samples * 30 + 240)],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env)
    if run.returncode != 0:
        sys.stderr.write(run.stdout[-3000:])
        raise SystemExit("the run failed")
    lines = [line[line.index("{"):] for line in run.stdout.splitlines() if '"serverLines"' in line]
    counts = [json.loads(line) for line in lines]
    first, last = counts[0], counts[-1]
    minutes = (last["seconds"] - first["seconds"]) / 60.0
    rate = lambda kind: (last["log"].get(kind, 0) - first["log"].get(kind, 0)) / minutes
    kinds = sorted(set(first["log"]) | set(last["log"]))
    debug = rate("debug")
    # The rows shown at Info+ are all the kept rows but the Debug ones.
    others = (last["shown"] - first["shown"]) / minutes
    for kind in kinds:
        print("log %s: %.1f rows per minute" % (kind, rate(kind)))
    print("server lines: %.1f per minute" % ((last["serverLines"] - first["serverLines"]) / minutes))
    print("rows shown at Info+ (all but Debug, process events included): %.1f per minute" % others)
    print("messages delivered to the page: %.1f per second, %.0f characters each"
          % ((last["messages"] - first["messages"]) / minutes / 60,
             (last["characters"] - first["characters"]) / max(1, last["messages"] - first["messages"])))
    for name, per_minute in (("Debug", debug), ("other", others)):
        if per_minute > 0:
            print("%s rows full after %.1f minutes (%.1f hours)" % (name, CAPACITY / per_minute, CAPACITY / per_minute / 60))
        else:
            print("%s rows: none arrived" % name)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The fast reproduction of the simulation page's growth: Info rows reaching a followed log.

    bench/memory/log_follow.py [--program build/app/xq-torvan] [--minutes 4] [--rate 1] [--gc]

The run opens the Simulation Server window without starting its server and hands its page Info
log rows at --rate a second through the page's own notification path, while the log follows
the newest row. Every five seconds it reads VmRSS of each web process below the program; at the
end it prints, per page, the growth per hour fitted after the first minute, and the simulation
page's growth above the main page's (the floor, idle in the same run) with the bytes per row
that makes. A few minutes show the slope; page_memory.py is the hour-long figure. --gc adds the
summary of the simulation page's script heap, as page_memory.py --gc prints it.
"""
import argparse
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "bench", "page-cpu"))
import page_cpu  # noqa: E402  (the runner's path)
import page_memory  # noqa: E402  (the /proc readings and the fit)

SAMPLE_SECONDS = 5


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", default=os.path.join(ROOT, "build", "app", "xq-torvan"))
    parser.add_argument("--minutes", type=float, default=4.0)
    parser.add_argument("--rate", type=float, default=1.0, help="Info rows a second")
    parser.add_argument("--settle", type=float, default=1.0, help="minutes left out of the fit")
    parser.add_argument("--gc", action="store_true", help="also summarise the script engine's collections")
    args = parser.parse_args()
    hold_ms = int(args.minutes * 60000)
    with tempfile.TemporaryDirectory(prefix="xq-log-follow-") as folder:
        script = os.path.join(folder, "log_follow.ui.js")
        with open(script, "w") as out:
            out.write("window.__xqBenchRate = %r; window.__xqBenchHold = %d;\n" % (args.rate, hold_ms))
            with open(os.path.join(HERE, "log_follow.ui.js")) as body:
                out.write(body.read())
        series, output, returncode = page_memory.run_sampled(args.program, script, hold_ms, folder, SAMPLE_SECONDS, 30,
                                                             "%d half minutes", args.gc)
    if not page_memory.run_passed(output, returncode, args.gc):
        sys.stderr.write(output[-3000:])
        raise SystemExit("the run failed")
    verdict = [line for line in output.splitlines() if "sent " in line]
    pages = [points for _, points in sorted(series.items(), key=lambda item: item[1][0][0])]
    settled = [[point for point in points if point[0] >= args.settle * 60] for points in pages]
    settled = [points for points in settled if len(points) >= 2]
    if len(settled) < 2:
        raise SystemExit("the run did not last long enough to see both pages settle")
    growth = []
    for name, points in zip(["main page (the floor)", "simulation page"], settled):
        growth.append(page_memory.slope_per_hour(points))
        print("%s: %.0f MB after a minute, %.0f MB at the end, %+.1f MB per hour"
              % (name, points[0][1], points[-1][1], growth[-1]))
    above = growth[1] - growth[0]
    print("simulation page: %+.1f MB per hour above the floor, %.1f KB per row"
          % (above, above * 1024.0 / (args.rate * 3600.0)))
    if args.gc:
        page_memory.print_script_heap(output)
    if verdict:
        print(verdict[-1].strip())
    return 0


if __name__ == "__main__":
    sys.exit(main())

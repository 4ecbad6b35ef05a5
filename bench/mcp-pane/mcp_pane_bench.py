#!/usr/bin/env python3
"""The AI/MCP pane adds nothing measurable to a tool call: the median read_node time of an agent
(the MCP TypeScript SDK client) while the pane shows the calls filling its log, against the same
calls with the pane closed, in one run of the real program under Xvfb per round. Each round
times alternations of a block with the pane open and one with it closed, the pane first in every
other alternation, so both sides see the same program and the same machine in turn.

    bench/mcp-pane/mcp_pane_bench.py build [rounds] [alternations] [calls per block]

Prints per round both medians over all blocks, their ratio, and the median of the alternations'
own ratios (goal: within 1.10).
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    env = dict(os.environ)
    if len(sys.argv) > 3:
        env["MCP_LOAD_ALTERNATIONS"] = sys.argv[3]
    if len(sys.argv) > 4:
        env["MCP_LOAD_CALLS"] = sys.argv[4]
    for round_number in range(1, rounds + 1):
        finished = subprocess.run(
            [sys.executable, os.path.join(ROOT, "frontend", "ui-tests", "run_ui_test.py"),
             "--program", os.path.join(build, "app", "xq-torvan"),
             "--script", os.path.join(HERE, "mcp-pane-load.ui.js"),
             "--simulation", "--mcp-agent", "--mcp-agent-mode", "alternating", "--timeout", "240"],
            capture_output=True, text=True, env=env)
        line = [entry for entry in finished.stdout.splitlines() if entry.startswith("MCP agent:")]
        if finished.returncode != 0 or not line:
            sys.stderr.write(finished.stdout[-3000:] + finished.stderr[-2000:])
            sys.exit("round %d failed" % round_number)
        print("round %d: %s" % (round_number, line[0][len("MCP agent: OK "):]))


if __name__ == "__main__":
    main()

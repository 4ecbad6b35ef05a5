#!/usr/bin/env python3
"""The program's peak memory while it answers an MCP read of large values, for one or more builds.

    bench/mcp-memory/read_nodes_memory.py [--program build/app/xq-torvan ...] [--rounds 3]
                                          [--entries 20] [--node ns=1;s=LargeBytes]

The real program runs under Xvfb (run_ui_test.py) against the node-opcua UI peer; the page
connects and starts MCP. The agent (this script, over plain HTTP) reads --node once so that the
peer has made the value, then per round resets the program's peak resident size
(/proc/PID/clear_refs), calls read_nodes with --entries copies of the node, reads the answer
as it arrives without keeping it, and reads the peak (VmHWM) again. It also samples VmRSS every
5 ms during the call. Builds take turns round by round, each in a program of its own.

Prints per round and build: the answer's size, the peak above the resident size before the
call, and that peak as a multiple of the answer's size (the floor: the answer itself, 1.0).
"""
import argparse
import http.client
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
RUNNER = os.path.join(ROOT, "frontend", "ui-tests", "run_ui_test.py")
sys.path.insert(0, os.path.join(ROOT, "bench", "page-cpu"))
from page_cpu import find_program, free_port  # noqa: E402

MIB = 1024 * 1024


def status_kib(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


class Agent:
    def __init__(self, port):
        self.port = port
        self.session = None

    def post(self, message, sink=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=600)
        headers = {"Content-Type": "application/json", "Accept": "application/json, text/event-stream"}
        if self.session:
            headers.update({"Mcp-Session-Id": self.session, "MCP-Protocol-Version": "2025-03-26"})
        connection.request("POST", "/mcp", json.dumps(message), headers)
        response = connection.getresponse()
        self.session = response.getheader("Mcp-Session-Id") or self.session
        if sink is None:
            body = response.read()
            connection.close()
            return body
        size, head = 0, b""
        while True:
            piece = response.read(1 << 20)
            if not piece:
                break
            size += len(piece)
            if len(head) < 256:
                head += piece[:256]
        connection.close()
        return size, head

    def start(self):
        self.post({"jsonrpc": "2.0", "id": 0, "method": "initialize",
                   "params": {"protocolVersion": "2025-03-26", "capabilities": {},
                              "clientInfo": {"name": "memory-bench", "version": "1"}}})
        self.post({"jsonrpc": "2.0", "method": "notifications/initialized"})

    def read_nodes(self, node, entries):
        return self.post({"jsonrpc": "2.0", "id": 1, "method": "tools/call",
                          "params": {"name": "read_nodes",
                                     "arguments": {"nodes": [{"nodeId": node}] * entries}}}, sink=True)


def wait_listening(port, runner):
    while runner.poll() is None:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return True
        except OSError:
            time.sleep(0.2)
    return False


def measure(program, node, entries):
    port = free_port()
    with tempfile.TemporaryDirectory(prefix="xq-mcp-memory-") as folder:
        script = os.path.join(folder, "serve.ui.js")
        with open(os.path.join(HERE, "serve.ui.js")) as body, open(script, "w") as out:
            out.write(body.read().replace("__PORT__", str(port)).replace("__HOLD__", "600"))
        env = dict(os.environ, XQ_TORVAN_SELF_TEST_SECONDS="900")
        runner = subprocess.Popen([sys.executable, RUNNER, "--program", program, "--script", script, "--peer",
                                   "--timeout", "900"], env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True, start_new_session=True)
        output = []
        threading.Thread(target=lambda: output.extend(runner.stdout), daemon=True).start()
        try:
            name = os.path.basename(program)[:15]
            pid = None
            while pid is None and runner.poll() is None:
                pid = find_program(runner.pid, name)
                time.sleep(0.5)
            if pid is None or not wait_listening(port, runner):
                sys.stderr.write("".join(output)[-3000:])
                raise SystemExit("%s: the program did not come up" % program)
            agent = Agent(port)
            agent.start()
            agent.read_nodes(node, 1)  # the peer makes the value on its first read
            time.sleep(1)
            before = status_kib(pid, "VmRSS")
            with open("/proc/%d/clear_refs" % pid, "w") as f:
                f.write("5")
            samples = []
            done = threading.Event()

            def sample():
                while not done.is_set():
                    samples.append(status_kib(pid, "VmRSS"))
                    time.sleep(0.005)
            sampler = threading.Thread(target=sample, daemon=True)
            sampler.start()
            started = time.time()
            size, head = agent.read_nodes(node, entries)
            seconds = time.time() - started
            done.set()
            sampler.join()
            peak = status_kib(pid, "VmHWM")
            ok = head.find(b'"isError":false') >= 0
            return {"answer": size, "before": before * 1024, "peak": peak * 1024,
                    "sampled": max(samples + [0]) * 1024, "seconds": seconds, "ok": ok}
        finally:
            os.killpg(runner.pid, 15)
            runner.wait(timeout=60)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", action="append")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--entries", type=int, default=20)
    parser.add_argument("--node", default="ns=1;s=LargeBytes")
    args = parser.parse_args()
    programs = args.program or [os.path.join(ROOT, "build", "app", "xq-torvan")]
    for round_number in range(1, args.rounds + 1):
        for program in programs:
            r = measure(program, args.node, args.entries)
            grown = r["peak"] - r["before"]
            print("round %d %s: answer %.0f MiB in %.1f s, peak %.0f MiB above %.0f MiB before (sampled %.0f MiB), "
                  "%.2f x the answer%s" % (round_number, program, r["answer"] / MIB, r["seconds"], grown / MIB,
                                           r["before"] / MIB, (r["sampled"] - r["before"]) / MIB,
                                           grown / max(r["answer"], 1), "" if r["ok"] else " (NOT ANSWERED)"),
                  flush=True)


if __name__ == "__main__":
    main()

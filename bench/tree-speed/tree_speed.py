#!/usr/bin/env python3
"""Connect-to-tree and expand times of the real program against the protocol work they need.

    bench/tree-speed/tree_speed.py [--build build] [--runs 3]

Each run measures, against the program's own simulation server:
  page   the real program under Xvfb (tree-speed.ui.js through run_ui_test.py): the click on
         Connect to the drawn Objects folder (in the connection dialog, then again with the
         title bar's Connect after a disconnect), and a click on a row's toggle to its drawn
         children, for Server, ServerStatus and BuildInfo (a handful of children each), with
         the time at which the rows are in the document beside it (no wait for the frame);
  floor  the same protocol work without a page: the headless driver (xq-torvan-headless)
         configures, connects and browses the Objects folder, then browses each of the three
         nodes as the tree does, timed from the line sent to the answer read.
The goals: a drawn tree at most 150 ms after the floor's connect and first browse, a drawn
expand at most 50 ms after the floor's browse. Run by hand, not by CI.
"""
import argparse
import json
import os
import re
import select
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
RUNNER = os.path.join(ROOT, "frontend", "ui-tests", "run_ui_test.py")
NODES = [("Server", "i=2253"), ("ServerStatus", "i=2256"), ("BuildInfo", "i=2260")]
CONNECT_GOAL_MS = 150
EXPAND_GOAL_MS = 50


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Headless:
    def __init__(self, program, folder):
        env = dict(os.environ, XQ_TORVAN_CONFIG_DIR=folder, DBUS_SESSION_BUS_ADDRESS="disabled:")
        self.process = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, env=env)
        self.buffer = b""

    def send(self, message):
        self.process.stdin.write((json.dumps(message) + "\n").encode())
        self.process.stdin.flush()

    def lines(self, deadline):
        while time.monotonic() < deadline:
            while b"\n" in self.buffer:
                line, self.buffer = self.buffer.split(b"\n", 1)
                yield json.loads(line)
            ready, _, _ = select.select([self.process.stdout], [], [], max(0.0, deadline - time.monotonic()))
            if ready:
                chunk = os.read(self.process.stdout.fileno(), 65536)
                if not chunk:
                    raise RuntimeError("the headless driver ended")
                self.buffer += chunk
        raise RuntimeError("the headless driver did not answer in time")

    def wait(self, found, limit=30.0):
        for line in self.lines(time.monotonic() + limit):
            if found(line):
                return line

    def answer(self, handle):
        return self.wait(lambda line: line.get("kind") in ("result", "commandResult")
                         and line["payload"].get("handle") == handle)

    def command(self, handle, name, params=None):
        self.send({"kind": "command", "payload": {"handle": handle, "command": name, "params": params or {}}})
        payload = self.answer(handle)["payload"]
        if payload.get("statusCode", 0) != 0:
            raise RuntimeError("%s failed: %s" % (name, payload))

    def browse(self, handle, node_id):
        self.send({"kind": "operations", "payload": [{
            "handle": handle, "operation": "Browse", "view": {}, "requestedMaxReferencesPerNode": 0,
            "nodeToBrowse": {"nodeId": node_id, "browseDirection": 0, "referenceTypeId": "i=33",
                             "includeSubtypes": True, "nodeClassMask": 0, "resultMask": 63}}]})
        self.answer(handle)

    def close(self):
        self.process.stdin.close()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def floor(headless_program):
    with tempfile.TemporaryDirectory(prefix="xq-tree-speed-") as folder:
        os.makedirs(os.path.join(folder, "pki"))
        driver = Headless(headless_program, folder)
        try:
            port = free_port()
            driver.command(1, "startSimulationServer", {"port": port, "allowRemote": False, "speed": 1})
            url = "opc.tcp://localhost:%d" % port
            driver.wait(lambda line: line.get("kind") == "notification" and any(
                item.get("type") == "simulationState" and item.get("status") == "running" for item in line["payload"]), 60)
            form = {"endpointUrl": url, "security": {"trustMode": "acceptAll", "pkiFolderPath": os.path.join(folder, "pki")}}
            begun = time.perf_counter()
            driver.command(10, "setClientConfiguration", {"jsonConfig": json.dumps(form)})
            driver.command(11, "connect")
            driver.wait(lambda line: line.get("kind") == "notification" and any(
                item.get("type") == "clientState" and item.get("state") == "connected" for item in line["payload"]))
            driver.browse(200, "i=85")
            connect_ms = (time.perf_counter() - begun) * 1000
            expands = {}
            for handle, (name, node_id) in enumerate(NODES, start=300):
                begun = time.perf_counter()
                driver.browse(handle, node_id)
                expands[name] = (time.perf_counter() - begun) * 1000
            driver.command(400, "disconnect")
            driver.command(401, "stopSimulationServer")
        finally:
            driver.close()
    return connect_ms, expands


def page(program):
    completed = subprocess.run(
        [sys.executable, RUNNER, "--program", program, "--script", os.path.join(HERE, "tree-speed.ui.js"),
         "--simulation", "--print-result", "--timeout", "120"],
        capture_output=True, text=True)
    found = re.search(r"TREE_SPEED connect=([\d.]+) reconnect=([\d.]+)((?: \w+=[\d.]+)+)", completed.stdout + completed.stderr)
    if completed.returncode != 0 or not found:
        raise RuntimeError("the page run failed:\n" + completed.stdout[-2000:] + completed.stderr[-2000:])
    expands = {name: float(value) for name, value in re.findall(r"(\w+)=([\d.]+)", found.group(3))}
    return float(found.group(1)), float(found.group(2)), expands


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    program = os.path.join(args.build, "app", "xq-torvan")
    headless = os.path.join(args.build, "app", "xq-torvan-headless")
    met = True
    for run in range(1, args.runs + 1):
        floor_connect, floor_expands = floor(headless)
        page_connect, page_reconnect, page_expands = page(program)
        for what, figure in (("connect in the dialog", page_connect), ("connect with the title bar", page_reconnect)):
            over = figure - floor_connect
            met &= over <= CONNECT_GOAL_MS
            print("run %d: %s to drawn tree %.0f ms, protocol work %.0f ms, over %.0f ms (goal <= %d)"
                  % (run, what, figure, floor_connect, over, CONNECT_GOAL_MS))
        for name, _ in NODES:
            over = page_expands[name] - floor_expands[name]
            met &= over <= EXPAND_GOAL_MS
            print("run %d: expand %s to drawn rows %.1f ms (in the document %.1f ms), protocol work %.1f ms, over %.1f ms (goal <= %d)"
                  % (run, name, page_expands[name], page_expands[name + "InDocument"], floor_expands[name], over, EXPAND_GOAL_MS))
        sys.stdout.flush()
    print("goals met" if met else "goals NOT met")
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())

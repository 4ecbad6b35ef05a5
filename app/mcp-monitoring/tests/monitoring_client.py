#!/usr/bin/env python3
"""A raw MCP client (Python standard library only) that checks the monitoring resource's
notifications byte for byte over streamable HTTP.

    monitoring_client.py PORT

The server under test offers the test tool "emit_sample" {"handle", "text"}, which hands one
sample to MCP monitoring and flushes it. Prints "OK" and exits 0 when every check holds.
"""
import http.client
import json
import queue
import sys
import threading
import time

PORT = int(sys.argv[1])
URI = "opcua://monitoring"
FIRST_HANDLE = (1 << 48) + 1


def fail(what):
    print("FAIL: " + what)
    sys.exit(1)


class Session:
    def __init__(self, capabilities):
        self.next_id = 1
        self.session_id = None
        answer = self.post({"jsonrpc": "2.0", "id": self.take_id(), "method": "initialize",
                            "params": {"protocolVersion": "2025-03-26", "capabilities": capabilities,
                                       "clientInfo": {"name": "raw-python", "version": "1"}}})
        if "result" not in answer:
            fail("initialize: " + json.dumps(answer))
        self.post({"jsonrpc": "2.0", "method": "notifications/initialized"})
        self.events = queue.Queue()

    def take_id(self):
        self.next_id += 1
        return self.next_id

    def post(self, message):
        connection = http.client.HTTPConnection("127.0.0.1", PORT, timeout=10)
        headers = {"Content-Type": "application/json", "Accept": "application/json, text/event-stream"}
        if self.session_id:
            headers["Mcp-Session-Id"] = self.session_id
        connection.request("POST", "/mcp", body=json.dumps(message), headers=headers)
        response = connection.getresponse()
        body = response.read()
        if self.session_id is None:
            self.session_id = response.getheader("Mcp-Session-Id")
        connection.close()
        return json.loads(body) if body else None

    def call(self, method, params):
        answer = self.post({"jsonrpc": "2.0", "id": self.take_id(), "method": method, "params": params})
        if "result" not in answer:
            fail(method + ": " + json.dumps(answer))
        return answer["result"]

    def tool(self, name, arguments):
        result = self.call("tools/call", {"name": name, "arguments": arguments})
        if result.get("isError"):
            fail(name + ": " + json.dumps(result))
        return result.get("structuredContent")

    def read_log(self):
        contents = self.call("resources/read", {"uri": URI})["contents"]
        return json.loads(contents[0]["text"])

    def open_stream(self):
        """Reads the session's event stream on a thread; every data line lands in `events` raw."""
        connection = http.client.HTTPConnection("127.0.0.1", PORT, timeout=30)
        connection.request("GET", "/mcp", headers={"Mcp-Session-Id": self.session_id, "Accept": "text/event-stream"})
        response = connection.getresponse()
        if response.status != 200:
            fail("GET stream answered %d" % response.status)

        def pump():
            try:
                while True:
                    line = response.readline()
                    if not line:
                        return
                    if line.startswith(b"data: "):
                        self.events.put(line[len(b"data: "):].rstrip(b"\r\n").decode("utf-8"))
            except Exception:
                return

        threading.Thread(target=pump, daemon=True).start()

    def next_event(self, seconds):
        try:
            return self.events.get(timeout=seconds)
        except queue.Empty:
            return None


def emit(session, handle, value):
    text = json.dumps({"type": "attribute", "dataValue": {"Value": {"UaType": 6, "Value": value}}})
    session.tool("emit_sample", {"handle": handle, "text": text})


capable = Session({"experimental": {"opcuaMonitoring": {"version": 1}}})
plain = Session({})
newer = Session({"experimental": {"opcuaMonitoring": {"version": 2}}})
sessions = [capable, plain, newer]
for index, session in enumerate(sessions):
    session.call("resources/subscribe", {"uri": URI})
    created = session.tool("monitor_attribute", {"nodeId": "ns=2;s=Motor.Speed"})
    session.monitor_id = created["monitorId"]
    session.handle = FIRST_HANDLE + index
    session.open_stream()
time.sleep(0.3)  # let every stream attach

for session in sessions:
    emit(session, session.handle, 42)

plain_text = '{"jsonrpc":"2.0","method":"notifications/resources/updated","params":{"uri":"opcua://monitoring"}}'
for session in (plain, newer):
    event = session.next_event(5)
    if event != plain_text:
        fail("a client without the capability got %r" % event)

event = capable.next_event(5)
if event is None:
    fail("the capable client got no notification")
notification = json.loads(event, object_pairs_hook=lambda pairs: pairs)
params = dict(notification)["params"]
if [key for key, _ in params] != ["uri", "_meta"]:
    fail("params keys %r" % params)
meta = dict(dict(params)["_meta"])["opcuaMonitoring"]
if [key for key, _ in meta] != ["sequence", "receivedAt", "updates", "version"]:
    fail("_meta keys %r" % meta)
batch = json.loads(event)["params"]["_meta"]["opcuaMonitoring"]
if batch["sequence"] != 1 or batch["version"] != 1:
    fail("_meta batch %r" % batch)
update = batch["updates"][0]
if update != {"type": "attribute", "dataValue": {"Value": {"UaType": 6, "Value": 42}}, "monitorId": capable.monitor_id}:
    fail("update %r" % update)

# The log holds the same batch without "version"; reading twice gives the same text.
log = capable.read_log()
if log["latestSequence"] != 1 or log["oldestSequence"] != 1 or log["evictedThroughSequence"] != 0:
    fail("log header %r" % log)
if log["batches"] != [{k: v for k, v in batch.items() if k != "version"}]:
    fail("retained batch %r" % log["batches"])
if capable.read_log() != log:
    fail("a second read differs")

# An unsubscribed session is told nothing, yet its batches are retained.
plain.call("resources/unsubscribe", {"uri": URI})
emit(plain, plain.handle, 43)
if plain.next_event(1.0) is not None:
    fail("an unsubscribed client was notified")
numbers = [b["sequence"] for b in plain.read_log()["batches"]]
if numbers != [1, 2]:
    fail("batch numbers %r" % numbers)

print("OK")

#!/usr/bin/env python3
"""Two AI agents watching ns=2;s=Setpoint through MCP monitoring, on the Python standard
library only, over streamable HTTP with the bearer token:

    monitoring_agent.py http://127.0.0.1:PORT/mcp TOKEN

"capable" declares the monitoring capability, "plain" does not. Each step is reported as one
JSON line on standard output ({"step": ...}); a failed check prints {"fail": "..."} and exits 1.
After {"step": "ready"} the agent waits for one line on standard input, then ends both MCP
sessions with DELETE, prints {"step": "deleted"} and exits 0.
"""
import http.client
import json
import queue
import sys
import threading
import time
import urllib.parse

URL = urllib.parse.urlsplit(sys.argv[1])
TOKEN = sys.argv[2]
URI = "opcua://monitoring"
SETPOINT = "ns=2;s=Setpoint"


def report(step, **fields):
    print(json.dumps({"step": step, **fields}), flush=True)


def fail(what):
    print(json.dumps({"fail": what}), flush=True)
    sys.exit(1)


def check(condition, what):
    if not condition:
        fail(what)


def ordered(text):
    return json.loads(text, object_pairs_hook=lambda pairs: pairs)


def keys(pairs):
    return [key for key, _ in pairs]


class Agent:
    def __init__(self, name, capabilities):
        self.name = name
        self.next_id = 0
        self.session_id = None
        self.events = queue.Queue()
        result = self.call("initialize", {"protocolVersion": "2025-11-25", "capabilities": capabilities,
                                          "clientInfo": {"name": name, "version": "1"}})
        check("serverInfo" in result, name + ": initialize " + json.dumps(result))
        self.request("POST", {"jsonrpc": "2.0", "method": "notifications/initialized"})

    def headers(self):
        headers = {"Content-Type": "application/json", "Accept": "application/json, text/event-stream",
                   "Authorization": "Bearer " + TOKEN, "MCP-Protocol-Version": "2025-11-25"}
        if self.session_id:
            headers["Mcp-Session-Id"] = self.session_id
        return headers

    def request(self, method, message=None):
        connection = http.client.HTTPConnection(URL.hostname, URL.port, timeout=20)
        body = json.dumps(message) if message is not None else None
        connection.request(method, URL.path, body=body, headers=self.headers())
        response = connection.getresponse()
        text = response.read().decode()
        if self.session_id is None:
            self.session_id = response.getheader("Mcp-Session-Id")
        connection.close()
        if text.startswith("event:") or text.startswith("data:"):
            text = "".join(line[5:].strip() for line in text.splitlines() if line.startswith("data:"))
        return response.status, text

    def call(self, method, params):
        self.next_id += 1
        status, text = self.request("POST", {"jsonrpc": "2.0", "id": self.next_id, "method": method,
                                             "params": params})
        check(status == 200, "%s: %s answered HTTP %d: %s" % (self.name, method, status, text))
        answer = json.loads(text)
        check("result" in answer, "%s: %s failed: %s" % (self.name, method, text))
        return answer["result"]

    # The CallToolResult's structuredContent as text, keys in the order the host wrote them.
    def tool_text(self, name, arguments, error=False):
        result = self.call("tools/call", {"name": name, "arguments": arguments})
        check(bool(result.get("isError")) == error, "%s: %s %s" % (self.name, name, json.dumps(result)))
        return json.dumps(result["structuredContent"], separators=(",", ":"))

    def tool(self, name, arguments, error=False):
        return json.loads(self.tool_text(name, arguments, error))

    def read_log(self):
        contents = self.call("resources/read", {"uri": URI})["contents"]
        check(len(contents) == 1 and contents[0]["uri"] == URI, "resources/read %r" % contents)
        return json.loads(contents[0]["text"])

    def open_stream(self):
        """Reads the session's event stream on a thread; every data line lands in `events` raw."""
        connection = http.client.HTTPConnection(URL.hostname, URL.port, timeout=30)
        headers = self.headers()
        headers["Accept"] = "text/event-stream"
        del headers["Content-Type"]
        connection.request("GET", URL.path, headers=headers)
        response = connection.getresponse()
        check(response.status == 200, "%s: GET stream answered %d" % (self.name, response.status))

        def pump():
            try:
                while True:
                    line = response.readline()
                    if not line:
                        return
                    if line.startswith(b"data: "):
                        self.events.put(line[len(b"data: "):].rstrip(b"\r\n").decode("utf-8"))
            except Exception:  # noqa: BLE001 - the stream ends with the session
                return

        threading.Thread(target=pump, daemon=True).start()

    def next_event(self, seconds):
        try:
            return self.events.get(timeout=seconds)
        except queue.Empty:
            return None


def updates(log, monitor_id):
    return [update for batch in log["batches"] for update in batch["updates"] if update["monitorId"] == monitor_id]


def await_value(agent, monitor_id, text, seconds=5):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        log = agent.read_log()
        if any(text in json.dumps(update.get("dataValue")) for update in updates(log, monitor_id)):
            return log
        time.sleep(0.05)
    fail("%s: no batch with %s: %s" % (agent.name, text, json.dumps(agent.read_log())))


capable = Agent("capable", {"experimental": {"opcuaMonitoring": {"version": 1}}})
plain = Agent("plain", {})

# A sampling interval below the server's fastest comes back revised.
created = capable.tool_text("monitor_attribute", {"nodeId": SETPOINT, "samplingIntervalMs": 10})
report("monitored", result=created)
capable.monitor_id = json.loads(created)["monitorId"]
plain.monitor_id = plain.tool("monitor_attribute", {"nodeId": SETPOINT})["monitorId"]

# The initial values arrive as the first numbered batches; both sessions are then told of
# each new batch on their streams.
for agent in (capable, plain):
    await_value(agent, agent.monitor_id, "21.5")
    agent.call("resources/subscribe", {"uri": URI})
    agent.open_stream()
time.sleep(0.3)  # let every stream attach
before = capable.read_log()["latestSequence"]

written = capable.tool("write_node", {"nodeId": SETPOINT, "dataTypeId": "i=11",
                                      "valueJson": "{\"UaType\":11,\"Value\":73.25}"})
check(written == {"statusCode": 0}, "write_node %r" % written)

plain_text = '{"jsonrpc":"2.0","method":"notifications/resources/updated","params":{"uri":"opcua://monitoring"}}'
event = plain.next_event(5)
check(event == plain_text, "a client without the capability got %r" % event)
meta = None
deadline = time.monotonic() + 5
while meta is None and time.monotonic() < deadline:
    event = capable.next_event(1)
    if event is None:
        continue
    params = dict(dict(ordered(event))["params"])
    check(keys(ordered(event)) == ["jsonrpc", "method", "params"], "notification keys %r" % event)
    check(list(params) == ["uri", "_meta"], "a capable client got %r" % event)
    batch = json.loads(event)["params"]["_meta"]["opcuaMonitoring"]
    if any("73.25" in json.dumps(update.get("dataValue")) for update in batch["updates"]):
        meta = batch
check(meta is not None, "the capable client got no notification of the written value")
check(meta["version"] == 1 and meta["sequence"] > before, "_meta batch %r" % meta)
check([update["monitorId"] for update in meta["updates"]] == [capable.monitor_id], "_meta updates %r" % meta)

log = await_value(capable, capable.monitor_id, "73.25")
sequences = [batch["sequence"] for batch in log["batches"]]
check(sequences == list(range(log["oldestSequence"], log["latestSequence"] + 1)), "batch numbers %r" % sequences)
check({k: v for k, v in meta.items() if k != "version"} in log["batches"], "the notified batch is not in the log")
report("batches", sequences=sequences)

# Unknown ids and a mixed change.
report("not_found", error=capable.tool("update_monitoring",
                                       {"monitorId": "mon_unknown", "changes": {"queueSize": 5}}, True)["error"])
mixed = capable.tool("update_monitoring", {"monitorId": capable.monitor_id,
                                           "changes": {"monitoringMode": "Disabled", "queueSize": 5}}, True)
report("mixed", error=mixed["error"])
report("absent", result=capable.tool_text("remove_monitoring", {"monitorId": "mon_unknown"}))
# Another session's monitor is not this one's to remove.
report("foreign", result=plain.tool_text("remove_monitoring", {"monitorId": capable.monitor_id}))

report("ready")
sys.stdin.readline()
for agent in (capable, plain):
    status, text = agent.request("DELETE")
    check(status in (200, 204), "%s: DELETE answered %d %s" % (agent.name, status, text))
report("deleted")

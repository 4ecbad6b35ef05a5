#!/usr/bin/env python3
"""A raw MCP client on the standard library only: streamable HTTP against the host.

    python3 raw_client.py http://127.0.0.1:PORT/mcp TOKEN

Checks the byte-exact key order of the answers, calls every tool once (and the refused
write and calls), then ends the session with DELETE. Prints "OK" or the first failure.
"""
import json
import sys
import urllib.error
import urllib.request

url, token = sys.argv[1], sys.argv[2]
session = None
next_id = 0


def post(message, bearer=None, expect=200):
    global session
    headers = {"Content-Type": "application/json", "Accept": "application/json, text/event-stream",
               "MCP-Protocol-Version": "2025-11-25"}
    if bearer is not None:
        headers["Authorization"] = "Bearer " + bearer
    if session:
        headers["Mcp-Session-Id"] = session
    request = urllib.request.Request(url, data=json.dumps(message).encode(), headers=headers, method="POST")
    try:
        with urllib.request.urlopen(request, timeout=20) as response:
            if response.headers.get("Mcp-Session-Id"):
                session = response.headers["Mcp-Session-Id"]
            body = response.read().decode()
            status, header = response.status, response.headers
    except urllib.error.HTTPError as error:
        status, header, body = error.code, error.headers, error.read().decode()
    if status != expect:
        raise AssertionError(f"{message.get('method')}: HTTP {status}, expected {expect}: {body}")
    if body.startswith("event:") or body.startswith("data:") or "\ndata:" in body:
        body = "".join(line[5:].strip() for line in body.splitlines() if line.startswith("data:"))
    return status, header, body


def call(method, params=None):
    global next_id
    next_id += 1
    message = {"jsonrpc": "2.0", "id": next_id, "method": method}
    if params is not None:
        message["params"] = params
    _, _, body = post(message, token)
    return body, json.loads(body, object_pairs_hook=lambda pairs: pairs)


def obj(pairs):
    """Ordered pairs back to a dict, recursively, for value checks."""
    if isinstance(pairs, list) and all(isinstance(p, tuple) and len(p) == 2 for p in pairs) and pairs:
        return {k: obj(v) for k, v in pairs}
    if isinstance(pairs, list):
        return [obj(v) for v in pairs]
    return pairs


def keys(pairs):
    return [k for k, _ in pairs]


def tool(name, arguments):
    _, reply = call("tools/call", {"name": name, "arguments": arguments})
    result = dict(reply)["result"]
    if keys(result)[:3] != ["isError", "structuredContent", "content"]:
        raise AssertionError(f"{name}: result key order {keys(result)}")
    return obj(result)


def check(condition, what):
    if not condition:
        raise AssertionError(what)


try:
    # The token: missing or wrong is refused with a bearer challenge.
    init = {"jsonrpc": "2.0", "id": 0, "method": "initialize",
            "params": {"protocolVersion": "2025-11-25", "capabilities": {},
                       "clientInfo": {"name": "raw", "version": "1"}}}
    for bearer in (None, "0" * 64, token[:-1]):
        status, header, _ = post(init, bearer, expect=401)
        check(header.get("WWW-Authenticate", "").startswith("Bearer"), "401 without a Bearer challenge")

    body, reply = call("initialize", init["params"])
    check(keys(reply) == ["jsonrpc", "id", "result"], f"initialize key order {keys(reply)}")
    result = obj(reply)["result"]
    check(result["serverInfo"]["name"] == "xq\\Torvan OPC UA", "server name")
    check("get_access_policy" in result["instructions"], "instructions")
    post({"jsonrpc": "2.0", "method": "notifications/initialized"}, token, expect=202)

    body, reply = call("tools/list")
    tools = dict(dict(reply)["result"])["tools"]
    names = [dict(t)["name"] for t in tools]
    check(names == sorted(names), f"tools not in name order: {names}")
    for t in tools:
        check(keys(t) == ["name", "description", "inputSchema", "annotations", "outputSchema"],
              f"tool key order {keys(t)}")

    policy = tool("get_access_policy", {})
    check(not policy["isError"] and policy["structuredContent"]["write"]["mode"] == "whitelist", "policy")
    info = tool("get_connection_info", {})
    check(not info["isError"], f"connection info {info}")
    browsed = tool("browse_node", {"nodeId": "ns=2;s=Plant"})
    check(not browsed["isError"], f"browse {browsed}")
    refs = [r["nodeId"] for r in browsed["structuredContent"]["references"]]
    check("ns=2;s=Motor" in refs and "ns=2;s=Pump1" in refs, f"browse references {refs}")
    resolved = tool("resolve_node", {"path": "/2:Plant/2:Motor"})
    check(resolved["structuredContent"] == {"targets": [{"nodeId": "ns=2;s=Motor"}], "ambiguous": False},
          f"resolve {resolved}")
    batch = tool("read_nodes", {"nodes": [{"nodeId": "ns=2;s=Setpoint"}, {"nodeId": "ns=2;s=Missing"}]})
    entries = batch["structuredContent"]["results"]
    check(not batch["isError"] and not entries[0]["isError"] and entries[1]["isError"], f"read_nodes {batch}")
    check(entries[1]["error"]["statusName"] == "BadNodeIdUnknown", "read_nodes error")
    # The text content is the structured content as compact JSON, member for member.
    check(json.loads(batch["content"][0]["text"])["results"] == entries and batch["content"][0]["text"].startswith(
        '{"results":[{"nodeId":"ns=2;s=Setpoint","attributeId":13,"isError":false,"result":{'),
        f"read_nodes text {batch['content']}")
    # The value is written back in the reversible form with the type that read_node gave.
    read = tool("read_node", {"nodeId": "ns=2;s=Setpoint"})
    data_type = read["structuredContent"].get("dataTypeId")
    check(not read["isError"] and data_type in ("i=11", "ns=0;i=11"), f"read_node {read}")
    written = tool("write_node", {"nodeId": "ns=2;s=Setpoint", "dataTypeId": data_type,
                                  "valueJson": "{\"UaType\":11,\"Value\":42.5}"})
    check(written["structuredContent"] == {"statusCode": 0}, f"write {written}")
    reread = tool("read_node", {"nodeId": "ns=2;s=Setpoint"})
    check("42.5" in reread["structuredContent"]["valueJson"], f"written value not read back {reread}")
    refused = tool("write_node", {"nodeId": "ns=2;s=Temperature", "dataTypeId": data_type,
                                  "valueJson": "{\"UaType\":11,\"Value\":1}"})
    check(refused["isError"] and refused["structuredContent"]["error"]["category"] == "mcp_policy", "refused write")
    signature = tool("read_method_signature", {"methodId": "ns=2;s=Start"})
    check(not signature["isError"], f"signature {signature}")
    started = tool("call_method", {"objectId": "ns=2;s=Pump1", "methodId": "ns=2;s=Start"})
    check(not started["isError"] and started["structuredContent"]["statusCode"] == 0, f"call {started}")
    shared = tool("call_method", {"objectId": "ns=2;s=Pump2", "methodId": "ns=2;s=Start"})
    check(shared["isError"] and shared["structuredContent"]["error"]["category"] == "mcp_policy",
          f"shared method on a refused object {shared}")
    failed = tool("call_method", {"objectId": "ns=2;s=Motor", "methodId": "ns=2;s=Fail"})
    check(failed["isError"] and failed["structuredContent"]["error"]["statusName"] == "BadInvalidState",
          f"failing method {failed}")
    uncertain = tool("call_method", {"objectId": "ns=2;s=Motor", "methodId": "ns=2;s=Estimate"})
    check(not uncertain["isError"] and uncertain["structuredContent"]["statusCode"] == 0x40000000,
          f"uncertain method {uncertain}")
    unknown = tool("read_node", {"nodeId": "i=85", "x": 1})
    check(unknown["structuredContent"]["error"]["message"] == "Unknown argument: x", "unknown argument")

    request = urllib.request.Request(url, method="DELETE",
                                     headers={"Mcp-Session-Id": session, "Authorization": "Bearer " + token})
    with urllib.request.urlopen(request, timeout=10) as response:
        check(response.status in (200, 204), f"DELETE answered {response.status}")
    print("OK")
except Exception as error:  # noqa: BLE001 - the test reads the text
    print(f"FAIL: {error}")
    sys.exit(1)

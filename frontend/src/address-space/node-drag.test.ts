import { describe, expect, it } from "vitest";
import { decodeNodeDrag, encodeNodeDrag, nodeDragType } from "./node-drag";

const payload = { nodeId: "ns=2;s=Pump", browseName: "2:Pump", displayName: "Pump", nodeClass: 1 };

describe("node drag payload", () => {
  it("round-trips and drops other fields", () => {
    expect(nodeDragType).toBe("application/x-xq-address-space-node");
    expect(decodeNodeDrag(encodeNodeDrag(payload))).toEqual(payload);
    expect(decodeNodeDrag(JSON.stringify({ ...payload, extra: true }))).toEqual(payload);
  });

  it("normalises a namespace-0 node id on reading", () => {
    expect(decodeNodeDrag(JSON.stringify({ ...payload, nodeId: "ns=0;i=85" }))?.nodeId).toBe("i=85");
  });

  it.each([
    ["nodeClass as text", JSON.stringify({ ...payload, nodeClass: "1" })],
    ["an empty nodeId", JSON.stringify({ ...payload, nodeId: "" })],
    ["a missing browseName", JSON.stringify({ ...payload, browseName: undefined })],
    ["a numeric displayName", JSON.stringify({ ...payload, displayName: 5 })],
    ["an array", JSON.stringify([payload])],
    ["null", "null"],
    ["plain text", "ns=2;s=Pump"],
    ["empty text", ""],
  ])("rejects %s", (_case, text) => {
    expect(decodeNodeDrag(text)).toBeUndefined();
  });
});

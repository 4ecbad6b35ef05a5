import { describe, expect, it } from "vitest";
import { decodeNodeDrag, dragMayCarryNode, droppedNode, encodeNodeDrag, nodeDragType } from "./node-drag";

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

// A drag as a page of another origin sees it (text only) or as the tree's own page sees it.
const drag = (data: Record<string, string>) => ({ types: Object.keys(data), getData: (type: string) => data[type] ?? "" });
const fromTree = { [nodeDragType]: encodeNodeDrag(payload), "text/plain": payload.nodeId };
const relayed = { nodeId: "ns=2;s=Temperature", browseName: "2:Temperature", displayName: "Temperature", nodeClass: 2 };

describe("a drop on a node target", () => {
  it.each([
    ["the tree's drag in its own page", fromTree, undefined, payload],
    ["the tree's drag with a relayed node: the drag's own data wins", fromTree, relayed, payload],
    ["a node type that cannot be read", { [nodeDragType]: "{", "text/plain": "x" }, undefined, undefined],
    ["the relayed node's id as text", { "text/plain": "ns=2;s=Temperature" }, relayed, relayed],
    ["the relayed id in another spelling", { "text/plain": " ns=2;s=Temperature\n" }, relayed, relayed],
    ["a namespace-0 id written with ns=0", { "text/plain": "ns=0;i=2258" }, { ...relayed, nodeId: "i=2258" }, { ...relayed, nodeId: "i=2258" }],
    ["text naming another node", { "text/plain": "ns=2;s=Pressure" }, relayed, "none"],
    ["empty text", { "text/plain": "" }, { ...relayed, nodeId: "" }, "none"],
    ["text while no node is dragged", { "text/plain": "ns=2;s=Temperature" }, undefined, "none"],
    ["a payload as text, as another program may offer it", { "text/plain": encodeNodeDrag(relayed) }, undefined, "none"],
    ["a drag with no text at all", { "text/uri-list": "file:///tmp/a" }, relayed, "none"],
  ])("%s", (_case, data, relayedNode, expected) => {
    const dropped = drag(data);
    expect(droppedNode(dropped, relayedNode)).toEqual(expected);
    // What the target shows while dragging agrees with what the drop gives, as far as the types tell.
    if (expected !== "none") expect(dragMayCarryNode(dropped.types, relayedNode)).toBe(true);
  });

  it("offers a copy only for the node type, or for text while a node is relayed", () => {
    expect(dragMayCarryNode(["text/plain"], undefined)).toBe(false);
    expect(dragMayCarryNode(["text/plain"], relayed)).toBe(true);
    expect(dragMayCarryNode(["Files"], relayed)).toBe(false);
    expect(dragMayCarryNode([nodeDragType], undefined)).toBe(true);
  });
});

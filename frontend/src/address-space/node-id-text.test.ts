import { describe, expect, it } from "vitest";
import { composeNodeId, isRemoteNodeIdText, parseNodeIdParts } from "./node-id-text";

describe("NodeId text parts", () => {
  it.each([
    ["i=85", false, { namespace: { kind: "index", index: 0 }, type: "i", identifier: "85" }, "i=85"],
    ["ns=0;i=85", false, { namespace: { kind: "index", index: 0 }, type: "i", identifier: "85" }, "i=85"],
    ["ns=2;s=Pump;A", false, { namespace: { kind: "index", index: 2 }, type: "s", identifier: "Pump;A" }, "ns=2;s=Pump;A"],
    ["nsu=urn:a;g=00000000-0000-0000-0000-0000000000AB", false, { namespace: { kind: "uri", uri: "urn:a" }, type: "g" }, "nsu=urn:a;g=00000000-0000-0000-0000-0000000000AB"],
    ["svr=1;ns=3;b=AAE=", true, { server: "svr=1", namespace: { kind: "index", index: 3 }, type: "b", identifier: "AAE=" }, "svr=1;ns=3;b=AAE="],
    ["s=", false, { type: "s", identifier: "" }, "s="],
  ])("reads %s and writes it back in display form", (text, expanded, parts, written) => {
    const parsed = parseNodeIdParts(text, expanded);
    expect(parsed).toMatchObject(parts);
    expect(composeNodeId(parsed!)).toBe(written);
  });

  it.each([
    ["Pump"],
    ["i=abc"],
    ["i=4294967296"],
    ["ns=65536;i=1"],
    ["g=not-a-guid"],
    ["b=A"],
    ["svr=1;i=1"],
    [""],
  ])("refuses %s", (text) => {
    expect(parseNodeIdParts(text)).toBeUndefined();
  });

  it("reads null as i=0", () => {
    expect(composeNodeId(parseNodeIdParts(null)!)).toBe("i=0");
  });

  it.each([
    ["ns=2;i=1", false],
    ["svr=0;i=1", false],
    ["svr=1;i=1", true],
    ["nsu=urn:a;i=1", true],
  ])("%s names another server or namespace URI: %s", (text, remote) => {
    expect(isRemoteNodeIdText(text)).toBe(remote);
  });
});

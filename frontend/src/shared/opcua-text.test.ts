import { describe, expect, it } from "vitest";
import { normalizeNodeId, sameNodeId } from "./node-id";
import { hex8, qualifyBrowseName, stripNamespaceZero, unqualifyBrowseName } from "./opcua-text";

describe("namespace-zero prefix", () => {
  it.each([
    ["ns=0;i=85", "i=85", "i=85"],
    ["ns=0;s=Name", "s=Name", "s=Name"],
    ["ns=0;g=72962B91-FA75-4AE6-8D28-B404DC7DAF63", "g=72962B91-FA75-4AE6-8D28-B404DC7DAF63", "g=72962B91-FA75-4AE6-8D28-B404DC7DAF63"],
    ["ns=0;b=M/RbKBsRVkePCePcx24oRA==", "b=M/RbKBsRVkePCePcx24oRA==", "b=M/RbKBsRVkePCePcx24oRA=="],
    ["ns=1;i=85", "ns=1;i=85", "ns=1;i=85"],
    ["ns=0;x=1", "ns=0;x=1", "ns=0;x=1"],
    ["ns=00;i=1", "ns=00;i=1", "ns=00;i=1"],
    [" ns=0;i=85", " ns=0;i=85", " ns=0;i=85"],
    ["i=85", "i=85", "i=85"],
    ["", "", ""],
    // Paths and lists: only stripNamespaceZero cleans the later elements.
    ["ns=0;i=85;ns=0;i=2253", "i=85;ns=0;i=2253", "i=85;i=2253"],
    ["ns=2;s=a;ns=0;i=5", "ns=2;s=a;ns=0;i=5", "ns=2;s=a;i=5"],
    ["ns=2;s=ans=0;i=5", "ns=2;s=ans=0;i=5", "ns=2;s=ans=0;i=5"],
  ])("%j → normalizeNodeId %j, stripNamespaceZero %j", (text, normalized, stripped) => {
    expect(normalizeNodeId(text)).toBe(normalized);
    expect(stripNamespaceZero(text)).toBe(stripped);
  });

  it("treats both spellings of a namespace-0 node as the same node, and only those", () => {
    expect(sameNodeId("ns=0;i=85", "i=85")).toBe(true);
    expect(sameNodeId("i=85", "i=85")).toBe(true);
    expect(sameNodeId("ns=1;i=85", "i=85")).toBe(false);
    expect(sameNodeId("ns=0;i=85", "ns=0;i=86")).toBe(false);
  });
});

describe("browse names", () => {
  it.each([
    ["Objects", "0:Objects", "Objects"],
    ["0:Objects", "0:Objects", "Objects"],
    ["2:Pump", "2:Pump", "2:Pump"],
    ["12:Pump:A", "12:Pump:A", "12:Pump:A"],
    [":Pump", "0::Pump", ":Pump"],
    ["x2:Pump", "0:x2:Pump", "x2:Pump"],
    ["2Pump", "0:2Pump", "2Pump"],
    ["", "0:", ""],
    ["0:0:Nested", "0:0:Nested", "0:Nested"],
  ])("%j → qualified %j, unqualified %j", (text, qualified, unqualified) => {
    expect(qualifyBrowseName(text)).toBe(qualified);
    expect(unqualifyBrowseName(text)).toBe(unqualified);
  });
});

describe("hex8", () => {
  it.each([
    [0, "0x00000000"],
    [0x800a0000, "0x800A0000"],
    [0xffffffff, "0xFFFFFFFF"],
    [-1, "0xFFFFFFFF"],
    [0x1_0000_0001, "0x00000001"],
    [0xabc, "0x00000ABC"],
  ])("%d → %s", (value, text) => {
    expect(hex8(value)).toBe(text);
  });
});

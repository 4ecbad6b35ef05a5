import { describe, expect, it } from "vitest";
import { ConnectionNamespaces, moveNodeList, moveOperand, movePathText, moveQualifiedNameText, moveVariant, namespaceMove, nsuForm } from "./namespace-move";

const ua = "http://opcfoundation.org/UA/";

describe("namespaceMove", () => {
  // Saved against [UA, plant, line]; the server now has [UA, other, line, plant].
  const move = namespaceMove([ua, "urn:plant", "urn:line"], [ua, "urn:other", "urn:line", "urn:plant"])!;

  it.each([
    ["a node of a moved namespace", "ns=1;s=Temperature", { nodeId: "ns=3;s=Temperature" }],
    ["a node of a namespace that stayed", "ns=2;i=7", { nodeId: "ns=2;i=7" }],
    ["a node of namespace 0", "i=2258", { nodeId: "i=2258" }],
    ["an explicit namespace 0", "ns=0;i=85", { nodeId: "ns=0;i=85" }],
    ["an identifier holding a semicolon", "ns=1;s=a;b", { nodeId: "ns=3;s=a;b" }],
    ["an index the saved list lacks", "ns=9;s=X", { nodeId: "ns=9;s=X" }],
    ["a node kept under its URI", "nsu=urn:plant;s=Temperature", { nodeId: "ns=3;s=Temperature" }],
    ["a node kept under the standard's URI", `nsu=${ua};i=85`, { nodeId: "i=85" }],
  ])("writes %s against the server's namespaces", (_case, saved, expected) => {
    expect(move(saved)).toEqual(expected);
  });

  it("names the namespace of a node the server no longer has, under either form", () => {
    const gone = namespaceMove([ua, "urn:plant"], [ua, "urn:other"])!;
    expect(gone("ns=1;s=Temperature")).toEqual({ missing: "urn:plant" });
    expect(gone("nsu=urn:plant;s=Temperature")).toEqual({ missing: "urn:plant" });
    expect(nsuForm("ns=1;s=Temperature", "urn:plant")).toBe("nsu=urn:plant;s=Temperature");
    expect(nsuForm("nsu=urn:plant;s=Temperature", "urn:plant")).toBe("nsu=urn:plant;s=Temperature");
  });

  it("leaves node ids alone while either list is unknown", () => {
    expect(namespaceMove(undefined, [ua])).toBeUndefined();
    expect(namespaceMove([ua], undefined)).toBeUndefined();
  });
});

describe("names, paths and values", () => {
  // Saved against [UA, own, plant, line]; the server now has [UA, own, other, line, plant].
  const move = namespaceMove([ua, "urn:own", "urn:plant", "urn:line"], [ua, "urn:own", "urn:other", "urn:line", "urn:plant"])!;

  it.each([
    ["a name of a moved namespace", "2:Tank", { text: "4:Tank" }],
    ["a name of namespace 0", "Server", { text: "Server" }],
    ["a name of namespace 0 written with its index", "0:Server", { text: "0:Server" }],
    ["a name of a namespace that stayed", "3:Pump", { text: "3:Pump" }],
    ["a name whose colon is escaped", "Tank&:2", { text: "Tank&:2" }],
  ])("moves %s", (_case, name, expected) => {
    expect(moveQualifiedNameText(name, move)).toEqual(expected);
  });

  it.each([
    ["a location below Objects", "2:Plant/2:Temperature", "4:Plant/4:Temperature"],
    ["a location through namespace 0 and a namespace that stayed", "Server/3:Line/2:Tank", "Server/3:Line/4:Tank"],
    ["a location anchored at a node id", "ns=2;s=Plant/2:Tank", "ns=4;s=Plant/4:Tank"],
    ["a bare node id", "ns=2;i=7", "ns=4;i=7"],
    ["Objects", "i=85", "i=85"],
    ["an event field of a moved type", "ns=2;i=5000/2:Level", "ns=4;i=5000/4:Level"],
    ["an event field with an attribute and an index range", "/2:Tank/2:Level#Value[0:1]", "/4:Tank/4:Level#Value[0:1]"],
    ["a path through aggregates and named reference types", "i=2253/2:Tank.2:Level<!2:Feeds>2:Pump<ns=2;i=9>3:Valve", "i=2253/4:Tank.4:Level<!4:Feeds>4:Pump<ns=4;i=9>3:Valve"],
    ["a name holding escaped separators", "2:A&/2:B/2:C", "4:A&/2:B/4:C"],
    ["a node id holding an escaped separator", "ns=2;s=a&/b/2:C", "ns=4;s=a&/b/4:C"],
  ])("moves %s, keeping the rest of the text", (_case, text, expected) => {
    expect(movePathText(text, move)).toEqual({ text: expected });
  });

  it("names the namespace a path needs that the server no longer has", () => {
    const gone = namespaceMove([ua, "urn:own", "urn:plant"], [ua, "urn:own"])!;
    expect(movePathText("Server/2:Tank", gone)).toEqual({ missing: "urn:plant" });
    expect(movePathText("ns=2;i=5000/Severity", gone)).toEqual({ missing: "urn:plant" });
    expect(moveQualifiedNameText("2:Tank", gone)).toEqual({ missing: "urn:plant" });
  });

  it.each([
    ["a NodeId", { UaType: 17, Value: "ns=2;i=5" }, { UaType: 17, Value: "ns=4;i=5" }],
    ["an ExpandedNodeId", { UaType: 18, Value: "ns=2;s=X" }, { UaType: 18, Value: "ns=4;s=X" }],
    ["another server's ExpandedNodeId", { UaType: 18, Value: "svr=1;ns=2;s=X" }, { UaType: 18, Value: "svr=1;ns=2;s=X" }],
    ["a QualifiedName", { UaType: 20, Value: "2:Tank" }, { UaType: 20, Value: "4:Tank" }],
    ["a QualifiedName object", { UaType: 20, Value: { Name: "Tank", Uri: 2 } }, { UaType: 20, Value: { Name: "Tank", Uri: 4 } }],
    ["a NodeId array", { UaType: 17, Value: ["i=85", "ns=2;i=5"] }, { UaType: 17, Value: ["i=85", "ns=4;i=5"] }],
    ["a number", { UaType: 6, Value: 2 }, { UaType: 6, Value: 2 }],
    ["a text that looks like a node id", { UaType: 12, Value: "ns=2;i=5" }, { UaType: 12, Value: "ns=2;i=5" }],
  ])("moves %s literal", (_case, variant, expected) => {
    expect(moveVariant(variant, move)).toEqual({ value: expected });
  });

  it("moves an event field operand's type and browse path, in either form of name", () => {
    expect(moveOperand({ TypeDefinitionId: "ns=2;i=5000", BrowsePath: ["2:Tank", { NamespaceIndex: 2, Name: "Level" }, "Severity"], AttributeId: 13 }, move)).toEqual({
      operand: { TypeDefinitionId: "ns=4;i=5000", BrowsePath: ["4:Tank", { NamespaceIndex: 4, Name: "Level" }, "Severity"], AttributeId: 13 },
    });
    const gone = namespaceMove([ua, "urn:own", "urn:plant"], [ua, "urn:own"])!;
    expect(moveOperand({ TypeDefinitionId: "i=2041", BrowsePath: ["2:Level"] }, gone)).toEqual({ missing: "urn:plant" });
  });
});

describe("moveNodeList", () => {
  it("moves each node and its name, drops one whose namespace is gone, and keeps the others' order and members", () => {
    const move = namespaceMove([ua, "urn:own", "urn:plant", "urn:line"], [ua, "urn:own", "urn:other", "urn:plant"])!;
    const nodes = [
      { nodeId: "ns=2;s=Temperature", browseName: "2:Temperature", nodeClass: 2 },
      { nodeId: "ns=3;s=Pump", browseName: "3:Pump", nodeClass: 2 },
      { nodeId: "i=2258", browseName: "CurrentTime", nodeClass: 2 },
      // Named in a namespace gone, but the node's own is there: the name is kept as written.
      { nodeId: "ns=1;i=7", browseName: "3:Level", nodeClass: 2 },
      { nodeId: "ns=2;i=9" },
    ];
    expect(moveNodeList(nodes, move)).toEqual([
      { nodeId: "ns=3;s=Temperature", browseName: "3:Temperature", nodeClass: 2 },
      { nodeId: "i=2258", browseName: "CurrentTime", nodeClass: 2 },
      { nodeId: "ns=1;i=7", browseName: "3:Level", nodeClass: 2 },
      { nodeId: "ns=3;i=9" },
    ]);
  });
});

describe("ConnectionNamespaces", () => {
  const first = [ua, "urn:own", "urn:plant"];
  const moved = [ua, "urn:own", "urn:other", "urn:plant"];

  it("moves what the last connection to the same server kept, and nothing else", async () => {
    const namespaces = new ConnectionNamespaces();
    expect(await namespaces.connected("opc.tcp://a", Promise.resolve(first))).toBeUndefined();
    expect(await namespaces.connected("opc.tcp://a", Promise.resolve(first))).toBeUndefined();
    const move = await namespaces.connected("opc.tcp://a", Promise.resolve(moved));
    expect(move?.("ns=2;s=Tank")).toEqual({ nodeId: "ns=3;s=Tank" });
    // Another server's ids are no business of this one's.
    expect(await namespaces.connected("opc.tcp://b", Promise.resolve(first))).toBeUndefined();
    expect(await namespaces.connected("opc.tcp://a", Promise.resolve(moved))).toBeUndefined();
  });

  it("moves nothing after a connection whose namespaces could not be read", async () => {
    const namespaces = new ConnectionNamespaces();
    await namespaces.connected("opc.tcp://a", Promise.resolve(first));
    expect(await namespaces.connected("opc.tcp://a", Promise.resolve(undefined))).toBeUndefined();
    expect(await namespaces.connected("opc.tcp://a", Promise.resolve(moved))).toBeUndefined();
  });
});

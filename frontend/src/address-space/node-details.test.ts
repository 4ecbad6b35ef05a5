import { describe, expect, it } from "vitest";
import type { BridgeOperation, OperationResult } from "../bridge/messages";
import { typedValueDocument } from "../values";
import { readAttributes } from "./node-attributes";
import {
  attributeDisplayText,
  attributeRows,
  nodeDataType,
  readReferenceTypeNames,
  readRoleNames,
  referenceRows,
  rolePermissionEntries,
  setRolePermissionRoleId,
  splitCamelCase,
  valueStatusRows,
} from "./node-details";
import { normalizeReference } from "./address-space-tree";

function recorder(answer: (operation: BridgeOperation) => OperationResult | undefined) {
  const sent: BridgeOperation[] = [];
  return {
    sent,
    bridge: {
      async sendOperations(operations: readonly BridgeOperation[]) {
        sent.push(...operations);
        return operations.map(answer).filter((entry): entry is OperationResult => entry !== undefined);
      },
    },
  };
}

const text = (valueText: string): OperationResult => ({ handle: 1, serviceResult: 0, result: { valueText } });

describe("readAttributes", () => {
  it.each([
    [2, [5, 6, 7, 24, 25, 26, 14, 15, 16, 17, 18, 19, 20, 27]],
    [128, [5, 6, 7, 24, 25, 26, 11, 12]],
    [3, [5, 6, 7, 24, 25, 26]],
  ])("reads the attributes of NodeClass %d that the node record does not hold", async (nodeClass, ids) => {
    const server = recorder(() => text("x"));
    await readAttributes(server.bridge, { nodeId: "ns=2;s=T", nodeClass });
    expect(server.sent.map((operation) => (operation.nodeToRead as { attributeId: number }).attributeId)).toEqual(ids);
    expect(server.sent[0]).toMatchObject({ operation: "Read", maxAge: 0, timestampsToReturn: 3 });
  });

  it("shows a refused attribute, a missing answer and a missing text as texts", async () => {
    let count = 0;
    const server = recorder(() => {
      count += 1;
      if (count === 1) return { handle: 1, serviceResult: 0x808a0000 };
      if (count === 2) return { handle: 1, serviceResult: 0, result: {} };
      if (count === 3) return text("Good value");
      return undefined;
    });
    const texts = await readAttributes(server.bridge, { nodeId: "i=85", nodeClass: 1 });
    expect(texts.get(5)).toBe("Read failed: BadNotConnected (0x808A0000)");
    expect(texts.get(6)).toBe("No value");
    expect(texts.get(7)).toBe("Good value");
    expect(texts.get(24)).toBe("Read failed: BadUnexpectedError (0x80010000)");
  });

  it("lets a failure of the whole batch reach the caller", async () => {
    const bridge = { sendOperations: () => Promise.reject(new Error("Operation Read (3) timed out")) };
    await expect(readAttributes(bridge, { nodeId: "i=85", nodeClass: 1 })).rejects.toThrow("timed out");
  });
});

const typed = (valueJson: unknown, extra: Record<string, unknown> = {}) =>
  typedValueDocument({ valueJson: JSON.stringify(valueJson), dataTypeId: "i=0", schemaComplete: false, schemas: [], ...extra });

describe("attributeDisplayText", () => {
  const roles = (ids: number[]) => ids.map((id) => ({ RoleId: "i=" + id, Permissions: 1 }));
  it.each([
    [24, "", typed({ UaType: 22, Value: roles([15644, 15680, 16036, 15656, 15668]) }), "5 roles · Anonymous, Operator, Engineer, …"],
    [24, "[]", undefined, "0 roles"],
    [25, "null", undefined, "Not specified"],
    [24, "{}", undefined, "Invalid role permissions"],
    [24, JSON.stringify([{ UaBody: { roleId: "ns=3;i=5" } }]), undefined, "1 role · ns=3;i=5"],
    [23, JSON.stringify({ StructureType: 1, Fields: [{}, {}, {}] }), undefined, "Structure with optional fields · 3 fields"],
    [23, JSON.stringify({ UaType: 22, Value: { UaBody: { Fields: [{}] } } }), undefined, "Enumeration · 1 field"],
    [23, JSON.stringify({ StructureType: 9, Fields: null }), undefined, "Unknown structure kind · 0 fields"],
    [23, "not json", undefined, "not json"],
    [14, '"ns=0;i=11"', undefined, "i=11"],
    [3, "Objects", undefined, "0:Objects"],
    [3, "2:Pump", undefined, "2:Pump"],
    [2, "", typed({ UaType: 6, Value: 2 }), "Variable"],
    [2, "", typed({ UaType: 6, Value: "x" }), "Invalid NodeClass"],
    [5, "", typed({ UaType: 21, Value: { Locale: "en", Text: "A pump" } }), "en:A pump"],
    [4, "", typed({ UaType: 21, Value: { Locale: "en", Text: "Pump" } }), "Pump"],
    [1, "", typed({ UaType: 17, Value: "ns=0;i=85" }), "i=85"],
    [1, "", typed({}), "—"],
    [15, "", typed({ UaType: 6, Value: -1 }), "-1"],
  ])("attribute %d of %j reads as the pane shows it", (attributeId, raw, document, shown) => {
    expect(attributeDisplayText(attributeId, raw, document)).toBe(shown);
  });

  it("splits camel case names for labels", () => {
    expect(splitCamelCase("AccessLevelEx")).toBe("Access Level Ex");
    expect(splitCamelCase("Int32Value")).toBe("Int32 Value");
  });
});

describe("attribute rows", () => {
  const node = { nodeId: "ns=2;s=T", nodeClass: 2, browseName: "2:T", displayName: "" };

  it("fills the record's attributes, waits for the rest and shows the Value while it loads", () => {
    const rows = attributeRows(node, new Map(), true, undefined, { 13: { loading: true } });
    expect(rows.slice(0, 5)).toEqual([
      ["NodeId", "ns=2;s=T"],
      ["NodeClass", "Variable"],
      ["BrowseName", "2:T"],
      ["DisplayName", "2:T"],
      ["Description", "Loading…"],
    ]);
    expect(rows.find(([name]) => name === "Value")).toEqual(["Value", "Loading…"]);
  });

  it("shows the failure text where nothing was read", () => {
    const rows = attributeRows(node, new Map([[5, "A tank"]]), false, "Browse failed", {});
    expect(rows.find(([name]) => name === "Description")?.[1]).toBe("A tank");
    expect(rows.find(([name]) => name === "DataType")?.[1]).toBe("Browse failed");
  });

  it("names the data type from the read text, the typed value or the schemas", () => {
    expect(nodeDataType(new Map([[14, '"ns=0;i=11"']]), {})).toEqual({ nodeId: "i=11", name: "Double" });
    expect(nodeDataType(new Map([[14, "i=29"]]), {})).toEqual({ nodeId: "i=29", name: "Enumeration" });
    const document = typed({ UaType: 22, Value: {} }, {
      dataTypeId: "ns=2;i=3001",
      schemas: [{ id: "ns=2;i=3001", name: "Point", kind: "structure", typeKind: 21, variantType: 22, complete: true, fields: [] }],
    });
    expect(nodeDataType(new Map(), { 13: { document } })).toEqual({ nodeId: "ns=2;i=3001", name: "Point" });
    expect(nodeDataType(new Map([[14, "Read failed: BadNotConnected (0x808A0000)"]]), {})).toEqual({});
  });

  it("reads the Value's status and timestamps", () => {
    const document = typed({ UaType: 11, Value: 1, Status: { Code: 0x80340000 }, SourceTimestamp: "2026-01-01T00:00:00.0000000Z" });
    expect(valueStatusRows({ document })).toEqual([
      { name: "StatusCode", value: "BadNodeIdUnknown (0x80340000)" },
      { name: "ServerTimestamp", value: "—" },
      { name: "SourceTimestamp", value: "2026-01-01T00:00:00.0000000Z" },
    ]);
    expect(valueStatusRows({ loading: true }).map((row) => row.value)).toEqual(["Loading…", "Loading…", "Loading…"]);
  });
});

describe("names read from the server", () => {
  it("reads both names of each reference type once and labels rows by direction", async () => {
    const server = recorder((operation) => {
      const { nodeId, attributeId } = operation.nodeToRead as { nodeId: string; attributeId: number };
      if (nodeId === "i=47") return text(attributeId === 4 ? "HasComponent" : "ComponentOf");
      return text("No value");
    });
    const names = await readReferenceTypeNames(server.bridge, ["i=47", "i=47", "i=35", ""]);
    expect(server.sent).toHaveLength(4);
    const rows = referenceRows(
      [
        normalizeReference({ nodeId: "ns=0;i=2253", browseName: "0:Server", nodeClass: 1, referenceTypeId: "ns=0;i=47", isForward: true }),
        normalizeReference({ nodeId: "i=85", browseName: "0:Objects", nodeClass: 1, referenceTypeId: "i=47", isForward: false }),
        normalizeReference({ nodeId: "i=2255", browseName: "0:NamespaceArray", nodeClass: 2, referenceTypeId: "i=35", isForward: true }),
        normalizeReference({ nodeId: "i=1", browseName: "0:X", nodeClass: 99 }),
      ],
      names,
    );
    expect(rows).toEqual([
      ["HasComponent", "Forward", "0:Server", "i=2253", "Object"],
      ["ComponentOf", "Inverse", "0:Objects", "i=85", "Object"],
      ["i=35", "Forward", "0:NamespaceArray", "i=2255", "Variable"],
      ["References", "Forward", "0:X", "i=1", "NodeClass 99"],
    ]);
  });

  it("names well-known roles without reading and drops the locale of read names", async () => {
    const server = recorder(() => text("en-US:Plant operators"));
    const names = await readRoleNames(server.bridge, ["ns=0;i=15680", "i=0", "ns=2;i=9"]);
    expect(server.sent).toHaveLength(1);
    expect([...names]).toEqual([
      ["ns=0;i=15680", "Operator"],
      ["ns=2;i=9", "Plant operators"],
    ]);
  });

  it("replaces a role in the member spelling the element uses and keeps its wrapper", () => {
    const [wrapped, plain] = rolePermissionEntries([{ UaTypeId: "i=96", UaBody: { roleId: "i=1", permissions: 3 } }, "junk"]);
    expect(setRolePermissionRoleId(wrapped, "i=15644")).toEqual({ UaTypeId: "i=96", UaBody: { roleId: "i=15644", permissions: 3 } });
    expect(setRolePermissionRoleId(plain, "i=15644")).toBe("junk");
    expect(plain).toMatchObject({ roleId: "i=0", permissions: 0 });
  });
});

import { describe, expect, it } from "vitest";
import type { BridgeOperation, OperationResult } from "../bridge/messages";
import { declaredBuiltInType, EventFieldBrowser, misfittingFields, type BrowseBridge } from "./event-field-browser";

// A server with BaseEventType (i=2041) and one subtype ns=1;i=5000 "TankEventType" that adds
// "Level"; each declaration's DataType as a typed read reports it.
const variable = 2;
const references: Record<string, { nodeId: string; browseName: string; nodeClass: number }[]> = {
  // forward hierarchical references of the types
  "i=2041": [
    { nodeId: "i=2255", browseName: "0:Severity", nodeClass: variable },
    { nodeId: "i=2256", browseName: "0:Time", nodeClass: variable },
    { nodeId: "i=2257", browseName: "0:Opaque", nodeClass: variable },
  ],
  "ns=1;i=5000": [{ nodeId: "ns=1;i=5001", browseName: "1:Level", nodeClass: variable }],
};
const supertypes: Record<string, { nodeId: string; browseName: string; nodeClass: number }[]> = {
  "ns=1;i=5000": [{ nodeId: "i=2041", browseName: "0:BaseEventType", nodeClass: 8 }],
  "i=58": [],
};
const declared: Record<string, { dataTypeId: string; schemas: { id: string; variantType: number }[] }> = {
  "i=2255": { dataTypeId: "ns=0;i=5", schemas: [{ id: "ns=0;i=5", variantType: 5 }] },
  // UtcTime: a DateTime as far as a literal goes
  "i=2256": { dataTypeId: "ns=0;i=294", schemas: [{ id: "ns=0;i=13", variantType: 13 }, { id: "ns=0;i=294", variantType: 13 }] },
  // BaseDataType: no literal type of its own
  "i=2257": { dataTypeId: "ns=0;i=24", schemas: [{ id: "ns=0;i=24", variantType: 24 }] },
  "ns=1;i=5001": { dataTypeId: "ns=0;i=11", schemas: [{ id: "ns=0;i=11", variantType: 11 }] },
};

function server(): BrowseBridge & { sent: BridgeOperation[] } {
  const sent: BridgeOperation[] = [];
  return {
    sent,
    async sendOperations(operations: readonly BridgeOperation[]): Promise<OperationResult[]> {
      sent.push(...operations);
      return operations.map((raw) => {
        const operation = raw as unknown as Record<string, unknown>;
        if (operation.operation === "Browse") {
          const target = operation.nodeToBrowse as { nodeId: string; browseDirection: number };
          const found = (target.browseDirection === 1 ? supertypes : references)[target.nodeId] ?? [];
          return { serviceResult: 0, result: { references: found.map((entry) => ({ ...entry, displayName: entry.browseName.split(":")[1] })) } } as OperationResult;
        }
        if (operation.operation === "Read") return { serviceResult: 0, result: { valueText: "1:TankEventType" } } as OperationResult;
        if (operation.operation === "ReadTypedValue") {
          const read = declared[operation.nodeId as string];
          return (read ? { serviceResult: 0, result: read } : { serviceResult: 0x80340000, result: {} }) as OperationResult;
        }
        return { serviceResult: 0x800b0000, result: {} } as OperationResult;
      });
    },
  };
}

const operand = (path: unknown[], attributeId = 13, type = "i=2041") => ({ TypeDefinitionId: type, BrowsePath: path, AttributeId: attributeId });

describe("the type a literal compared with an event field takes", () => {
  it.each([
    ["a UInt16 field", operand(["Severity"]), 5],
    ["a UtcTime field, by its DataType's built-in type", operand(["Time"]), 13],
    ["a field declared as BaseDataType", operand(["Opaque"]), undefined],
    ["a field's DisplayName, without a read", operand(["Severity"], 4), 21],
    ["a field of the subtype", operand(["1:Level"], 13, "ns=1;i=5000"), 11],
    ["a field named by a qualified-name object", operand([{ NamespaceIndex: 1, Name: "Level" }], 13, "ns=1;i=5000"), 11],
  ])("%s", async (_name, field, expected) => {
    const bridge = server();
    await expect(new EventFieldBrowser(bridge, "ns=1;i=5000").fieldBuiltInType(field)).resolves.toBe(expected);
    const reads = bridge.sent.filter((entry) => (entry as unknown as { operation: string }).operation === "ReadTypedValue");
    expect(reads).toHaveLength(field.AttributeId === 13 ? 1 : 0);
  });

  it("refuses a field the event type does not declare", async () => {
    await expect(new EventFieldBrowser(server(), "i=2041").fieldBuiltInType(operand(["Pressure"]))).rejects.toThrow(
      "Field Pressure is not available on this EventType",
    );
  });

  it.each([
    [{ dataTypeId: "ns=0;i=7", schemas: [{ id: "ns=0;i=7", variantType: 7 }] }, 7],
    [{ dataTypeId: "i=7", schemas: [{ id: "ns=0;i=7", variantType: 7 }] }, 7],
    [{ dataTypeId: "ns=2;i=9", schemas: [{ id: "ns=2;i=9", variantType: 22 }] }, undefined],
    [{ dataTypeId: "ns=0;i=26", schemas: [{ id: "ns=0;i=11", variantType: 11 }] }, undefined],
    [{ dataTypeId: "ns=0;i=7" }, undefined],
    [undefined, undefined],
  ])("declared built-in type of %j", (read, expected) => {
    expect(declaredBuiltInType(read)).toBe(expected);
  });
});

describe("additional fields checked against the event type", () => {
  const fields = [
    { text: "/Severity", operand: operand(["Severity"]) },
    { text: "TankEventType/Level", operand: operand(["1:Level"], 13, "ns=1;i=5000") },
  ];
  it.each([
    ["the subtype that declares both", "ns=1;i=5000", []],
    ["BaseEventType, which lacks the subtype's field", "i=2041", [{ text: "TankEventType/Level", message: "The field EventType is outside the selected hierarchy" }]],
    [
      "a type that is no event type",
      "i=58",
      fields.map((field) => ({ text: field.text, message: "EventType must have a single ancestry leading to BaseEventType" })),
    ],
  ])("under %s", async (_name, eventType, expected) => {
    await expect(misfittingFields(new EventFieldBrowser(server(), eventType), fields)).resolves.toEqual(expected);
  });
});

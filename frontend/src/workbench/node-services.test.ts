import { describe, expect, it } from "vitest";
import type { BridgeOperation, OperationResult } from "../bridge/messages";
import { parseValueJson } from "../bridge/value-json-transport";
import { nodeSelectionServices, writeGuardDataTypeId } from "./node-services";

describe("writeTypedAttribute", () => {
  it("sends a value with the exact digits it was read with, so a 64-bit integer is written unchanged", async () => {
    const sent: BridgeOperation[] = [];
    const services = nodeSelectionServices({
      async sendOperations(operations: readonly BridgeOperation[]): Promise<OperationResult[]> {
        sent.push(...operations);
        return operations.map(() => ({ serviceResult: 0, result: null }) as unknown as OperationResult);
      },
    });
    const value = parseValueJson('{"UaType":8,"Value":9007199254740993}');
    await services.writeTypedAttribute("ns=1;s=Counter", { dataTypeId: "i=8" }, value, undefined, 13);
    expect(sent).toHaveLength(1);
    expect((sent[0] as unknown as { valueJson: string }).valueJson).toBe('{"UaType":8,"Value":9007199254740993}');
  });
});

describe("writeGuardDataTypeId", () => {
  // What the typed read reported; the written value's own type never replaces the guard.
  it.each([
    ["a Duration written as Double", { dataTypeId: "ns=0;i=290", runtimeDataTypeId: "ns=0;i=11" }, 13, "ns=0;i=290"],
    ["a UtcTime written as DateTime", { dataTypeId: "ns=0;i=294", runtimeDataTypeId: "ns=0;i=13" }, 13, "ns=0;i=294"],
    ["an Integer written as Int32", { dataTypeId: "ns=0;i=27", runtimeDataTypeId: "ns=0;i=6" }, 13, "ns=0;i=27"],
    ["a Value whose read named no DataType", { runtimeDataTypeId: "ns=0;i=6" }, 13, "ns=0;i=6"],
    ["the NodeClass, checked against its value's type", { dataTypeId: "ns=0;i=257", runtimeDataTypeId: "ns=0;i=6" }, 2, "ns=0;i=6"],
    ["a BrowseName", { dataTypeId: "ns=0;i=20", runtimeDataTypeId: "ns=0;i=20" }, 3, "ns=0;i=20"],
  ])("%s", (_name, document, attributeId, expected) => {
    expect(writeGuardDataTypeId(document, attributeId)).toBe(expected);
  });
});

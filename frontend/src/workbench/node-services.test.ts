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

describe("readAttributesWithValue", () => {
  // A variable's attributes against a client that answers every Read with its attribute's
  // name and the typed read as `typed` says.
  const read = (typed: OperationResult) => {
    const sent: BridgeOperation[] = [];
    const services = nodeSelectionServices({
      async sendOperations(operations: readonly BridgeOperation[]): Promise<OperationResult[]> {
        sent.push(...operations);
        return operations.map((operation) => {
          if (operation.operation === "ReadTypedValue") return typed;
          const { attributeId } = (operation as unknown as { nodeToRead: { attributeId: number } }).nodeToRead;
          return { serviceResult: 0, result: { valueText: `plain ${attributeId}` } } as unknown as OperationResult;
        });
      },
    });
    const { attributes, value } = services.readAttributesWithValue!("ns=1;s=Large", 2);
    const rowOf = async (attributeId: number) => ((await attributes) as unknown as { attributeId: number; text: string }[]).find((row) => row.attributeId === attributeId);
    const valueReads = () => sent.filter((operation) => (operation as unknown as { nodeToRead?: { attributeId: number } }).nodeToRead?.attributeId === 13).length;
    return { sent, attributes, value, rowOf, valueReads };
  };
  const document = { valueJson: '{"UaType":15,"Value":"AAEC"}', preview: { summary: "ByteString, 16 MiB", length: 16, shown: 3 } };

  it("reads the Value once: its row's text comes with the typed answer, which stays as a typed read alone gives it", async () => {
    const { sent, value, rowOf, valueReads, attributes } = read({ serviceResult: 0, result: { ...document, valueText: "ByteString, 16 MiB · first 3 bytes: {…}" } } as unknown as OperationResult);
    expect(await value).toEqual(document);
    expect((await rowOf(13))?.text).toBe("ByteString, 16 MiB · first 3 bytes: {…}");
    expect((await rowOf(1))?.text).toBe("plain 1");
    expect(valueReads()).toBe(0);
    expect(sent.filter((operation) => operation.operation === "ReadTypedValue")).toEqual([
      expect.objectContaining({ nodeId: "ns=1;s=Large", attributeId: 13, preview: true, valueText: true }),
    ]);
    // The rows keep the order of the attributes.
    const ids = ((await attributes) as unknown as { attributeId: number }[]).map((row) => row.attributeId);
    expect(ids).toEqual([...ids].sort((a, b) => a - b));
  });

  it.each([
    ["a typed read the server refused", { serviceResult: 0x80340000, result: {} }, false],
    ["a typed answer without the text", { serviceResult: 0, result: document }, true],
  ])("reads the Value's row alone after %s", async (_name, typed, answered) => {
    const { rowOf, valueReads, value } = read(typed as unknown as OperationResult);
    expect((await rowOf(13))?.text).toBe("plain 13");
    expect(valueReads()).toBe(1);
    if (answered) await expect(value).resolves.toEqual(document);
    else await expect(value).rejects.toThrow("BadNodeIdUnknown");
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

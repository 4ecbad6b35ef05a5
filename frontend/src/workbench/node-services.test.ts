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

  // A refused write says its status and, in a sentence, what it means; a timeout says the
  // outcome is open instead of calling the write failed.
  it.each([
    ["a value out of range", 0x803c0000, "BadOutOfRange (0x803C0000). The value was out of range."],
    ["a value of another type", 0x80740000, "BadTypeMismatch (0x80740000). The value supplied for the attribute is not of the same type as the attribute's value."],
    ["a user without the right", 0x801f0000, "BadUserAccessDenied (0x801F0000). User does not have permission to perform the requested operation."],
    ["a lost connection", 0x808a0000, "BadNotConnected (0x808A0000). The connection to the server is down; try again once it is back."],
    ["a timeout", 0x800a0000, "BadTimeout (0x800A0000). The server did not answer in time; the value may have been written."],
    ["a timeout while the server processed it", 0x80850000, "BadRequestTimeout (0x80850000). The server did not answer in time; the value may have been written."],
    ["a code without a description", 0x80ff0000, "Unknown (0x80FF0000)"],
    // The write was cut off on its way: it may have arrived.
    ["a closed connection", 0x80ae0000, "BadConnectionClosed (0x80AE0000). The connection closed before the server answered; the value may have been written."],
    // The node's data type could not be read first, so the write never went out.
    ["a closed connection before the write was sent", 0x80ae0000, "BadConnectionClosed (0x80AE0000). The connection closed before the server answered; the value was not written.", false],
    ["a closed channel before the write was sent", 0x80860000, "BadSecureChannelClosed (0x80860000). The connection closed before the server answered; the value was not written.", false],
    ["a timeout before the write was sent", 0x800a0000, "BadTimeout (0x800A0000). The server did not answer in time; the value was not written.", false],
    ["an unknown node before the write was sent", 0x80340000, "BadNodeIdUnknown (0x80340000). The node id refers to a node that does not exist in the server address space.", false],
  ])("reports %s in a sentence", async (_name, serviceResult, message, sent?: boolean) => {
    const services = nodeSelectionServices({
      async sendOperations(): Promise<OperationResult[]> {
        return [{ serviceResult, result: sent === false ? { sent } : {} } as unknown as OperationResult];
      },
    });
    await expect(services.writeTypedAttribute("ns=1;s=Setpoint", { dataTypeId: "i=11" }, { UaType: 11, Value: 1 }, undefined, 13)).rejects.toThrow(
      new Error(message),
    );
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

describe("readTypedAttributeWithPreview", () => {
  const whole = { valueJson: '{"UaType":15,"Value":"AAECAw=="}', writable: true };
  const preview = { valueJson: '{"UaType":15,"Value":"AAE="}', writable: false, preview: { summary: "ByteString, 16 MiB", length: 16, shown: 2 } };
  const services = (result: unknown, sent: BridgeOperation[]) =>
    nodeSelectionServices({
      async sendOperations(operations: readonly BridgeOperation[]): Promise<OperationResult[]> {
        sent.push(...operations);
        return [{ serviceResult: 0, result } as unknown as OperationResult];
      },
    });

  // One typed read answers both: the preview it carries for the pane, the rest for the editor.
  it.each([
    ["a large value", { ...whole, previewResult: preview }, { document: preview, whole }],
    ["a value small enough to be shown whole", whole, { document: whole }],
  ])("reads %s once", async (_name, result, expected) => {
    const sent: BridgeOperation[] = [];
    expect(await services(result, sent).readTypedAttributeWithPreview("ns=1;s=Large", 13)).toEqual(expected);
    expect(sent).toEqual([{ operation: "ReadTypedValue", nodeId: "ns=1;s=Large", attributeId: 13, withPreview: true }]);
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

describe("refused reads", () => {
  // Every request answered by `answer`; what the user reads names what was asked for in the
  // user's words and keeps the status.
  const answering = (answer: OperationResult | undefined) =>
    nodeSelectionServices({
      async sendOperations(operations: readonly BridgeOperation[]): Promise<OperationResult[]> {
        return operations.map(() => answer as OperationResult);
      },
    });
  const refused = (serviceResult: number) => ({ serviceResult, result: {} }) as unknown as OperationResult;

  it.each([
    ["the Value refused", () => answering(refused(0x800a0000)).readTypedAttribute("ns=1;s=Setpoint", 13), "Reading the value failed with status BadTimeout (0x800A0000)"],
    ["the Value not answered", () => answering(undefined).readTypedAttribute("ns=1;s=Setpoint", 13, true), "Reading the value returned no result"],
    ["another attribute", () => answering(refused(0x80340000)).readTypedAttribute("ns=1;s=Setpoint", 2), "Reading the NodeClass failed with status BadNodeIdUnknown (0x80340000)"],
    ["the Value with its preview", () => answering(refused(0x800a0000)).readTypedAttributeWithPreview("ns=1;s=Large", 13), "Reading the value failed with status BadTimeout (0x800A0000)"],
    ["the Value beside the attributes", () => answering(refused(0x800a0000)).readAttributesWithValue!("ns=1;s=Setpoint", 2).value, "Reading the value failed with status BadTimeout (0x800A0000)"],
    ["the references", () => answering(refused(0x80340000)).browseReferences("ns=0;i=85"), "References i=85 failed with status BadNodeIdUnknown (0x80340000)"],
  ])("says so for %s", async (_name, call, message) => {
    await expect(call()).rejects.toThrow(new Error(message));
  });
});

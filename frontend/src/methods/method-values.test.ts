import { describe, expect, it, vi } from "vitest";
import { BridgeClient, defaultBridgeTimeoutMilliseconds } from "../bridge/client";
import { fakeBridge } from "../bridge/tests/fake-bridge";
import { parseValueJson } from "../bridge/value-json-transport";
import { completeBuiltInSchemas } from "../values";
import {
  applyArgumentValue,
  callMethod,
  cutOffCallSentence,
  unansweredCallSentence,
  isCutOffCall,
  createArgumentSlots,
  loadMethodSignature,
  methodSignature,
  setOptionalArgumentIncluded,
  type ArgumentSlot,
} from "./method-values";

function argument(name: string, dataTypeId: string, valueRank = -1, optional = false) {
  return { key: "input-" + name, name, description: "", optional, constraint: { dataTypeId, valueRank, arrayDimensions: [] } };
}

function signatureOf(inputs: ReturnType<typeof argument>[], outputs: ReturnType<typeof argument>[] = []) {
  return methodSignature({ inputArguments: inputs, outputArguments: outputs, schemas: completeBuiltInSchemas(), schemaComplete: true });
}

function bridgeAnswering(answer: (operation: Record<string, unknown>) => unknown) {
  const sendOperations = vi.fn(async (operations: Record<string, unknown>[]) => operations.map(answer));
  return { bridge: { sendOperations } as unknown as BridgeClient, sendOperations };
}

describe("argument documents from a signature", () => {
  it.each([
    ["a Double scalar", "ns=0;i=11", -1, { UaType: 11, Value: 0 }],
    ["BaseDataType starts as a Boolean", "i=24", -1, { UaType: 1, Value: false }],
    ["value rank 1 starts as an empty array", "i=6", 1, { UaType: 6, Value: [], Dimensions: [0] }],
    ["value rank 0 starts as an empty array", "i=12", 0, { UaType: 12, Value: [], Dimensions: [0] }],
    ["value rank -2 is a scalar", "i=7", -2, { UaType: 7, Value: 0 }],
    ["value rank -3 is a scalar", "i=12", -3, { UaType: 12, Value: "" }],
  ])("%s", (_name, dataTypeId, valueRank, expected) => {
    const [slot] = createArgumentSlots(signatureOf([argument("A", dataTypeId, valueRank)]));
    expect(slot.document.value).toEqual(expected);
    expect(slot.document.dataTypeId).toBe(dataTypeId.replace("ns=0;", ""));
    expect(slot.document.writable).toBe(true);
    expect(slot.omitted).toBe(false);
  });

  it("names an argument whose type has no schema, and fails the whole list", () => {
    const signature = signatureOf([argument("Fine", "i=11"), argument("Pump", "ns=2;i=3003")]);
    expect(() => createArgumentSlots(signature)).toThrow("No datatype schema for Pump");
  });

  it("names unnamed arguments by position and reads the constraint safely", () => {
    const signature = methodSignature({
      inputArguments: [{ key: "input-0", name: "", constraint: { dataTypeId: "ns=0;i=11", valueRank: "x", arrayDimensions: [-1, 3] } }],
      outputArguments: [],
      schemas: [],
      schemaComplete: false,
    });
    expect(signature.inputArguments[0]).toMatchObject({
      name: "Argument 1",
      optional: false,
      constraint: { dataTypeId: "i=11", valueRank: -2, arrayDimensions: [0, 3] },
    });
  });
});

describe("setOptionalArgumentIncluded", () => {
  const slots = createArgumentSlots(
    signatureOf([argument("R", "i=11"), argument("A", "i=11", -1, true), argument("B", "i=11", -1, true), argument("C", "i=11", -1, true)]),
  );
  const omitted = (list: ArgumentSlot[]) => list.map((slot) => slot.omitted);

  it.each([
    ["leaving out one also leaves out those after it", [false, false, false, false], 2, false, [false, false, true, true]],
    ["including one also includes those before it", [false, true, true, true], 3, true, [false, false, false, false]],
    ["including the first optional keeps the tail left out", [false, true, true, true], 1, true, [false, false, true, true]],
    ["a required argument never changes", [false, false, false, false], 0, false, [false, false, false, false]],
  ])("%s", (_name, before, index, include, after) => {
    const start = slots.map((slot, position) => ({ ...slot, omitted: before[position] }));
    expect(omitted(setOptionalArgumentIncluded(start, index, include))).toEqual(after);
  });
});

describe("applyArgumentValue", () => {
  const [scalar, array] = createArgumentSlots(signatureOf([argument("S", "i=11"), argument("L", "i=6", 1)]));

  it.each([
    ["a scalar loses its dimensions", scalar, 2.5, undefined, { UaType: 11, Value: 2.5 }],
    ["an array gets its length as dimensions", array, [1, 2, 3], undefined, { UaType: 6, Value: [1, 2, 3], Dimensions: [3] }],
    ["given dimensions win", array, [1, 2, 3, 4], [2, 2], { UaType: 6, Value: [1, 2, 3, 4], Dimensions: [2, 2] }],
  ])("%s", (_name, slot, value, dimensions, expected) => {
    const applied = applyArgumentValue({ ...slot, error: "old" }, value, dimensions);
    expect(applied.document.value).toEqual(expected);
    expect(parseValueJson(applied.document.valueJson!)).toEqual(expected);
    expect(applied.error).toBeUndefined();
    expect(slot.document.value).not.toEqual(expected);
  });
});

describe("callMethod", () => {
  const okResult = (result: Record<string, unknown>) => ({ handle: 1, serviceResult: 0, result });

  it("sends only the included arguments and marks the rows the server refused", async () => {
    const signature = signatureOf([argument("Value", "i=11"), argument("Factor", "i=7"), argument("Note", "i=12", -1, true)], [argument("Result", "i=11")]);
    const slots = setOptionalArgumentIncluded(createArgumentSlots(signature), 2, false);
    const { bridge, sendOperations } = bridgeAnswering(() =>
      okResult({
        statusCode: 0x80ab0000,
        statusCodeName: "BadInvalidArgument",
        inputArgumentResults: [0, 0x80740000],
        outputArguments: [{ valueJson: '{"UaType":11,"Value":6}', runtimeDataTypeId: "ns=0;i=11" }],
        schemas: [],
        schemaComplete: true,
      }),
    );
    const outcome = await callMethod(bridge, "ns=1;s=UiPeer", "ns=1;s=Scale", signature, slots);
    expect(sendOperations.mock.calls[0][0]).toEqual([
      {
        operation: "CallTyped",
        objectId: "ns=1;s=UiPeer",
        methodId: "ns=1;s=Scale",
        inputArguments: ['{"UaType":11,"Value":0}', '{"UaType":7,"Value":0}'],
      },
    ]);
    expect(slots.map((slot) => slot.error)).toEqual([undefined, "BadTypeMismatch (0x80740000)", undefined]);
    expect(outcome.statusCode).toBe(0x80ab0000);
    expect(outcome.statusCodeName).toBe("BadInvalidArgument");
    // Empty schemas in the answer: the outputs are built from the signature's.
    expect(outcome.outputs[0].value).toEqual({ UaType: 11, Value: 6 });
    expect(outcome.outputs[0].schemasById.get("i=11")?.complete).toBe(true);
    expect(outcome.outputs[0].writable).toBe(false);
  });

  it("sends an empty input list when the only argument is left out", async () => {
    const signature = signatureOf([argument("Only", "i=11", -1, true)]);
    const slots = setOptionalArgumentIncluded(createArgumentSlots(signature), 0, false);
    const { bridge, sendOperations } = bridgeAnswering(() => okResult({ statusCode: 0, outputArguments: [], schemas: [], schemaComplete: true }));
    await callMethod(bridge, "i=85", "ns=1;s=M", signature, slots);
    expect(sendOperations.mock.calls[0][0][0].inputArguments).toEqual([]);
  });

  it.each([
    ["a required argument left out", (slots: ArgumentSlot[]) => [{ ...slots[0], omitted: true }], "This argument is required"],
    [
      "a value that does not validate",
      (slots: ArgumentSlot[]) => [{ ...slots[0], document: { ...slots[0].document, value: { UaType: 11, Value: "many" } } }],
      "Value: Incorrect numeric representation",
    ],
  ])("refuses %s and sends nothing", async (_name, change, message) => {
    const signature = signatureOf([argument("Value", "i=11")]);
    const { bridge, sendOperations } = bridgeAnswering(() => okResult({}));
    await expect(callMethod(bridge, "i=85", "ns=1;s=M", signature, change(createArgumentSlots(signature)))).rejects.toThrow(message);
    expect(sendOperations).not.toHaveBeenCalled();
  });

  it.each([
    ["a Bad operation status", { handle: 1, serviceResult: 0x808a0000, result: {} }, "Method call failed: BadNotConnected (0x808A0000)"],
    ["no answer at all", undefined, "Method call failed: BadUnexpectedError (0x80010000)"],
    // A call on its way when the channel closed may have run: the message says its outcome is unknown.
    ["a closed channel", { handle: 1, serviceResult: 0x80860000, result: {} }, `Method call failed: BadSecureChannelClosed (0x80860000). ${cutOffCallSentence}`],
    ["a closed connection", { handle: 1, serviceResult: 0x80ae0000, result: {} }, `Method call failed: BadConnectionClosed (0x80AE0000). ${cutOffCallSentence}`],
    // A call the server did not answer in time was sent all the same: it too may have run.
    ["a timeout", { handle: 1, serviceResult: 0x800a0000, result: {} }, `Method call failed: BadTimeout (0x800A0000). ${unansweredCallSentence}`],
    ["a request timeout", { handle: 1, serviceResult: 0x80850000, result: {} }, `Method call failed: BadRequestTimeout (0x80850000). ${unansweredCallSentence}`],
  ])("reports %s", async (_name, answer, message) => {
    const signature = signatureOf([]);
    const { bridge } = bridgeAnswering(() => answer);
    await expect(callMethod(bridge, "i=85", "ns=1;s=M", signature, [])).rejects.toHaveProperty("message", message);
    expect(isCutOffCall(message)).toBe(message.includes(cutOffCallSentence));
  });
});

// The client's own time-out: the call went out and nothing came back, so it may have run too;
// a send that fails never left the page and says only its failure.
describe("a call without an answer", () => {
  it("says the method may have run when the bridge's time-out ends it", async () => {
    vi.useFakeTimers();
    try {
      const client = new BridgeClient(fakeBridge());
      const failed = callMethod(client, "i=85", "ns=1;s=M", signatureOf([]), []).catch((error: Error) => error.message);
      await vi.advanceTimersByTimeAsync(defaultBridgeTimeoutMilliseconds);
      expect(await failed).toMatch(new RegExp(`^Operation CallTyped \\(\\d+\\) timed out\\. ${unansweredCallSentence.replace(/[.;]/g, "\\$&")}$`));
      client.dispose();
    } finally {
      vi.useRealTimers();
    }
  });

  it("passes a failed send on as it is", async () => {
    const bridge = fakeBridge();
    const client = new BridgeClient(bridge);
    bridge.failNextSend(new Error("The page is going away"));
    await expect(callMethod(client, "i=85", "ns=1;s=M", signatureOf([]), [])).rejects.toHaveProperty("message", "The page is going away");
    client.dispose();
  });
});

describe("loadMethodSignature", () => {
  it("reports a failed read with its status", async () => {
    const { bridge } = bridgeAnswering(() => ({ handle: 1, serviceResult: 0x80340000, result: {} }));
    await expect(loadMethodSignature(bridge, "ns=1;s=M")).rejects.toThrow("Method signature read failed: BadNodeIdUnknown (0x80340000)");
  });
});

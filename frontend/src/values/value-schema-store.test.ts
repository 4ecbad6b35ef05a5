import { describe, expect, it, vi } from "vitest";
import type { BridgeClient } from "../bridge/client";
import type { BridgeNotification } from "../bridge/messages";
import { pointSchema } from "./typed-value-fixture";
import { collectTypeIds, resolveDataType, ValueSchemaStore } from "./value-schema-store";

function fakeBridge(answer: (operation: Record<string, unknown>) => unknown) {
  let listener: ((notification: BridgeNotification) => void) | undefined;
  const sendOperations = vi.fn(async (operations: Record<string, unknown>[]) => operations.map(answer));
  const bridge = {
    sendOperations,
    subscribeNotifications: (next: (notification: BridgeNotification) => void) => {
      listener = next;
      return () => (listener = undefined);
    },
  } as unknown as BridgeClient;
  const state = (value: string) => listener?.({ type: "clientState", state: value } as unknown as BridgeNotification);
  return { bridge, sendOperations, state };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("resolveDataType", () => {
  it.each([
    [{ serviceResult: 0x808a0000, result: {} }, "Cannot load datatype: BadNotConnected (0x808A0000)"],
    [{ serviceResult: 0, result: {} }, "Missing datatype schemas"],
  ])("refuses %j", async (answer, message) => {
    const { bridge } = fakeBridge(() => ({ handle: 1, ...answer }));
    await expect(resolveDataType(bridge, "ns=2;i=1")).rejects.toThrow(message);
  });

  it("shares the answer for the standard types and forgets a failure", async () => {
    let fail = true;
    const { bridge, sendOperations } = fakeBridge(() =>
      fail ? { handle: 1, serviceResult: 0x80010000 } : { handle: 1, serviceResult: 0, result: { schemas: [{ ...pointSchema, id: "ns=0;i=884" }] } },
    );
    await expect(resolveDataType(bridge)).rejects.toThrow("Cannot load datatype");
    fail = false;
    const [first, second] = await Promise.all([resolveDataType(bridge), resolveDataType(bridge)]);
    expect(first).toBe(second);
    expect(first[0].id).toBe("i=884");
    expect(sendOperations).toHaveBeenCalledTimes(2);
    expect(sendOperations.mock.calls[1][0]).toEqual([{ operation: "ResolveDataType" }]);
  });
});

describe("ValueSchemaStore", () => {
  it("collects the type ids of decoded bodies only", () => {
    expect(
      collectTypeIds([{ Value: [{ UaTypeId: "ns=0;i=884", X: { UaTypeId: "ns=2;i=1" } }, { UaTypeId: "ns=2;i=2", UaEncoding: 1 }] }]),
    ).toEqual(["i=884", "ns=2;i=1"]);
  });

  it("loads types while connected, stops at 256 and starts over on a state change", async () => {
    const { bridge, sendOperations, state } = fakeBridge((operation) => ({
      handle: 1,
      serviceResult: 0,
      result: { schemas: [{ ...pointSchema, id: operation.dataTypeId }] },
    }));
    const store = new ValueSchemaStore(bridge);
    store.ensure([{ UaTypeId: "ns=2;i=1" }]);
    expect(sendOperations).not.toHaveBeenCalled();
    state("connected");
    const values = Array.from({ length: 300 }, (_, index) => ({ UaTypeId: `ns=2;i=${index + 1}` }));
    store.ensure(values);
    expect(sendOperations).toHaveBeenCalledTimes(256);
    await settle();
    expect(store.snapshot().has("ns=2;i=256")).toBe(true);
    store.ensure(values);
    expect(sendOperations).toHaveBeenCalledTimes(256);
    state("connected");
    expect(store.snapshot().has("ns=2;i=1")).toBe(false);
    store.ensure([{ UaTypeId: "ns=2;i=1" }]);
    expect(sendOperations).toHaveBeenCalledTimes(257);
  });

  it("drops an answer that arrives after the connection changed", async () => {
    let release: (value: unknown) => void = () => undefined;
    const { bridge, state } = fakeBridge(() => ({ handle: 1, serviceResult: 0, result: { schemas: [pointSchema] } }));
    const delayed = bridge.sendOperations;
    (bridge as unknown as { sendOperations: unknown }).sendOperations = (operations: never) =>
      new Promise((resolve) => (release = () => resolve(delayed(operations))));
    const store = new ValueSchemaStore(bridge);
    state("connected");
    store.ensure([{ UaTypeId: pointSchema.id }]);
    state("disconnected");
    release(undefined);
    await settle();
    expect(store.snapshot().has(pointSchema.id)).toBe(false);
  });
});

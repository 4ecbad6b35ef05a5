import { describe, expect, it } from "vitest";
import type { OperationResult } from "../bridge/messages";
import {
  createDataChange,
  createDataChanges,
  createDefaultSubscription,
  createSubscription,
  deleteDataChange,
  modifyDataChange,
  modifySubscription,
  newItemSettings,
  type DataChangeRecord,
  type MonitoringClient,
  type SubscriptionRecord,
} from "./monitoring";

type Sent = { operation: string; [field: string]: unknown };

// Answers each operation from a queue; an operation with nothing queued answers Good with the
// revised values a server would send.
function client(answers: Partial<OperationResult>[] = []) {
  const sent: Sent[] = [];
  let handle = 40;
  const made: MonitoringClient & { sent: Sent[] } = {
    sent,
    allocateResourceHandle: () => ++handle,
    async sendOperations(operations) {
      sent.push(...operations);
      return operations.map((operation) => {
        const queued = answers.shift();
        if (queued) return { handle: 1, serviceResult: 0, ...queued } as OperationResult;
        return { handle: 1, serviceResult: 0, result: revised(operation) };
      });
    },
  };
  return made;
}

function revised(operation: Sent): unknown {
  if (operation.operation.includes("Subscription") || operation.operation === "SetPublishingMode") {
    return {
      subscriptionId: 7,
      publishingEnabled: operation.publishingEnabled ?? true,
      publishingInterval: 500,
      lifetimeCount: 10000,
      maxKeepAliveCount: 10,
      maxNotificationsPerPublish: 0,
      priority: 0,
    };
  }
  return { monitoredItemId: 3, samplingInterval: 1000, queueSize: 2, discardOldest: true, deadbandType: 0, deadbandValue: 0, timestampsToReturn: 2, monitoringMode: 2 };
}

const subscription: SubscriptionRecord = {
  resource: 10,
  subscriptionId: 7,
  publishingEnabled: true,
  publishingInterval: 500,
  lifetimeCount: 10000,
  maxKeepAliveCount: 10,
  maxNotificationsPerPublish: 0,
  priority: 0,
};

const temperature = { nodeId: "ns=2;s=Temperature", browseName: "2:Temperature", displayName: "Temperature", nodeClass: 2 };

describe("subscription operations", () => {
  it("creates the default subscription under a fresh handle", async () => {
    const bridge = client();
    const record = await createDefaultSubscription(bridge);
    expect(bridge.sent).toEqual([
      {
        operation: "CreateSubscription",
        subscription: 41,
        requestedPublishingInterval: 500,
        requestedLifetimeCount: 10000,
        requestedMaxKeepAliveCount: 10,
        maxNotificationsPerPublish: 0,
        priority: 0,
        publishingEnabled: true,
      },
    ]);
    expect(record).toEqual({ ...subscription, resource: 41 });
  });

  it.each([
    ["the same publishing flag", true, ["ModifySubscription"]],
    ["a changed publishing flag", false, ["ModifySubscription", "SetPublishingMode"]],
  ])("modifies with %s", async (_case, publishingEnabled, operations) => {
    const bridge = client();
    const record = await modifySubscription(bridge, subscription, { ...subscription, publishingInterval: 250, publishingEnabled });
    expect(bridge.sent.map((entry) => entry.operation)).toEqual(operations);
    expect(bridge.sent[0]).toMatchObject({ subscription: 10, requestedPublishingInterval: 250 });
    expect(record.publishingEnabled).toBe(publishingEnabled);
  });

  it.each([
    ["no answer", [undefined as unknown as Partial<OperationResult>], "Create subscription returned no result"],
    ["no result member", [{ result: undefined }], "Create subscription returned no result"],
    ["a bad status", [{ serviceResult: 0x808a0000, result: {} }], "Create subscription failed with status BadNotConnected (0x808A0000)"],
    ["a result that is not an object", [{ result: 0 }], "The monitoring operation returned an invalid result"],
    ["a missing count", [{ result: { subscriptionId: 7, publishingInterval: 500 } }], "The monitoring result has no valid lifetimeCount"],
    ["a number that is not finite", [{ result: { subscriptionId: Number.NaN } }], "The monitoring result has no valid subscriptionId"],
  ])("refuses %s", async (_case, answers, message) => {
    const bridge = client();
    if (answers[0] === undefined) bridge.sendOperations = async () => [];
    else bridge.sendOperations = async () => [{ handle: 1, serviceResult: 0, ...answers[0] } as OperationResult];
    await expect(createSubscription(bridge)).rejects.toThrow(message);
  });

  it("names the second operation when setting the publishing mode fails", async () => {
    const bridge = client([{ result: revised({ operation: "ModifySubscription" }) }, { serviceResult: 0x803e0000, result: {} }]);
    await expect(modifySubscription(bridge, subscription, { publishingEnabled: false })).rejects.toThrow(
      "Set publishing mode failed with status BadNotFound (0x803E0000)",
    );
  });
});

describe("data-change operations", () => {
  it("gives a node its new-item settings", () => {
    expect(newItemSettings(temperature, 10)).toMatchObject({ subscription: 10, attributeId: 13, label: "Temperature", samplingInterval: 250 });
    expect(newItemSettings({ nodeId: "i=85", browseName: "", displayName: "", nodeClass: 1 })).toMatchObject({
      attributeId: 4,
      browseName: "i=85",
      label: "i=85",
    });
  });

  it("creates an item with its filter and keeps the server's revised values", async () => {
    const bridge = client();
    const record = await createDataChange(bridge, subscription, { ...newItemSettings(temperature), deadbandType: 0, deadbandValue: 5 }, 99);
    expect(bridge.sent).toEqual([
      {
        operation: "CreateMonitoredItems",
        subscription: 10,
        monitoredItem: 99,
        timestampsToReturn: 2,
        monitoringMode: 2,
        itemToMonitor: { nodeId: "ns=2;s=Temperature", attributeId: 13, indexRange: "" },
        requestedParameters: {
          samplingInterval: 250,
          filter: { trigger: 1, deadbandType: 0, deadbandValue: 0 },
          queueSize: 1,
          discardOldest: true,
        },
      },
    ]);
    expect(record).toMatchObject({ resource: 99, subscription: 10, monitoredItemId: 3, samplingInterval: 1000, queueSize: 2, label: "Temperature" });
  });

  it("fills what the workbench's node settings leave out", async () => {
    const bridge = client();
    const record = await createDataChange(bridge, subscription, { nodeId: "ns=2;s=Level", attributeId: 13, deadband: null });
    expect(record).toMatchObject({ resource: 41, label: "ns=2;s=Level", browseName: "ns=2;s=Level", deadbandType: 0 });
  });

  it("sets the monitoring mode only when it changed, and keeps what cannot change", async () => {
    const item: DataChangeRecord = { ...(await createDataChange(client(), subscription, newItemSettings(temperature), 5)) };
    const same = client();
    await modifyDataChange(same, item, { ...item, label: "Kettle", nodeId: "ns=2;s=Other" });
    expect(same.sent.map((entry) => entry.operation)).toEqual(["ModifyMonitoredItems"]);

    const changed = client();
    const record = await modifyDataChange(changed, item, { label: "Kettle", monitoringMode: 1, deadbandType: 1, deadbandValue: 0.5 });
    expect(changed.sent.map((entry) => entry.operation)).toEqual(["ModifyMonitoredItems", "SetMonitoringMode"]);
    expect(changed.sent[0].requestedParameters).toMatchObject({ filter: { deadbandType: 1, deadbandValue: 0.5 } });
    expect(record).toMatchObject({ label: "Kettle", nodeId: "ns=2;s=Temperature", monitoringMode: 1, deadbandType: 1, deadbandValue: 0.5 });
  });

  it("checks only the status of a deletion", async () => {
    const bridge = client([{ result: 0 }]);
    await expect(deleteDataChange(bridge, { resource: 5, subscription: 10 })).resolves.toBeUndefined();
    const failing = client([{ serviceResult: 0x803e0000, result: {} }]);
    await expect(deleteDataChange(failing, { resource: 5, subscription: 10 })).rejects.toThrow(
      "Delete monitored item failed with status BadNotFound (0x803E0000)",
    );
  });
});

describe("createDataChanges", () => {
  it("sends every creation in one message and settles each on its own answer", async () => {
    const good = { result: revised({ operation: "CreateMonitoredItems" }) };
    const made = client([good, { serviceResult: 0x80340000, result: {} }, good]);
    let messages = 0;
    const send = made.sendOperations.bind(made);
    made.sendOperations = (operations) => {
      messages += 1;
      return send(operations);
    };
    const outcomes = await createDataChanges(
      made,
      ["ns=2;i=1", "ns=2;i=2", "ns=2;i=3"].map((nodeId, index) => ({ subscription, settings: { nodeId }, resource: 90 + index })),
    );
    expect(messages).toBe(1);
    expect(made.sent.map((operation) => operation.monitoredItem)).toEqual([90, 91, 92]);
    expect(outcomes.map((outcome) => outcome.status)).toEqual(["fulfilled", "rejected", "fulfilled"]);
    expect(outcomes[0]).toMatchObject({ value: { resource: 90, subscription: 10, nodeId: "ns=2;i=1", monitoredItemId: 3 } });
    expect(String((outcomes[1] as PromiseRejectedResult).reason)).toContain("Create monitored item failed with status BadNodeIdUnknown");
  });
});

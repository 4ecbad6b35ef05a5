import { describe, expect, it } from "vitest";
import type { DataChangeItem, MonitoredItemSettings } from "./monitoring-controller";
import { monitoringStoppedMessage, ShortcutStore, type TrendBuffer } from "./shortcut-store";

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

const temperature = { nodeId: "ns=2;s=Temp", browseName: "2:Temp", displayName: "Temp", nodeClass: 2 };
const motor = { nodeId: "ns=2;s=Motor", browseName: "2:Motor", displayName: "Motor", nodeClass: 1 };

function numberTrend(): TrendBuffer {
  const points: [number, number][] = [];
  return {
    add: (time, value) => typeof value === "number" && points.push([time, value]) > 0,
    snapshot: () => [...points],
  };
}

// A monitoring side whose `add` answer each test chooses; a true answer lists an item.
function fixture(answer: (settings: MonitoredItemSettings) => Promise<boolean> | boolean) {
  const items: DataChangeItem[] = [];
  const asked: MonitoredItemSettings[] = [];
  const errors: unknown[] = [];
  let resource = 50;
  const monitoring = {
    snapshot: () => ({ connected: true, busy: false, items }),
    async add(settings: MonitoredItemSettings) {
      asked.push(settings);
      const added = await answer(settings);
      if (added) items.push({ resource: resource++, subscription: 1, nodeId: settings.nodeId, attributeId: 13 });
      return added;
    },
  };
  const store = new ShortcutStore({
    monitoring,
    reportError: (error) => errors.push(error),
    createTrend: numberTrend,
    now: () => 1000,
  });
  return { store, items, asked, errors };
}

describe("ShortcutStore", () => {
  it("monitors a Variable shortcut with a 500 ms item and follows its value into the trend", async () => {
    const { store, items, asked } = fixture(() => true);
    store.connection(true, "opc.tcp://a");
    store.add(temperature);
    store.add(motor, "ns=2;s=Line");
    await flush();
    expect(asked).toEqual([expect.objectContaining({ nodeId: temperature.nodeId, attributeId: 13, samplingInterval: 500 })]);
    expect(store.snapshot().rows[0].monitoredItem).toBe(50);
    expect(store.snapshot().rows[1]).toMatchObject({ objectId: "ns=2;s=Line" });

    items[0].value = 21.5;
    store.monitoringChanged();
    expect(store.snapshot().rows[0]).toMatchObject({ value: 21.5, lastUpdate: 1000 });
    store.recordTrends([{ type: "dataChange", monitoredItem: 50, value: 22 }]);
    expect(store.trend(temperature.nodeId)).toEqual([
      [1000, 21.5],
      [1000, 22],
    ]);
  });

  it("trends every value of a shortcut's item in a batch of many items, in the order they came", async () => {
    const { store, items } = fixture(() => true);
    store.connection(true, "opc.tcp://a");
    store.add(temperature);
    store.add({ ...temperature, nodeId: "ns=2;s=Flow", browseName: "2:Flow" });
    await flush();
    await flush();
    expect(items.map((item) => item.resource)).toEqual([50, 51]);
    store.monitoringChanged();
    store.recordTrends([
      { type: "dataChange", monitoredItem: 99, value: 1 },
      { type: "dataChange", monitoredItem: 50, value: 22 },
      { type: "log", timestamp: "2026-12-30T08:00:00Z", level: "info", category: "client", message: "x" },
      { type: "dataChange", monitoredItem: 51, value: 7 },
      { type: "dataChange", monitoredItem: 50, value: 23 },
    ]);
    expect(store.trend(temperature.nodeId)).toEqual([
      [1000, 22],
      [1000, 23],
    ]);
    expect(store.trend("ns=2;s=Flow")).toEqual([[1000, 7]]);

    store.connection(false, "opc.tcp://a");
    store.recordTrends([{ type: "dataChange", monitoredItem: 50, value: 24 }]);
    expect(store.trend(temperature.nodeId)).toBeUndefined();
  });

  it.each([
    ["a refused item", () => false, monitoringStoppedMessage, 0],
    ["a failing item", () => Promise.reject(new Error("BadTooManyMonitoredItems")), "BadTooManyMonitoredItems", 1],
  ])("%s marks the shortcut stopped and is not retried until added again", async (_name, answer, error, reported) => {
    const { store, asked, errors } = fixture(answer);
    store.connection(true, "opc.tcp://a");
    store.add(temperature);
    await flush();
    expect(store.snapshot().rows[0].error).toBe(error);
    expect(errors).toHaveLength(reported);

    store.monitoringChanged();
    await flush();
    expect(asked).toHaveLength(1);

    store.remove(temperature.nodeId);
    store.add(temperature);
    await flush();
    expect(asked).toHaveLength(2);
  });

  it("keeps the rows without their monitoring for the same endpoint and drops them for another", async () => {
    const { store, items } = fixture(() => true);
    store.connection(true, "opc.tcp://a");
    store.add(temperature);
    await flush();
    items[0].value = 1;
    store.monitoringChanged();

    store.connection(false, "opc.tcp://a");
    expect(store.snapshot().rows).toEqual([temperature]);
    expect(store.trend(temperature.nodeId)).toBeUndefined();

    store.connection(true, "opc.tcp://b");
    expect(store.snapshot().rows).toEqual([]);
    store.add(motor);
    store.connection(false, "opc.tcp://b");
    store.add(temperature);
    expect(store.snapshot().rows).toEqual([motor]);
  });

  it("restored rows wait as stopped until their saved item is listed", async () => {
    const { store, items, asked } = fixture(() => true);
    store.connection(true, "opc.tcp://a");
    store.replace([{ ...temperature, monitoredItem: 7 }, motor]);
    await flush();
    expect(store.snapshot().rows[0]).toEqual({ ...temperature, error: monitoringStoppedMessage });
    expect(asked).toEqual([]);

    items.push({ resource: 8, subscription: 1, nodeId: temperature.nodeId, attributeId: 13, value: 3 });
    store.monitoringChanged();
    expect(store.snapshot().rows[0]).toEqual({ ...temperature, monitoredItem: 8, value: 3, lastUpdate: 1000 });
  });
});

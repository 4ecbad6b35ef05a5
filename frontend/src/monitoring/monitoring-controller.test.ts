import { describe, expect, it } from "vitest";
import {
  MonitoringController,
  subscriptionGoneMessage,
  subscriptionNotCreatedMessage,
  type DataChangeItem,
  type MonitoringRequests,
  type MonitoringView,
  type Subscription,
} from "./monitoring-controller";
import { createStore } from "../workbench/store";

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

// Requests that answer at once unless a test holds the next item creation.
function fixture(initial: Partial<MonitoringView> = {}) {
  const store = createStore<MonitoringView>({
    connectionState: "connected",
    monitoringBusy: false,
    subscriptions: [],
    dataChanges: [],
    ...initial,
  });
  let nextHandle = 100;
  const deletedItems: number[] = [];
  const deletedSubscriptions: number[] = [];
  const heldCreations: ReturnType<typeof deferred<void>>[] = [];
  const chunkSizes: number[] = [];
  let holdBatches: ReturnType<typeof deferred<void>> | undefined;
  let holdNext = false;
  const requests: MonitoringRequests = {
    allocateResourceHandle: () => nextHandle++,
    createSubscription: async () => ({ resource: nextHandle++ }),
    modifySubscription: async (subscription, settings) => ({ ...subscription, settings }),
    deleteSubscription: async (subscription) => void deletedSubscriptions.push(subscription.resource),
    async createDataChange(subscription, settings, resource) {
      if (holdNext) {
        holdNext = false;
        const gate = deferred<void>();
        heldCreations.push(gate);
        await gate.promise;
      }
      return { resource, subscription: subscription.resource, nodeId: settings.nodeId, attributeId: settings.attributeId };
    },
    async createDataChanges(creations) {
      chunkSizes.push(creations.length);
      if (holdBatches) await holdBatches.promise;
      return creations.map(({ subscription, settings: wanted, resource }) =>
        wanted.nodeId === "bad"
          ? { status: "rejected", reason: new Error("Create monitored item failed with status BadNodeIdUnknown") }
          : { status: "fulfilled", value: { resource, subscription: subscription.resource, nodeId: wanted.nodeId, attributeId: 13 } },
      );
    },
    modifyDataChange: async (item) => item,
    deleteDataChange: async (item) => void deletedItems.push(item.resource),
  };
  const scheduled: (() => void)[] = [];
  // Values go in at once unless a test holds them as a frame would.
  let holdValues = false;
  const controller = new MonitoringController(requests, store.get, store.set, (flush) =>
    holdValues ? scheduled.push(flush) : flush(),
  );
  return {
    store,
    controller,
    deletedItems,
    deletedSubscriptions,
    heldCreations,
    chunkSizes,
    hold: () => (holdNext = true),
    holdBatches: () => (holdBatches = deferred<void>()),
    holdValues: () => (holdValues = true),
    runFrame: () => scheduled.splice(0).forEach((flush) => flush()),
    releaseBatches: () => holdBatches?.resolve(),
  };
}

const settings = { nodeId: "ns=2;s=Temp", attributeId: 13 };
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("MonitoringController", () => {
  it.each([
    ["the given subscription", { subscriptions: [{ resource: 1 }, { resource: 2 }], defaultSubscription: 1 }, 2, 2],
    ["the default one", { subscriptions: [{ resource: 1 }, { resource: 2 }], defaultSubscription: 2 }, undefined, 2],
    ["the first one when the default is gone", { subscriptions: [{ resource: 1 }], defaultSubscription: 7 }, undefined, 1],
    ["a new default one when there is none", { subscriptions: [] }, undefined, 100],
  ] as [string, Partial<MonitoringView>, number | undefined, number][])("ensures a subscription: %s", async (_case, initial, asked, expected) => {
    const { controller, store } = fixture(initial);
    await expect(controller.ensureSubscription(asked)).resolves.toMatchObject({ resource: expected });
    expect(store.get().subscriptions.map((entry) => entry.resource)).toContain(expected);
  });

  it("refuses to ensure a subscription that is gone, and says so when none could be created", async () => {
    const listed = fixture({ subscriptions: [{ resource: 1 }] });
    await expect(listed.controller.ensureSubscription(5)).rejects.toThrow(subscriptionGoneMessage);
    const offline = fixture({ connectionState: "disconnected" });
    await expect(offline.controller.ensureSubscription()).rejects.toThrow(subscriptionNotCreatedMessage);
  });

  it("creates many items in chunks, lists them in order, names each failure by its place and never holds the pane busy", async () => {
    const { store, controller, chunkSizes } = fixture({ subscriptions: [{ resource: 1 }] });
    const busy: boolean[] = [];
    store.subscribe(() => busy.push(store.get().monitoringBusy));
    const list = [
      ...Array.from({ length: 450 }, (_, index) => ({
        subscription: 1,
        nodeId: index === 7 || index === 305 ? "bad" : "ns=2;i=" + index,
        attributeId: 13,
        ...(index === 305 ? { label: "Flow" } : {}),
      })),
      { subscription: 9, nodeId: "ns=2;i=9999", attributeId: 13 },
    ];
    const failures = await controller.addDataChanges(list);
    expect(chunkSizes).toEqual([200, 200, 50]);
    // Each failure names its item, so a user can tell which of many saved monitors is gone.
    const refused = "Create monitored item failed with status BadNodeIdUnknown";
    expect(failures).toEqual([
      { index: 7, message: `bad: ${refused}` },
      { index: 305, message: `Flow (bad): ${refused}` },
      { index: 450, message: `ns=2;i=9999: ${subscriptionGoneMessage}` },
    ]);
    const listed = store.get().dataChanges.map((item) => item.nodeId);
    expect(listed).toEqual(list.filter((item) => item.subscription === 1 && item.nodeId !== "bad").map((item) => item.nodeId));
    expect(busy.every((flag) => !flag)).toBe(true);
  });

  it("lists many created items a slice per write, every other frame, a few while the list is short of a screenful, each with the latest value that came for it", async () => {
    const { store, controller, holdValues, runFrame, deletedItems } = fixture({ subscriptions: [{ resource: 1 }, { resource: 2 }] });
    holdValues();
    const writes: number[] = [];
    store.subscribe(() => writes.push(store.get().dataChanges.length));
    // Handles 100 to 539 on subscription 1, 540 to 549 on subscription 2.
    const list = Array.from({ length: 450 }, (_, index) => ({ subscription: index < 440 ? 1 : 2, nodeId: "ns=2;i=" + index, attributeId: 13 }));
    let resolved = false;
    const adding = controller.addDataChanges(list).then((failures) => {
      resolved = true;
      return failures;
    });
    await flush();
    // Every chunk has answered; nothing is written before the frame, nor does the call resolve.
    expect(writes).toEqual([]);
    expect(resolved).toBe(false);
    // Values for items of the first slice and of later ones, and a subscription that goes
    // before the frame.
    const value = (monitoredItem: number, Value: number) => ({ type: "dataChange" as const, monitoredItem, value: { Value } });
    controller.applyNotificationBatch([value(100, 1), value(320, 3)]);
    controller.applyNotificationBatch([value(100, 2), value(520, 5)]);
    controller.applyNotification({ type: "resourceLost", resource: 2, status: 0 });
    const frames: number[] = [];
    store.subscribe(() => frames.push(frame));
    let frame = 0;
    const nextFrame = () => {
      frame += 1;
      runFrame();
    };
    writes.length = 0;
    nextFrame();
    // Into a list shorter than a screenful, a few rows a write.
    expect(writes).toEqual([8]);
    expect(store.get().dataChanges[0]).toMatchObject({ resource: 100, value: { Value: 2 } });
    expect(store.get().selectedDataChange).toBe(100);
    // A value for an item still waiting goes in with its slice; the frame between writes nothing.
    controller.applyNotificationBatch([value(330, 7), value(150, 8)]);
    while (!resolved && frame < 40) {
      nextFrame();
      await flush();
    }
    expect(writes).toEqual([8, 16, 24, 224, 424, 440]);
    expect(frames).toEqual([1, 3, 5, 7, 9, 11]);
    const view = store.get();
    expect(view.dataChanges.map((item) => item.nodeId)).toEqual(list.slice(0, 440).map((item) => item.nodeId));
    const valueOf = (resource: number) => view.dataChanges.find((item) => item.resource === resource)?.value;
    expect([valueOf(150), valueOf(320), valueOf(330), valueOf(520), valueOf(521)]).toEqual([{ Value: 8 }, { Value: 3 }, { Value: 7 }, { Value: 5 }, undefined]);
    expect(await adding).toEqual([]);
    expect(deletedItems).toEqual([]);
    // Those of a subscription removed before their frame are deleted, not listed.
    const late = controller.addDataChanges([{ subscription: 1, nodeId: "ns=2;i=9000", attributeId: 13 }]);
    await flush();
    store.set({ subscriptions: [] });
    runFrame();
    expect(await late).toEqual([]);
    expect(store.get().dataChanges).toHaveLength(440);
    expect(deletedItems).toEqual([550]);
  });

  it("deletes what many creations answered when the connection ends before their frame", async () => {
    const { store, controller, holdValues, deletedItems } = fixture({ subscriptions: [{ resource: 1 }] });
    holdValues();
    const adding = controller.addDataChanges([
      { subscription: 1, nodeId: "ns=2;i=1", attributeId: 13 },
      { subscription: 1, nodeId: "ns=2;i=2", attributeId: 13 },
    ]);
    await flush();
    controller.reset();
    expect(await adding).toEqual([]);
    expect(store.get().dataChanges).toEqual([]);
    expect(deletedItems).toEqual([100, 101]);
  });

  it("deletes instead of listing what many creations confirm after a disconnect", async () => {
    const { store, controller, deletedItems, holdBatches, releaseBatches } = fixture({ subscriptions: [{ resource: 1 }] });
    holdBatches();
    const pending = controller.addDataChanges([
      { subscription: 1, nodeId: "ns=2;i=1", attributeId: 13 },
      { subscription: 1, nodeId: "ns=2;i=2", attributeId: 13 },
    ]);
    controller.reset();
    releaseBatches();
    expect(await pending).toEqual([]);
    expect(store.get().dataChanges).toEqual([]);
    expect(deletedItems).toHaveLength(2);
  });

  it("creates a default subscription for the first item and selects both", async () => {
    const { store, controller } = fixture();
    expect(await controller.addDataChange(settings)).toBe(true);
    const view = store.get();
    expect(view.subscriptions).toHaveLength(1);
    const subscription = view.subscriptions[0].resource;
    expect(view.dataChanges).toEqual([expect.objectContaining({ subscription, nodeId: "ns=2;s=Temp" })]);
    expect(view).toMatchObject({
      selectedSubscription: subscription,
      defaultSubscription: subscription,
      selectedDataChange: view.dataChanges[0].resource,
      monitoringBusy: false,
    });
  });

  it("shows a value that arrived before the creation answered as the item's first value", async () => {
    const { store, controller, heldCreations, hold } = fixture({ subscriptions: [{ resource: 1 }] });
    hold();
    const adding = controller.addDataChange(settings);
    await flush();
    expect(controller.applyNotificationBatch([{ type: "dataChange", monitoredItem: 100, value: { Value: 7 } }])).toBe(true);
    heldCreations[0].resolve();
    expect(await adding).toBe(true);
    expect(store.get().dataChanges[0]).toMatchObject({ resource: 100, value: { Value: 7 } });
  });

  it.each([
    ["a reset (disconnect)", (c: MonitoringController) => c.reset()],
    ["a resourceLost for the item", (c: MonitoringController) => c.applyNotification({ type: "resourceLost", resource: 100, status: 0 })],
  ])("after %s during creation the created item is deleted and not listed", async (_name, interrupt) => {
    const { store, controller, heldCreations, hold, deletedItems } = fixture({ subscriptions: [{ resource: 1 }] });
    hold();
    const adding = controller.addDataChange(settings);
    await flush();
    interrupt(controller);
    heldCreations[0].resolve();
    expect(await adding).toBe(false);
    expect(store.get().dataChanges).toEqual([]);
    expect(deletedItems).toEqual([100]);
  });

  it("a lost connection that is retried keeps its lists in view until the connection is back", async () => {
    const { store, controller } = fixture();
    expect(await controller.addDataChange(settings)).toBe(true);
    const listed = { subscriptions: store.get().subscriptions, dataChanges: store.get().dataChanges };
    controller.reset(true);
    expect(store.get().subscriptions).toBe(listed.subscriptions);
    expect(store.get().dataChanges).toBe(listed.dataChanges);
    expect(controller.applyNotificationBatch([{ type: "dataChange", monitoredItem: listed.dataChanges[0].resource, value: { Value: 3 } }])).toBe(true);
    controller.dropKeptLists();
    expect(store.get().subscriptions).toEqual([]);
    expect(store.get().dataChanges).toEqual([]);
    // Once dropped, a later call leaves newly created lists alone.
    expect(await controller.addDataChange(settings)).toBe(true);
    controller.dropKeptLists();
    expect(store.get().dataChanges).toHaveLength(1);
  });

  // A connection that came up is drawn before its workspace is restored: a change of the
  // lists in that frame would make the restore take the lists for restored already.
  it.each([
    ["an added item", (c: MonitoringController) => c.addDataChange({ ...settings, nodeId: "ns=2;s=New" })],
    ["a changed item", (c: MonitoringController, kept: number) => c.modifyDataChange(kept, { samplingInterval: 50 })],
    ["a removed item", (c: MonitoringController, kept: number) => c.removeDataChange(kept)],
    ["an added subscription", (c: MonitoringController) => c.addSubscription()],
  ])("%s is refused while the restore of a connection back is awaited", async (_name, act) => {
    const { store, controller, deletedItems, chunkSizes } = fixture();
    expect(await controller.addDataChange(settings)).toBe(true);
    const listed = { subscriptions: store.get().subscriptions, dataChanges: store.get().dataChanges };
    controller.reset(true);
    controller.awaitRestore();
    expect(await act(controller, listed.dataChanges[0].resource)).toBeFalsy();
    expect(store.get()).toMatchObject(listed);
    expect([deletedItems, chunkSizes]).toEqual([[], []]);
    // The restore's own requests go once it is no longer awaited; a loss meanwhile ends the wait too.
    controller.awaitRestore(false);
    controller.dropKeptLists();
    expect(await controller.addSubscription()).toBeDefined();
    controller.awaitRestore();
    controller.reset();
    store.set({ connectionState: "connected" });
    expect(await controller.addDataChange(settings)).toBe(true);
  });

  it("a resourceLost for a subscription drops it with its items and moves the selections", () => {
    const items: DataChangeItem[] = [
      { resource: 10, subscription: 1, nodeId: "a", attributeId: 13 },
      { resource: 20, subscription: 2, nodeId: "b", attributeId: 13 },
    ];
    const subscriptions: Subscription[] = [{ resource: 1 }, { resource: 2 }];
    const { store, controller } = fixture({
      subscriptions,
      dataChanges: items,
      selectedSubscription: 1,
      defaultSubscription: 1,
      selectedDataChange: 10,
    });
    expect(controller.applyNotification({ type: "resourceLost", resource: 1, status: 0 })).toBe(true);
    expect(store.get()).toMatchObject({
      subscriptions: [{ resource: 2 }],
      dataChanges: [items[1]],
      selectedSubscription: 2,
      defaultSubscription: 2,
      selectedDataChange: 20,
    });
    expect(controller.applyNotification({ type: "log", timestamp: "", level: "info", category: "", message: "" })).toBe(false);
  });

  it("refuses a named subscription that is gone, and does nothing while not connected or busy", async () => {
    const { controller } = fixture({ subscriptions: [{ resource: 1 }] });
    await expect(controller.addDataChange({ ...settings, subscription: 9 })).rejects.toThrow(subscriptionGoneMessage);

    for (const blocked of [{ connectionState: "reconnecting" }, { monitoringBusy: true }] as Partial<MonitoringView>[]) {
      const { store, controller: idle } = fixture(blocked);
      expect(await idle.addDataChange(settings)).toBe(false);
      expect(await idle.addSubscription()).toBeUndefined();
      expect(store.get().subscriptions).toEqual([]);
    }
  });

  it("removing a subscription removes its items and keeps a surviving selected item", async () => {
    const { store, controller, deletedSubscriptions } = fixture({
      subscriptions: [{ resource: 1 }, { resource: 2 }],
      dataChanges: [
        { resource: 10, subscription: 1, nodeId: "a", attributeId: 13 },
        { resource: 20, subscription: 2, nodeId: "b", attributeId: 13 },
        { resource: 21, subscription: 2, nodeId: "c", attributeId: 13 },
      ],
      selectedSubscription: 1,
      defaultSubscription: 1,
      selectedDataChange: 21,
    });
    await controller.removeSubscription();
    expect(deletedSubscriptions).toEqual([1]);
    expect(store.get()).toMatchObject({ selectedSubscription: 2, defaultSubscription: 2, selectedDataChange: 21 });
    expect(store.get().dataChanges.map((item) => item.resource)).toEqual([20, 21]);
  });

  it("writes the values of many batches once per frame", () => {
    const { store, controller, holdValues, runFrame } = fixture({
      dataChanges: [
        { resource: 10, subscription: 1, nodeId: "a", attributeId: 13 },
        { resource: 11, subscription: 1, nodeId: "b", attributeId: 13 },
      ],
    });
    holdValues();
    let updates = 0;
    store.subscribe(() => updates++);
    for (let value = 1; value <= 20; value += 1) {
      controller.applyNotificationBatch([{ type: "dataChange", monitoredItem: 10 + (value % 2), value }]);
    }
    expect(updates).toBe(0);
    runFrame();
    expect(updates).toBe(1);
    expect(store.get().dataChanges.map((item) => item.value)).toEqual([20, 19]);
  });

  it("a batch sets the last value per item in one update", () => {
    const { store, controller } = fixture({
      dataChanges: [{ resource: 10, subscription: 1, nodeId: "a", attributeId: 13 }],
    });
    let updates = 0;
    store.subscribe(() => updates++);
    const taken = controller.applyNotificationBatch([
      { type: "dataChange", monitoredItem: 10, value: 1 },
      { type: "dataChange", monitoredItem: 10, value: 2 },
      { type: "event", monitoredItem: 10, fields: [] },
    ]);
    expect(taken).toBe(true);
    expect(updates).toBe(1);
    expect(store.get().dataChanges[0].value).toBe(2);
  });
});

import { describe, expect, it } from "vitest";
import { MonitoringController, type MonitoringView } from "../monitoring";
import { ConnectionWorkspace, parseConnectionProfiles } from "../settings";
import { createStore } from "./store";

type Requests = ConstructorParameters<typeof MonitoringController>[0];

// The monitoring controller and the connection workspace joined as the workbench joins them,
// over requests that answer at once: subscriptions and items get resources from 1 up.
function joined() {
  const store = createStore<MonitoringView & { endpointUrl: string }>({
    connectionState: "connected",
    endpointUrl: "opc.tcp://a",
    monitoringBusy: false,
    subscriptions: [],
    dataChanges: [],
  });
  let next = 1;
  const failing = new Set<number>();
  let created = 0;
  const requests: Requests = {
    allocateResourceHandle: () => next++,
    createSubscription: async () => {
      created += 1;
      if (failing.has(created)) throw new Error("BadTooManySubscriptions");
      return { resource: next++ };
    },
    modifySubscription: async (subscription) => subscription,
    deleteSubscription: async () => undefined,
    createDataChange: async (subscription, settings, resource) => ({
      resource,
      subscription: subscription.resource,
      nodeId: settings.nodeId,
      attributeId: settings.attributeId,
    }),
    createDataChanges: async (creations) =>
      creations.map(({ subscription, settings, resource }) => ({
        status: "fulfilled" as const,
        value: { resource, subscription: subscription.resource, nodeId: settings.nodeId, attributeId: settings.attributeId },
      })),
    modifyDataChange: async (item) => item,
    deleteDataChange: async () => undefined,
  };
  const monitoring = new MonitoringController(requests, store.get, store.set, (flush) => flush());
  const reported: string[] = [];
  const workspace = new ConnectionWorkspace(
    { sendOperations: async () => [], sendCommand: async () => ({ statusCode: 0 }) },
    { snapshot: () => ({ ...store.get() }), update: (patch) => monitoring.restored(patch as Partial<MonitoringView>) },
    {
      addSubscription: (settings) => monitoring.addSubscription(settings),
      addDataChanges: (list) => monitoring.addDataChanges(list as never),
    },
    { connection: () => undefined, save: async () => undefined, getSnapshot: () => ({ items: [], busy: false }) },
    { connection: () => undefined, replace: () => undefined, snapshot: () => [] },
    (error) => reported.push(error.message),
  );
  return { store, monitoring, workspace, failing, reported };
}

const node = { nodeId: "ns=1;s=Setpoint", browseName: "1:Setpoint", displayName: "Setpoint", nodeClass: 2 };

describe("a node dropped on the DataChange pane after a workspace is restored", () => {
  it.each([
    // What the first connection of a profile saves when nothing was monitored: restored at
    // every later connection.
    ["saved with no subscription", { subscriptions: [], defaultSubscription: -1 }, [], 1],
    // Its default subscription refused at the restore, the other one restored.
    ["whose default subscription could not be made again", { subscriptions: [{ publishingInterval: 500 }, { publishingInterval: 1000 }], defaultSubscription: 0 }, [1], 1],
  ])("is monitored, in a workspace %s", async (_case, saved, refused, subscriptions) => {
    const { store, monitoring, workspace, failing } = joined();
    for (const attempt of refused) failing.add(attempt);
    const [profile] = parseConnectionProfiles({
      schemaVersion: 1,
      profiles: [{ id: "p1", endpointUrl: "opc.tcp://a", workspace: { schemaVersion: 1, shortcuts: [], dataChanges: [], events: [], namespaceColors: [], ...saved } }],
    }).profiles;
    await workspace.restore(profile, []);

    await expect(monitoring.addDataChangeForNode(node)).resolves.toBe(true);
    const { dataChanges, subscriptions: listed, defaultSubscription } = store.get();
    expect(dataChanges.map((item) => item.nodeId)).toEqual(["ns=1;s=Setpoint"]);
    expect(listed).toHaveLength(subscriptions);
    expect(defaultSubscription).toBe(dataChanges[0].subscription);
  });
});

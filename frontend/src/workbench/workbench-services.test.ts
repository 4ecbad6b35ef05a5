import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BridgeClient } from "../bridge/client";
import type { BridgeOperation } from "../bridge/messages";
import { fakeBridge } from "../bridge/tests/fake-bridge";
import { defaultApplicationSettings } from "../settings";
import { WorkbenchServices, type SettingsAccess, type WorkbenchUi } from "./workbench-services";
import { createWorkbenchStore } from "./workbench-state";
import { fixtureNode } from "./tree-fixture";
import { dismissOperationFeedback, operationFeedbackEntries } from "../shared/operation-feedback";
import { moveNodeList } from "../shared/namespace-move";

const posted: unknown[] = [];

// What the tree and the panes ask for, apart from the NamespaceArray every connection reads to
// tell whether what it kept from the last one still names the same nodes.
const paneOperations = (batches: readonly (readonly BridgeOperation[])[]) =>
  batches.flat().filter((operation) => !(operation.operation === "ReadTypedValue" && operation.nodeId === "i=2255"));

function setup(closed: unknown[] = [], focused: unknown[] = []) {
  const bridge = fakeBridge(0);
  const client = new BridgeClient(bridge);
  const store = createWorkbenchStore(280);
  const saves: unknown[] = [];
  const settings: SettingsAccess = {
    current: () => ({ ...defaultApplicationSettings(), historyLimit: 5, layout: { treeWidth: 280 } }),
    subscribe: () => () => {},
    save: async (_client, patch) => void saves.push(patch),
  };
  const ui: WorkbenchUi = {
    openDialog: () => {},
    closeDialog: () => void closed.push("closed"),
    askPassword: async () => undefined,
    closeNodeDialogs: () => {},
    focusTree: () => void focused.push("tree"),
  };
  const services = new WorkbenchServices(client, store, settings, ui);
  return { services, store, saves, client, bridge };
}

beforeEach(() => {
  posted.length = 0;
  Object.defineProperty(window, "xqWindow", {
    value: { postMessage: (message: unknown) => posted.push(message) },
    configurable: true,
    writable: true,
  });
});

afterEach(() => {
  vi.useRealTimers();
  Object.defineProperty(window, "xqWindow", { value: undefined, configurable: true, writable: true });
});

describe("WorkbenchServices", () => {
  it("shows a shortcut's data change in the DataChange pane and brings the main window forward", async () => {
    const { services, store } = setup();
    await services.loadMonitoring();
    store.set({
      connectionState: "connected",
      dataChanges: [
        { resource: 10, subscription: 1, nodeId: "ns=2;s=Temp", attributeId: 13, indexRange: "1" },
        { resource: 11, subscription: 2, nodeId: "ns=2;s=Temp", attributeId: 13 },
      ],
    });
    services.showDataChange("ns=2;s=Temp", 10);
    expect(store.get()).toMatchObject({ activePane: "data-change", selectedDataChange: 10, selectedSubscription: 1 });
    expect(posted).toEqual(["focus-main"]);

    store.set({ connectionState: "disconnected", activePane: "node" });
    services.showDataChange("ns=2;s=Temp", 10);
    expect(store.get().activePane).toBe("node");
    await services.ready;
    services.dispose();
  });

  it("saves the tree width 200 ms after the last change, rounded, and not when it is back at the saved width", async () => {
    vi.useFakeTimers();
    const { services, store, saves } = setup();
    store.set({ treeWidth: 300.4 });
    vi.advanceTimersByTime(100);
    store.set({ treeWidth: 320.6 });
    vi.advanceTimersByTime(199);
    expect(saves).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(saves).toEqual([{ layout: { treeWidth: 321 } }]);

    store.set({ treeWidth: 321 });
    vi.advanceTimersByTime(200);
    expect(saves).toHaveLength(1);
    // The graph's module is asked for a few frames after the start.
    await vi.runAllTimersAsync();
    await services.ready;
    services.dispose();
  });

  it("adds a Method shortcut with its parent Object to call it on", async () => {
    const { services, store } = setup();
    const root = store.get().addressSpaceRoot;
    const pump = fixtureNode("ns=2;s=Pump", "2:Pump", "Pump", 1);
    root.children![0].children = [pump];
    pump.children.push(fixtureNode("ns=2;s=Start", "2:Start", "Start", 4));
    const { shortcuts } = await services.loadMonitoring();
    store.set({ connectionState: "connected" });
    shortcuts.connection(true, "opc.tcp://a");
    services.addShortcut({ nodeId: "ns=2;s=Start", browseName: "2:Start", displayName: "", nodeClass: 4 });
    expect(shortcuts.snapshot().rows).toEqual([
      { nodeId: "ns=2;s=Start", browseName: "2:Start", displayName: "2:Start", nodeClass: 4, objectId: "ns=2;s=Pump" },
    ]);
    await services.ready;
    services.dispose();
  });

  it("keeps the workspaces a profiles notification names by digest, and lists the profiles for one it does not hold", async () => {
    const { services, store, bridge } = setup();
    await services.loadConnection();
    const saved = { schemaVersion: 1, shortcuts: [], subscriptions: [], defaultSubscription: -1, dataChanges: [], events: [], namespaceColors: [] };
    const changed = { ...saved, shortcuts: [{ nodeId: "i=85", nodeClass: 1 }] };
    const entry = (id: string, more: Record<string, unknown>) => ({ id, endpointUrl: "opc.tcp://" + id, ...more });
    const list = (profiles: unknown[]) => ({ type: "connectionProfiles", schemaVersion: 1, lastSelectedProfileId: "b", profiles });
    const held = () => store.get().connectionProfiles.map((profile) => [profile.id, profile.workspace, profile.workspaceDigest]);
    const listed = () => bridge.operationBatches.flat().filter((operation) => operation.operation === "ListConnectionProfiles");

    bridge.notification([list([entry("a", { workspace: saved, workspaceDigest: "d1" }), entry("b", {})])]);
    await vi.waitFor(() => expect(held()).toEqual([["a", saved, "d1"], ["b", undefined, undefined]]));
    expect(store.get().selectedConnectionProfileId).toBe("b");

    // The connection to "b" recorded: "a" comes by its digest.
    bridge.notification([list([entry("b", {}), entry("a", { workspaceDigest: "d1" })])]);
    await vi.waitFor(() => expect(held()).toEqual([["b", undefined, undefined], ["a", saved, "d1"]]));
    expect(listed()).toEqual([]);

    // Another instance saved "a" meanwhile: the page holds no workspace of that digest.
    store.set({ selectedConnectionProfileId: "a" });
    bridge.notification([{ ...list([entry("a", { workspaceDigest: "d2" }), entry("b", {})]), preserveSelection: true }]);
    await vi.waitFor(() => expect(listed()).toHaveLength(1));
    expect(held()).toEqual([["b", undefined, undefined], ["a", saved, "d1"]]);
    const [{ handle }] = listed();
    bridge.result({
      handle,
      operation: "ListConnectionProfiles",
      serviceResult: 0,
      result: { ...list([entry("a", { workspace: changed, workspaceDigest: "d2" }), entry("b", {})]), type: undefined },
    });
    await vi.waitFor(() => expect(held()).toEqual([["a", changed, "d2"], ["b", undefined, undefined]]));
    expect(store.get().selectedConnectionProfileId).toBe("a");
    await services.ready;
    services.dispose();
  });

  it("reads the selection for the Explore pane only once a connection's tree has its Objects folder", async () => {
    const { services, bridge } = setup();
    await services.loadConnection();
    const sent = () =>
      paneOperations(bridge.operationBatches).map((operation) => {
        const browsed = (operation as { nodeToBrowse?: { nodeId: string; browseDirection: number } }).nodeToBrowse;
        return operation.operation + (browsed ? " " + browsed.nodeId + " " + browsed.browseDirection : "");
      });
    bridge.notification([{ type: "clientState", state: "connected" }]);
    await vi.waitFor(() => expect(sent()).toEqual(["Browse i=85 0"]));
    const [browse] = paneOperations(bridge.operationBatches);
    bridge.result({ handle: browse.handle, operation: "Browse", serviceResult: 0, result: { references: [] } });
    // Then the Explore pane's Browse of all the folder's references and its attribute reads.
    await vi.waitFor(() => expect(sent()).toContain("Browse i=85 2"));
    expect(sent()[0]).toBe("Browse i=85 0");
    expect(sent().some((operation) => operation.startsWith("Read"))).toBe(true);
    await services.ready;
    services.dispose();
  });

  it.each([
    ["answered", { serviceResult: 0, result: { references: [] } }],
    ["refused", { serviceResult: 0x80340000 }],
  ])("shows a connection's note and closes the dialog once its tree's first Browse is %s and drawn", async (_case, answer) => {
    const closed: unknown[] = [];
    const { services, bridge } = setup(closed);
    const { flow } = await services.loadConnection();
    const notes = () => operationFeedbackEntries().filter((entry) => entry.title === "Connected").length;
    const before = notes();
    bridge.notification([{ type: "clientState", state: "connected" }]);
    const browses = () => bridge.operationBatches.flat().filter((operation) => operation.operation === "Browse");
    await vi.waitFor(() => expect(browses()).toHaveLength(1));
    // The flow's close of its own dialog attempt on "connected" (the user's close is at once).
    flow["hooks"].closeDialog(true);
    expect(notes()).toBe(before);
    expect(closed).toEqual([]);
    const [browse] = browses();
    bridge.result({ handle: browse.handle, operation: "Browse", ...answer });
    await vi.waitFor(() => expect(notes()).toBe(before + 1));
    expect(closed).toEqual(["closed"]);
    await services.ready;
    services.dispose();
  });

  it.each([
    ["once shown", true, {}, 0],
    ["still held for the tree", false, {}, 0],
    ["of a profile that could not be saved", true, { profileSaveFailed: true }, 1],
  ])("takes a connection's note %s away when the connection goes, unless it tells of an error", async (_case, shown, connected, kept) => {
    // The page's notes are one list for the whole file and keep its last four only.
    for (const entry of operationFeedbackEntries()) dismissOperationFeedback(entry.id);
    const { services, bridge } = setup();
    await services.loadConnection();
    const notes = () => operationFeedbackEntries().filter((entry) => entry.title === "Connected").length;
    bridge.notification([{ type: "clientState", state: "connected", ...connected }]);
    const browses = () => bridge.operationBatches.flat().filter((operation) => operation.operation === "Browse");
    await vi.waitFor(() => expect(browses()).toHaveLength(1));
    if (shown) {
      bridge.result({ handle: browses()[0].handle, operation: "Browse", serviceResult: 0, result: { references: [] } });
      await vi.waitFor(() => expect(notes()).toBe(1));
    }
    bridge.notification([{ type: "clientState", state: "reconnecting", resourcesInvalidated: true }]);
    // A frame for a note still held to show after the tree's.
    await vi.waitFor(() => expect(services.store.get().connectionState).toBe("reconnecting"));
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    expect(notes()).toBe(kept);
    services.dispose();
  });

  it("moves the keyboard to the tree of a connection that came up only once the frame it brought is drawn", async () => {
    const frames: (() => void)[] = [];
    vi.stubGlobal("requestAnimationFrame", (callback: () => void) => frames.push(callback));
    try {
      const focused: unknown[] = [];
      const { services, bridge } = setup([], focused);
      await services.loadConnection();
      bridge.notification([{ type: "clientState", state: "connected" }]);
      await vi.waitFor(() => expect(paneOperations(bridge.operationBatches)).toHaveLength(1));
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(focused).toEqual([]);
      for (const frame of frames.splice(0)) frame();
      await vi.waitFor(() => expect(focused).toEqual(["tree"]));
      // The graph's module is asked for once the first frames have been drawn.
      let ready = false;
      void services.ready.then(() => (ready = true));
      await vi.waitFor(() => {
        for (const frame of frames.splice(0)) frame();
        expect(ready).toBe(true);
      });
      services.dispose();
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("makes the graph's workspace only once the first two frames have been drawn", async () => {
    const frames: (() => void)[] = [];
    vi.stubGlobal("requestAnimationFrame", (callback: () => void) => frames.push(callback));
    try {
      const { services } = setup();
      const graph = () => (services as unknown as { graph?: unknown }).graph;
      await services.loadConnection();
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(graph()).toBeUndefined();
      for (const frame of frames.splice(0)) frame();
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(graph()).toBeUndefined();
      await vi.waitFor(() => {
        for (const frame of frames.splice(0)) frame();
        expect(graph()).toBeDefined();
      });
      await services.ready;
      services.dispose();
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("closes the dialog at once when the user closes it while the tree's first Browse is out", async () => {
    const closed: unknown[] = [];
    const { services, bridge } = setup(closed);
    const { flow } = await services.loadConnection();
    bridge.notification([{ type: "clientState", state: "connected" }]);
    await vi.waitFor(() => expect(paneOperations(bridge.operationBatches)).toHaveLength(1));
    await flow.closeDialog();
    expect(closed).toEqual(["closed"]);
    await services.ready;
    services.dispose();
  });
});

describe("WorkbenchServices after a server came back with its namespaces moved", () => {
  const ua = "http://opcfoundation.org/UA/";
  // A server with Objects/Plant/Temperature in the plant's namespace, wherever `namespaces` puts
  // it; every operation is answered at once, the others' reads with a refusal.
  function plantServer(namespaces: string[]) {
    const bridge = fakeBridge(0);
    const server = { namespaces };
    const send = bridge.sendOperations.bind(bridge);
    bridge.sendOperations = (operations) => {
      send(operations);
      for (const operation of operations as readonly (BridgeOperation & { handle: number })[]) {
        queueMicrotask(() => bridge.result({ handle: operation.handle, operation: operation.operation, ...answer(operation) }));
      }
    };
    const answer = (operation: BridgeOperation): { serviceResult: number; result?: unknown } => {
      const plant = server.namespaces.indexOf("urn:plant");
      const node = (name: string, nodeClass: number) => ({ nodeId: `ns=${plant};s=${name}`, browseName: `${plant}:${name}`, displayName: name, nodeClass, referenceTypeId: "i=35", isForward: true });
      if (operation.operation === "ReadTypedValue" && operation.nodeId === "i=2255") {
        return { serviceResult: 0, result: { valueJson: JSON.stringify({ UaType: 12, Value: server.namespaces }) } };
      }
      if (operation.operation === "ResolveBrowsePath") {
        const targets: Record<string, string> = { "i=85": "i=85", [`${plant}:Plant`]: `ns=${plant};s=Plant`, [`${plant}:Plant/${plant}:Temperature`]: `ns=${plant};s=Temperature`, [`ns=${plant};s=Temperature`]: `ns=${plant};s=Temperature` };
        const target = targets[String(operation.path)];
        return target ? { serviceResult: 0, result: { targets: [{ nodeId: target }] } } : { serviceResult: 0x806f0000 };
      }
      const browsed = operation.nodeToBrowse as { nodeId: string; browseDirection: number } | undefined;
      if (operation.operation !== "Browse" || !browsed) return { serviceResult: 0x80340000 };
      const forward: Record<string, object[]> = { "i=85": [node("Plant", 1)], [`ns=${plant};s=Plant`]: [node("Temperature", 2)] };
      const inverse: Record<string, object[]> = { [`ns=${plant};s=Temperature`]: [node("Plant", 1)], [`ns=${plant};s=Plant`]: [{ nodeId: "i=85", browseName: "Objects", nodeClass: 1, referenceTypeId: "i=35" }] };
      const references = (browsed.browseDirection === 0 ? forward : browsed.browseDirection === 1 ? inverse : {})[browsed.nodeId];
      return { serviceResult: 0, result: { references: references ?? [] } };
    };
    const client = new BridgeClient(bridge);
    const store = createWorkbenchStore(280);
    const settings: SettingsAccess = {
      current: () => ({ ...defaultApplicationSettings(), layout: { treeWidth: 280 } }),
      subscribe: () => () => {},
      save: async () => undefined,
    };
    const ui: WorkbenchUi = { openDialog: () => {}, closeDialog: () => {}, askPassword: async () => undefined, closeNodeDialogs: () => {}, focusTree: () => {} };
    return { services: new WorkbenchServices(client, store, settings, ui), store, bridge, server };
  }

  // The plant's namespace and the line's trade places, so that a path moved twice names the
  // plant's nodes under the line's index.
  it("moves Back and Forward's entries once, before the tree writes its moved location into them", async () => {
    const { services, store, bridge, server } = plantServer([ua, "urn:own", "urn:plant", "urn:line"]);
    const { flow } = await services.loadConnection();
    const toldBefore = operationFeedbackEntries().length;
    const at = (path: string) => `${store.get().endpointUrl}#${path}`;
    bridge.notification([{ type: "clientState", state: "connected" }]);
    await vi.waitFor(() => expect(store.get().locationHistory.entries).toEqual([at("")]));
    await services.navigator.navigateBrowsePath("2:Plant", "push");
    await services.navigator.navigateBrowsePath("2:Plant/2:Temperature", "push");
    expect(store.get().locationHistory).toEqual({ entries: [at(""), at("2:Plant"), at("2:Plant/2:Temperature")], index: 2 });
    const moved = (target: (typeof server)["namespaces"]) => {
      server.namespaces = target;
      bridge.notification([{ type: "clientState", state: "reconnecting", resourcesInvalidated: true }]);
      bridge.notification([{ type: "clientState", state: "connected" }]);
    };

    let performance: { nodeId: string; browseName: string }[] = [{ nodeId: "ns=2;s=Temperature", browseName: "2:Temperature" }];
    const stop = services.onNamespacesMoved((move) => void (performance = moveNodeList(performance, move)));
    moved([ua, "urn:own", "urn:line", "urn:plant"]);
    await vi.waitFor(() => expect(store.get().selectedNodeId).toBe("ns=3;s=Temperature"));
    expect(store.get().locationHistory).toEqual({ entries: [at(""), at("3:Plant"), at("3:Plant/3:Temperature")], index: 2 });
    expect(store.get().locationUri).toBe(at("3:Plant/3:Temperature"));
    expect(performance).toEqual([{ nodeId: "ns=3;s=Temperature", browseName: "3:Temperature" }]);

    await flow!.move(-1);
    expect(store.get().selectedNodeId).toBe("ns=3;s=Plant");
    expect(operationFeedbackEntries().slice(toldBefore).filter((entry) => entry.tone === "error")).toEqual([]);

    // With the plant's namespace gone its entries go, and so does what listens for the move.
    stop();
    moved([ua, "urn:own", "urn:line"]);
    await vi.waitFor(() => expect(store.get().locationHistory).toEqual({ entries: [at("")], index: 0 }));
    expect(performance).toHaveLength(1);
    await services.ready;
    services.dispose();
  });
});

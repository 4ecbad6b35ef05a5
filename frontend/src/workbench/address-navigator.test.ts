import { describe, expect, it } from "vitest";
import type { BridgeOperation, OperationResult } from "../bridge/messages";
import { AddressSpaceNavigator, resolveBrowsePath, type OperationClient } from "./address-navigator";
import { createStore } from "./store";
import { findTreeNode, initialWorkbenchState, type WorkbenchState } from "./workbench-state";
import { recordLocation } from "../shared/location";
import { namespaceMove } from "../shared/namespace-move";

const answering = (answer: Partial<OperationResult> | undefined): OperationClient => ({
  sendOperations: async () => (answer ? [{ handle: 1, serviceResult: 0, ...answer }] : []),
});

describe("resolveBrowsePath", () => {
  it.each([
    ["no answer", undefined, "BrowsePath resolution failed with status missing"],
    ["no result", { serviceResult: 0 }, "BrowsePath resolution failed with status missing"],
    ["a bad status", { serviceResult: 0x80340000, result: {} }, "BrowsePath resolution failed with status BadNodeIdUnknown (0x80340000)"],
    ["no targets", { result: { targets: [] } }, "BrowsePath did not resolve to a target"],
    ["two targets", { result: { targets: [{ nodeId: "i=1" }, { nodeId: "i=2" }] } }, "BrowsePath resolves to multiple targets"],
    ["a remote flag", { result: { targets: [{ nodeId: "i=1", isRemote: true }] } }, "BrowsePath resolved to a remote target"],
    ["a server index", { result: { targets: [{ nodeId: "srv=1;i=1" }] } }, "BrowsePath resolved to a remote target"],
    ["a namespace URI after a semicolon", { result: { targets: [{ nodeId: "x;nsu=urn:a;i=1" }] } }, "BrowsePath resolved to a remote target"],
    ["no NodeId", { result: { targets: [{}] } }, "BrowsePath resolved to a remote target"],
  ])("fails on %s", async (_name, answer, message) => {
    await expect(resolveBrowsePath(answering(answer), "Server")).rejects.toThrow(message);
  });

  it("gives the normalised NodeId of the one local target", async () => {
    await expect(resolveBrowsePath(answering({ result: { targets: [{ nodeId: "ns=0;i=2256", isRemote: false }] } }), "Server/ServerStatus")).resolves.toBe("i=2256");
  });
});

// A server with Objects → Server → ServerStatus whose answers wait until released; every browse
// path resolves to `target`.
function fixture(target = "i=2256") {
  const store = createStore<WorkbenchState>({ ...initialWorkbenchState(280), connectionState: "connected", endpointUrl: "opc.tcp://a" });
  const held: (() => void)[] = [];
  const reports: string[] = [];
  const children: Record<string, object[]> = {
    "i=85": [{ nodeId: "ns=0;i=2253", browseName: "Server", displayName: "Server", nodeClass: 1, referenceTypeId: "i=35" }],
    "i=2253": [{ nodeId: "i=2256", browseName: "ServerStatus", displayName: "ServerStatus", nodeClass: 2, referenceTypeId: "i=47" }],
  };
  const parents: Record<string, object[]> = {
    "i=2256": [{ nodeId: "i=2253", browseName: "Server", displayName: "Server", nodeClass: 1 }],
    "i=2253": [{ nodeId: "i=85", browseName: "Objects", displayName: "Objects", nodeClass: 1 }],
  };
  const client: OperationClient = {
    async sendOperations(operations: readonly BridgeOperation[]) {
      const operation = operations[0];
      if (operation.operation === "ResolveBrowsePath") {
        return [{ handle: 1, serviceResult: 0, result: { targets: [{ nodeId: target }] } }];
      }
      const { nodeId, browseDirection } = operation.nodeToBrowse as { nodeId: string; browseDirection: number };
      await new Promise<void>((release) => held.push(release));
      const references = (browseDirection === 0 ? children : parents)[nodeId] ?? [];
      return [{ handle: 1, serviceResult: 0, result: { references } }];
    },
  };
  const navigator = new AddressSpaceNavigator({
    client,
    read: store.get,
    showLocation: (location, mode) =>
      store.set((state) => ({ locationUri: location, locationHistory: recordLocation(state.locationHistory, location, mode) })),
    write: store.set,
    report: (action, error) => void reports.push(action + ": " + (error as Error).message),
  });
  const releaseAll = async () => {
    for (let round = 0; round < 10; round += 1) {
      while (held.length > 0) held.shift()!();
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
  };
  return { store, navigator, releaseAll, reports, client, held };
}

describe("AddressSpaceNavigator", () => {
  it("navigates a browse path by revealing its target and records the location", async () => {
    const { store, navigator, releaseAll } = fixture();
    const done = navigator.navigateBrowsePath("Server/ServerStatus", "push");
    await releaseAll();
    await done;
    const state = store.get();
    expect(state.selectedNodeId).toBe("i=2256");
    expect(state.locationUri).toBe("opc.tcp://a#Server/ServerStatus");
    expect(state.locationHistory.entries).toEqual(["opc.tcp://localhost:4840#", "opc.tcp://a#Server/ServerStatus"]);
    expect(findTreeNode(state.addressSpaceRoot, "i=2253")?.expanded).toBe(true);
  });

  it("keeps the tree and its selection through a lost connection and browses its open branches again in place", async () => {
    const { store, navigator, releaseAll, client } = fixture("i=85");
    const opening = navigator.toggle(findTreeNode(store.get().addressSpaceRoot, "i=85")!);
    await releaseAll();
    await opening;
    const server = navigator.toggle(findTreeNode(store.get().addressSpaceRoot, "i=2253")!);
    await releaseAll();
    await server;
    navigator.select("i=2256");
    const location = store.get().locationUri;

    // Every selection and every tree the store holds from here on, and what is browsed.
    const selections = [store.get().selectedNodeId];
    const unsubscribe = store.subscribe(() => {
      const state = store.get();
      if (selections.at(-1) !== state.selectedNodeId) selections.push(state.selectedNodeId);
      if (!findTreeNode(state.addressSpaceRoot, "i=2256")) selections.push("tree without ServerStatus");
    });
    const browsed: string[] = [];
    const original = client.sendOperations.bind(client);
    client.sendOperations = (operations) => {
      browsed.push(operations[0].operation + " " + ((operations[0].nodeToBrowse as { nodeId?: string } | undefined)?.nodeId ?? ""));
      return original(operations);
    };
    navigator.reset(false, true);
    const back = navigator.initializeConnectedLocation("i=2256", "replace");
    await releaseAll();
    await back;
    unsubscribe();
    expect(selections).toEqual(["i=2256"]);
    expect(browsed).toEqual(["Browse i=85", "Browse i=2253"]);
    expect(store.get().locationUri).toBe(location);
    expect(findTreeNode(store.get().addressSpaceRoot, "i=2253")?.expanded).toBe(true);

    // A plain reset forgets them.
    navigator.reset(false);
    const fresh = navigator.initializeConnectedLocation("", "replace");
    await releaseAll();
    await fresh;
    expect(findTreeNode(store.get().addressSpaceRoot, "i=2253")?.expanded).toBeFalsy();
  });

  it("looks for the selected node again when its branch is gone after a reconnection, else selects Objects", async () => {
    const { store, navigator, releaseAll, client, reports } = fixture("i=85");
    const opening = navigator.toggle(findTreeNode(store.get().addressSpaceRoot, "i=85")!);
    await releaseAll();
    await opening;
    navigator.select("ns=2;s=Gone");
    const original = client.sendOperations.bind(client);
    client.sendOperations = async (operations) => {
      if (operations[0].operation === "ResolveBrowsePath") return [{ handle: 1, serviceResult: 0x80340000, result: {} }];
      return original(operations);
    };
    navigator.reset(false, true);
    const back = navigator.initializeConnectedLocation("ns=2;s=Gone", "replace");
    await releaseAll();
    await back;
    expect(store.get().selectedNodeId).toBe("i=85");
    expect(reports).toEqual(["Open connected location: BrowsePath resolution failed with status BadNodeIdUnknown (0x80340000)"]);
  });

  it.each([
    ["never opened", false],
    ["whose browse failed as the connection was lost", true],
  ])("keeps a branch %s that the user opens while a reconnection browses the kept tree again", async (_name, failedBefore) => {
    const { store, navigator, releaseAll, held, client } = fixture("i=85");
    const opening = navigator.toggle(findTreeNode(store.get().addressSpaceRoot, "i=85")!);
    await releaseAll();
    await opening;
    if (failedBefore) {
      const original = client.sendOperations.bind(client);
      client.sendOperations = async () => [{ handle: 1, serviceResult: 0x80ae0000 }];
      await navigator.toggle(findTreeNode(store.get().addressSpaceRoot, "i=2253")!);
      client.sendOperations = original;
      expect(findTreeNode(store.get().addressSpaceRoot, "i=2253")?.error).toMatch(/BadConnectionClosed/);
    }
    navigator.reset(false, true);
    const back = navigator.initializeConnectedLocation("", "replace");
    // Server is opened while Objects is browsed again, and its children come first.
    const server = navigator.toggle(findTreeNode(store.get().addressSpaceRoot, "i=2253")!);
    expect(held).toHaveLength(2);
    held.pop()!();
    await server;
    await releaseAll();
    await back;
    const node = findTreeNode(store.get().addressSpaceRoot, "i=2253");
    expect({ expanded: node?.expanded, loaded: node?.loaded, children: node?.children?.map((child) => child.nodeId) })
      .toEqual({ expanded: true, loaded: true, children: ["i=2256"] });
  });

  // The details pane browses the selected node as soon as the selection is written: a folder's
  // own browse must be on its way first, so its answer reaches the tree first.
  it("sends a folder's browse before it writes the selection, and selects it on closing too", async () => {
    const { store, navigator, releaseAll, client } = fixture();
    store.set({ selectedNodeId: "i=84" });
    const events: string[] = [];
    const unsubscribe = store.subscribe(() => {
      if (store.get().selectedNodeId === "i=85" && !events.includes("selected")) events.push("selected");
    });
    const objects = findTreeNode(store.get().addressSpaceRoot, "i=85")!;
    const original = client.sendOperations.bind(client);
    client.sendOperations = (operations) => {
      events.push("browse");
      return original(operations);
    };
    const opening = navigator.toggle(objects);
    expect(events).toEqual(["browse", "selected"]);
    await releaseAll();
    await opening;
    store.set({ selectedNodeId: "i=2253" });
    await navigator.toggle(findTreeNode(store.get().addressSpaceRoot, "i=85")!);
    expect(store.get().selectedNodeId).toBe("i=85");
    expect(findTreeNode(store.get().addressSpaceRoot, "i=85")?.expanded).toBe(false);
    unsubscribe();
  });

  it("says a browse that got no answer is missing, not Good", async () => {
    const store = createStore<WorkbenchState>({ ...initialWorkbenchState(280), connectionState: "connected", endpointUrl: "opc.tcp://a" });
    const client: OperationClient = {
      sendOperations: async (operations) =>
        operations[0].operation === "ResolveBrowsePath" ? [{ handle: 1, serviceResult: 0, result: { targets: [{ nodeId: "i=2256" }] } }] : [],
    };
    const navigator = new AddressSpaceNavigator({ client, read: store.get, write: store.set, showLocation: () => undefined, report: () => undefined });
    await expect(navigator.navigateBrowsePath("Server/ServerStatus", "push")).rejects.toThrow(/^Browse failed with status missing$/);
  });

  it("drops a browse answer that returns after the tree was reset", async () => {
    const { store, navigator, releaseAll, reports } = fixture();
    const objects = findTreeNode(store.get().addressSpaceRoot, "i=85")!;
    const toggling = navigator.toggle(objects);
    store.set({ connectionState: "disconnected" });
    navigator.reset();
    await releaseAll();
    await toggling;
    expect(findTreeNode(store.get().addressSpaceRoot, "i=85")?.children).toEqual([]);
    expect(findTreeNode(store.get().addressSpaceRoot, "i=2253")).toBeUndefined();
    expect(reports).toEqual([]);
  });
});

describe("AddressSpaceNavigator children", () => {
  it("builds sorted children through the tree model, folders known from the first draw, and marks the load", async () => {
    const store = createStore<WorkbenchState>({ ...initialWorkbenchState(280), connectionState: "connected" });
    let release: () => void = () => undefined;
    const client: OperationClient = {
      async sendOperations() {
        await new Promise<void>((resolve) => (release = resolve));
        const references = [
          { nodeId: "ns=2;s=Item10", browseName: "2:Item10", displayName: "Item 10", nodeClass: 1, typeDefinitionId: "ns=0;i=61", referenceTypeId: "ns=0;i=35" },
          { nodeId: "ns=2;s=Item2", browseName: "2:Item2", displayName: "Item 2", nodeClass: 1, typeDefinitionId: "ns=0;i=58", referenceTypeId: "ns=0;i=35" },
          { nodeId: "ns=2;s=Item2", browseName: "2:Item2", displayName: "Item 2", nodeClass: 1, referenceTypeId: "ns=0;i=47" },
        ];
        return [{ handle: 1, serviceResult: 0, result: { references } }];
      },
    };
    const navigator = new AddressSpaceNavigator({ client, read: store.get, write: store.set, showLocation: () => undefined, report: () => undefined });
    const objects = findTreeNode(store.get().addressSpaceRoot, "i=85")!;
    const toggling = navigator.toggle(objects);
    expect(findTreeNode(store.get().addressSpaceRoot, "i=85")?.loading).toBe(true);
    await new Promise((resolve) => setTimeout(resolve, 0));
    release();
    await toggling;
    const loaded = findTreeNode(store.get().addressSpaceRoot, "i=85")!;
    expect(loaded.loading).toBe(false);
    expect(loaded.children?.map((child) => [child.displayName, child.typeDefinitionId])).toEqual([
      ["Item 2", "i=58"],
      ["Item 10", "i=61"],
    ]);
  });
});

// A folder of thousands is built and drawn in frames after its answer; all of it arrives, in order.
describe("AddressSpaceNavigator with a large folder", () => {
  const folder = Array.from({ length: 3000 }, (_, index) => {
    const name = "Child" + String(2999 - index).padStart(5, "0");
    return { nodeId: "ns=1;s=" + name, browseName: "1:" + name, displayName: name, nodeClass: 2, referenceTypeId: "i=35" };
  });
  function large() {
    const store = createStore<WorkbenchState>({ ...initialWorkbenchState(280), connectionState: "connected" });
    const client: OperationClient = { sendOperations: async () => [{ handle: 1, serviceResult: 0, result: { references: folder } }] };
    const navigator = new AddressSpaceNavigator({ client, read: store.get, write: store.set, showLocation: () => undefined, report: () => undefined });
    return { store, navigator, objects: findTreeNode(store.get().addressSpaceRoot, "i=85")! };
  }

  it("shows all its children sorted", async () => {
    const { store, navigator, objects } = large();
    await navigator.toggle(objects);
    const children = findTreeNode(store.get().addressSpaceRoot, "i=85")!.children!;
    expect(children).toHaveLength(3000);
    expect([children[0].displayName, children[2999].displayName]).toEqual(["Child00000", "Child02999"]);
  });
});

// A server whose Objects folder holds Pump, Tank and Valve, Pump with one child; the test changes
// the lists the way Add Node and Delete Node do on the server.
describe("AddressSpaceNavigator after node management", () => {
  const ref = (name: string) => ({ nodeId: "ns=2;s=" + name, browseName: "2:" + name, displayName: name, nodeClass: 1, referenceTypeId: "i=35" });
  function server() {
    const store = createStore<WorkbenchState>({ ...initialWorkbenchState(280), connectionState: "connected", endpointUrl: "opc.tcp://a" });
    const children: Record<string, object[]> = {
      "i=85": [ref("Pump"), ref("Tank"), ref("Valve")],
      "ns=2;s=Pump": [ref("Motor")],
    };
    const client: OperationClient = {
      async sendOperations(operations: readonly BridgeOperation[]) {
        const { nodeId } = operations[0].nodeToBrowse as { nodeId: string };
        return [{ handle: 1, serviceResult: 0, result: { references: children[nodeId] ?? [] } }];
      },
    };
    const navigator = new AddressSpaceNavigator({ client, read: store.get, write: store.set, showLocation: () => undefined, report: () => undefined });
    const open = async (nodeId: string) => navigator.toggle(findTreeNode(store.get().addressSpaceRoot, nodeId)!);
    return { store, navigator, children, open };
  }

  it("keeps the parent open and selects the new node after Add Node", async () => {
    const { store, navigator, children, open } = server();
    await open("i=85");
    await open("ns=2;s=Pump");
    children["i=85"] = [ref("Pump"), ref("Tank"), ref("Valve"), ref("Filter")];
    await navigator.nodeAdded("i=85", "ns=2;s=Filter");
    const root = store.get().addressSpaceRoot;
    expect(findTreeNode(root, "i=85")?.children?.map((child) => child.displayName)).toEqual(["Filter", "Pump", "Tank", "Valve"]);
    expect(findTreeNode(root, "ns=2;s=Pump")?.expanded).toBe(true);
    expect(findTreeNode(root, "ns=2;s=Motor")).toBeDefined();
    expect(store.get().selectedNodeId).toBe("ns=2;s=Filter");
  });

  it.each([
    ["the next sibling", "Tank", ["Pump", "Valve"], "ns=2;s=Valve"],
    ["the previous one when it was the last", "Valve", ["Pump", "Tank"], "ns=2;s=Tank"],
    ["the parent when none is left", "Pump", [], "i=85"],
  ])("selects %s after Delete Node, the branch still open", async (_name, deleted, left, selected) => {
    const { store, navigator, children, open } = server();
    await open("i=85");
    await open("ns=2;s=Pump");
    navigator.select("ns=2;s=" + deleted);
    children["i=85"] = left.map(ref);
    await navigator.nodeDeleted("ns=2;s=" + deleted);
    const root = store.get().addressSpaceRoot;
    expect(findTreeNode(root, "i=85")?.expanded).toBe(true);
    expect(findTreeNode(root, "i=85")?.children?.map((child) => child.displayName)).toEqual(left);
    expect(store.get().selectedNodeId).toBe(selected);
    if (left.includes("Pump")) expect(findTreeNode(root, "ns=2;s=Pump")?.expanded).toBe(true);
  });
});

describe("AddressSpaceNavigator between connections", () => {
  it("browses nothing while a connect is under way, and keeps quiet about a browse of a connection that ended", async () => {
    const store = createStore<WorkbenchState>({ ...initialWorkbenchState(280), connectionState: "connected", connectionBusy: true });
    const sent: string[] = [];
    const reports: string[] = [];
    let fail: (() => void) | undefined;
    const client: OperationClient = {
      async sendOperations(operations) {
        sent.push(operations[0].operation);
        await new Promise<void>((resolve) => (fail = resolve));
        return [{ handle: 1, serviceResult: 0x808a0000, result: {} }];
      },
    };
    const navigator = new AddressSpaceNavigator({ client, read: store.get, write: store.set, showLocation: () => undefined, report: (action, error) => void reports.push(action + ": " + (error as Error).message) });
    await navigator.initializeConnectedLocation("", "replace");
    expect(sent).toEqual([]);

    store.set({ connectionBusy: false });
    const opening = navigator.initializeConnectedLocation("", "replace");
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(sent).toEqual(["Browse"]);
    // The server went away meanwhile: the answer is BadNotConnected, and the tree was reset.
    store.set({ connectionState: "disconnected" });
    navigator.reset(false);
    fail?.();
    await opening;
    expect(reports).toEqual([]);
  });
});

describe("AddressSpaceNavigator after a server came back with its namespaces moved", () => {
  const ua = "http://opcfoundation.org/UA/";
  // The plant's Objects/Plant/Temperature in namespace `index`, and every request sent.
  function plantServer() {
    let index = 2;
    const sent: string[] = [];
    const reports: string[] = [];
    const store = createStore<WorkbenchState>({ ...initialWorkbenchState(280), connectionState: "connected", endpointUrl: "opc.tcp://a" });
    const node = (name: string, nodeClass: number) => ({ nodeId: `ns=${index};s=${name}`, browseName: `${index}:${name}`, browsePathElement: `${index}:${name}`, displayName: name, nodeClass, referenceTypeId: "i=35" });
    const client: OperationClient = {
      async sendOperations(operations) {
        const operation = operations[0];
        if (operation.operation === "ResolveBrowsePath") {
          sent.push("Resolve " + String(operation.path));
          const found = operation.path === `${index}:Plant/${index}:Temperature`;
          return [{ handle: 1, serviceResult: found ? 0 : 0x806f0000, result: found ? { targets: [{ nodeId: `ns=${index};s=Temperature` }] } : {} }];
        }
        const { nodeId, browseDirection } = operation.nodeToBrowse as { nodeId: string; browseDirection: number };
        sent.push("Browse " + nodeId);
        const forward: Record<string, object[]> = { "i=85": [node("Plant", 1)], [`ns=${index};s=Plant`]: [node("Temperature", 2)] };
        const inverse: Record<string, object[]> = { [`ns=${index};s=Temperature`]: [node("Plant", 1)], [`ns=${index};s=Plant`]: [{ nodeId: "i=85", browseName: "Objects", nodeClass: 1 }] };
        const references = (browseDirection === 0 ? forward : inverse)[nodeId];
        if (!references && nodeId !== "i=85") return [{ handle: 1, serviceResult: 0x80340000, result: {} }];
        return [{ handle: 1, serviceResult: 0, result: { references: references ?? [] } }];
      },
    };
    const navigator = new AddressSpaceNavigator({
      client,
      read: store.get,
      write: store.set,
      showLocation: (location) => store.set({ locationUri: location }),
      report: (action, error) => void reports.push(action + ": " + (error as Error).message),
    });
    return { store, navigator, sent, reports, moveTo: (next: number) => (index = next) };
  }

  it.each([
    ["the plant's namespace moved", [ua, "urn:own", "urn:other", "urn:plant"], "ns=3;s=Temperature", ["Resolve 3:Plant/3:Temperature"]],
    ["the plant's namespace gone", [ua, "urn:own", "urn:other"], "i=85", []],
  ])("browses the kept tree anew and follows the location's namespace, with %s", async (_case, namespaces, selected, resolved) => {
    const { store, navigator, sent, reports, moveTo } = plantServer();
    await navigator.initializeConnectedLocation("2:Plant/2:Temperature", "replace");
    expect(store.get().selectedNodeId).toBe("ns=2;s=Temperature");
    expect(store.get().locationUri).toBe("opc.tcp://a#2:Plant/2:Temperature");

    moveTo(3);
    sent.length = 0;
    navigator.reset(false, true);
    const move = namespaceMove([ua, "urn:own", "urn:plant"], namespaces);
    await navigator.initializeConnectedLocation("2:Plant/2:Temperature", "replace", Promise.resolve(move));
    expect(reports).toEqual([]);
    expect(store.get().selectedNodeId).toBe(selected);
    // Nothing of the old namespace's ids is asked for: they name other nodes, or none, now.
    expect(sent.filter((request) => /ns=2|2:/.test(request))).toEqual([]);
    expect(sent.filter((request) => request.startsWith("Resolve"))).toEqual(resolved);
  });
});

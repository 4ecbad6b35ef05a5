import { describe, expect, it } from "vitest";
import type { BridgeOperation, OperationResult } from "../bridge/messages";
import { createRootTree, findTreeNode, makeTreeNode, normalizeReference, visibleTreeRows, type TreeNode } from "./address-space-tree";
import {
  browseForward,
  browseInverse,
  expandNode,
  isLocalReference,
  locateNode,
  nodeSelectionPresets,
  validateNodeSelection,
  type OperationSender,
} from "./node-selection";

const reply = (answer: Partial<OperationResult> | undefined): OperationSender => ({
  sendOperations: async () => (answer ? [{ handle: 1, serviceResult: 0, ...answer }] : []),
});

describe("browseReferences", () => {
  it.each([
    ["no answer", reply(undefined), "Browse i=85 failed with status missing"],
    ["a bad status", reply({ serviceResult: 0x80340000, result: {} }), "Browse i=85 failed with status BadNodeIdUnknown (0x80340000)"],
    [
      "the client's time-out",
      { sendOperations: () => Promise.reject(new Error("Operation Browse (7) timed out")) },
      "Browse i=85 timed out",
    ],
  ])("fails on %s with the node in display form", async (_name, bridge, message) => {
    await expect(browseForward(bridge, "ns=0;i=85")).rejects.toThrow(message);
  });

  it("sends the tree's Browse and normalises what comes back", async () => {
    const sent: BridgeOperation[][] = [];
    const bridge: OperationSender = {
      async sendOperations(operations, timeout) {
        sent.push([...operations]);
        expect(timeout).toBe(10000);
        return [{ handle: 1, serviceResult: 0, result: { references: [{ nodeId: "ns=0;i=2253", typeDefinitionId: "ns=0;i=2004" }] } }];
      },
    };
    const references = await browseInverse(bridge, "i=2256", undefined, "i=45");
    expect(sent[0][0].nodeToBrowse).toEqual({
      nodeId: "i=2256",
      browseDirection: 1,
      referenceTypeId: "i=45",
      includeSubtypes: true,
      nodeClassMask: 0,
      resultMask: 63,
    });
    expect(references[0]).toMatchObject({ nodeId: "i=2253", typeDefinitionId: "i=2004" });
  });
});

describe("expandNode", () => {
  it("loads once, keeps what was opened below on a reload and records a failure on the node", async () => {
    const node = makeTreeNode(normalizeReference({ nodeId: "i=85", browseName: "0:Objects", nodeClass: 1 }));
    let calls = 0;
    const load = async () => {
      calls += 1;
      return [normalizeReference({ nodeId: "i=2253", browseName: "0:Server", displayName: "Server", nodeClass: 1 })];
    };
    await expandNode(node, load);
    node.children[0].expanded = true;
    await expandNode(node, load);
    expect(calls).toBe(1);
    await expandNode(node, load, true);
    expect(calls).toBe(2);
    expect(node.children[0].expanded).toBe(true);

    const broken = makeTreeNode(normalizeReference({ nodeId: "i=86", nodeClass: 1 }));
    await expect(expandNode(broken, () => Promise.reject(new Error("Browse i=86 timed out")))).rejects.toThrow();
    expect(broken).toMatchObject({ expanded: true, loaded: false, loading: false, error: "Browse i=86 timed out" });
  });
});

describe("isLocalReference", () => {
  it.each([
    [{ nodeId: "ns=2;s=Pump" }, true],
    [{ nodeId: "" }, false],
    [{ nodeId: "i=1", isRemote: true }, false],
    [{ nodeId: "svr=1;i=1" }, false],
    [{ nodeId: "svu=urn:x;i=1" }, false],
    [{ nodeId: "nsu=urn:a;i=1" }, false],
    [{ nodeId: "svr=0;nsu=urn:a;i=1" }, false],
  ])("%j is local: %s", (reference, local) => {
    expect(isLocalReference(reference)).toBe(local);
  });
});

// Objects → Plant → Line → Pump, with only the fixed top of the tree known.
const parents: Record<string, object[]> = {
  "ns=1;s=Pump": [{ nodeId: "ns=1;s=Line", nodeClass: 1 }],
  "ns=1;s=Line": [{ nodeId: "svr=2;i=1", nodeClass: 1 }, { nodeId: "ns=1;s=Plant", nodeClass: 1 }],
  "ns=1;s=Plant": [{ nodeId: "ns=0;i=85", nodeClass: 1 }],
};
const children: Record<string, object[]> = {
  "i=85": [{ nodeId: "ns=1;s=Plant", browseName: "1:Plant", nodeClass: 1 }],
  "ns=1;s=Plant": [{ nodeId: "ns=1;s=Line", browseName: "1:Line", nodeClass: 1 }],
  "ns=1;s=Line": [
    { nodeId: "ns=1;s=Motor", browseName: "1:Motor", nodeClass: 1 },
    { nodeId: "ns=1;s=Pump", browseName: "1:Pump", nodeClass: 1 },
  ],
};

const loadedTree = (): TreeNode => createRootTree();

describe("locateNode", () => {
  const forward = async (node: TreeNode) => (children[node.nodeId] ?? []).map(normalizeReference);
  const inverse = async (nodeId: string) => (parents[nodeId] ?? []).map(normalizeReference);

  it("walks up to a loaded node, then opens the path down to the target", async () => {
    const root = loadedTree();
    const found = await locateNode(root, "ns=1;s=Pump", forward, inverse);
    expect(found?.nodeId).toBe("ns=1;s=Pump");
    expect(visibleTreeRows(root).map((row) => row.node.nodeId)).toEqual([
      "i=84",
      "i=85",
      "ns=1;s=Plant",
      "ns=1;s=Line",
      "ns=1;s=Motor",
      "ns=1;s=Pump",
      "i=86",
      "i=87",
    ]);
  });

  it("opens the ancestors of a node already loaded without browsing", async () => {
    const root = loadedTree();
    await locateNode(root, "ns=1;s=Line", forward, inverse);
    findTreeNode(root, "i=85")!.expanded = false;
    const noBrowse = () => Promise.reject(new Error("browsed"));
    expect((await locateNode(root, "ns=1;s=Line", noBrowse, noBrowse))?.nodeId).toBe("ns=1;s=Line");
    expect(findTreeNode(root, "i=85")?.expanded).toBe(true);
  });

  it.each([
    ["the visited limit is passed", { maximumVisited: 2 }],
    ["the depth limit is reached", { maximumDepth: 2 }],
    ["the caller moved on", { isCurrent: () => false }],
  ])("gives up when %s", async (_name, options) => {
    expect(await locateNode(loadedTree(), "ns=1;s=Pump", forward, inverse, options)).toBeUndefined();
  });
});

// A server that knows the class and the HasSubtype parents of a few type nodes.
function typeServer(classes: Record<string, number>, supertypes: Record<string, string[]>, clock?: { now: number; step: number }) {
  const calls: string[] = [];
  const bridge: OperationSender = {
    async sendOperations(operations) {
      const operation = operations[0];
      if (clock) clock.now += clock.step;
      if (operation.operation === "ReadTypedValue") {
        const nodeClass = classes[operation.nodeId as string];
        calls.push("class " + operation.nodeId);
        return nodeClass === undefined
          ? [{ handle: 1, serviceResult: 0x80340000, result: {} }]
          : [{ handle: 1, serviceResult: 0, result: { valueJson: JSON.stringify({ UaType: 6, Value: nodeClass }) } }];
      }
      const { nodeId } = operation.nodeToBrowse as { nodeId: string };
      calls.push("up " + nodeId);
      const references = (supertypes[nodeId] ?? []).map((id) => ({ nodeId: id, nodeClass: 8, isForward: false }));
      return [{ handle: 1, serviceResult: 0, result: { references } }];
    },
  };
  return { bridge, calls };
}

describe("validateNodeSelection", () => {
  const objectTypes = typeServer(
    { "i=2253": 1, "i=2004": 8, "i=58": 8, "ns=2;i=7": 8 },
    { "i=2004": ["i=58"], "ns=2;i=7": [] },
  );

  it.each([
    ["text that is no NodeId", "Pump", "Enter a valid NodeId"],
    ["an Object for a type definition", "i=2253", "Select a node of class ObjectType"],
    ["a subtype of BaseObjectType", "i=2004", undefined],
    ["the root itself", "ns=0;i=58", undefined],
    ["a type outside the hierarchy", "ns=2;i=7", "Select BaseObjectType or one of its descendants"],
    ["an unknown node", "i=99999", "NodeClass read failed: BadNodeIdUnknown (0x80340000)"],
  ])("answers %s", async (_name, text, message) => {
    expect(await validateNodeSelection(objectTypes.bridge, text, nodeSelectionPresets.BaseObjectType)).toBe(message);
  });

  it("joins the allowed class names with or", async () => {
    const server = typeServer({ "i=62": 16 }, {});
    expect(await validateNodeSelection(server.bridge, "i=62", nodeSelectionPresets.ObjectsAndViews)).toBe(
      "Select a node of class Object or View",
    );
  });

  it("refuses the excluded root and ids outside the allowed list without asking the server", async () => {
    const server = typeServer({}, {});
    expect(await validateNodeSelection(server.bridge, "i=15606", nodeSelectionPresets.Roles)).toBe("This node is not an allowed selection");
    expect(await validateNodeSelection(server.bridge, "i=7", { allowedNodeIds: ["ns=0;i=6"] })).toBe("This node is not an allowed selection");
    expect(server.calls).toEqual([]);
  });

  it("stops a hierarchy that is too large to walk", async () => {
    const wide: Record<string, string[]> = {};
    for (let index = 0; index < 200; index += 1) wide["ns=3;i=" + index] = ["ns=3;i=" + (index + 1)];
    const server = typeServer({}, wide);
    expect(await validateNodeSelection(server.bridge, "ns=3;i=0", { root: nodeSelectionPresets.BaseDataType.root })).toBe(
      "The hierarchy is too large to validate this selection",
    );
  });

  it("gives up when its time budget is spent and when aborted", async () => {
    const clock = { now: 0, step: 6000 };
    const chain: Record<string, string[]> = { "ns=3;i=0": ["ns=3;i=1"], "ns=3;i=1": ["ns=3;i=2"], "ns=3;i=2": ["ns=3;i=3"], "ns=3;i=3": ["ns=3;i=4"] };
    const slow = typeServer({}, chain, clock);
    const constraint = { root: nodeSelectionPresets.BaseDataType.root };
    expect(await validateNodeSelection(slow.bridge, "ns=3;i=0", constraint, undefined, () => clock.now)).toBe(
      "Node selection validation timed out; please try again",
    );
    const abort = new AbortController();
    abort.abort();
    expect(await validateNodeSelection(slow.bridge, "ns=3;i=0", constraint, abort.signal)).toBeUndefined();
  });
});

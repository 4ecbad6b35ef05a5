import { describe, expect, it, vi } from "vitest";
import type { BridgeOperation, OperationResult } from "../bridge/messages";
import { referenceLabel, referenceSections, type GraphBridge, type GraphReference, type NodeSummary } from "./graph-model";
import { browseReferences } from "./graph-repository";
import { GraphWorkspace } from "./graph-workspace";

interface RawReference {
  nodeId: string;
  referenceTypeId: string;
  isForward?: boolean;
  nodeClass?: number;
  browseName?: string;
  isRemote?: boolean;
}

interface FakeType {
  displayName?: string;
  symmetric?: string;
  inverseName?: string;
  supertype?: string;
}

// A server in a table: the references of each node and the attributes of custom reference types.
class FakeServer implements GraphBridge {
  browses: string[] = [];
  inFlight = 0;
  maxInFlight = 0;
  hold: Promise<void> | undefined;
  constructor(
    public nodes: Record<string, RawReference[]>,
    public types: Record<string, FakeType> = {},
  ) {}

  async sendOperations(operations: readonly BridgeOperation[]): Promise<OperationResult[]> {
    this.inFlight += 1;
    this.maxInFlight = Math.max(this.maxInFlight, this.inFlight);
    try {
      await Promise.resolve();
      if (this.hold) await this.hold;
      return operations.map((operation, handle) => this.answer(operation, handle));
    } finally {
      this.inFlight -= 1;
    }
  }

  private answer(operation: BridgeOperation, handle: number): OperationResult {
    if (operation.operation === "Browse") {
      const nodeId = (operation.nodeToBrowse as { nodeId: string }).nodeId;
      this.browses.push(nodeId);
      const type = this.types[nodeId];
      if (type) {
        const references = type.supertype
          ? [{ nodeId: type.supertype, referenceTypeId: "i=45", isForward: false, nodeClass: 32 }]
          : [];
        return { handle, serviceResult: 0, result: { references } };
      }
      const references = this.nodes[nodeId];
      if (!references) return { handle, serviceResult: 0x80340000 };
      return {
        handle,
        serviceResult: 0,
        result: {
          references: references.map((reference) => ({
            browseName: reference.nodeId,
            displayName: reference.nodeId,
            nodeClass: 1,
            ...reference,
            isForward: reference.isForward ?? true,
          })),
        },
      };
    }
    const { nodeId, attributeId } = operation.nodeToRead as { nodeId: string; attributeId: number };
    const type = this.types[nodeId] ?? {};
    const value = attributeId === 4 ? type.displayName : attributeId === 9 ? type.symmetric : type.inverseName;
    return { handle, serviceResult: 0, result: { valueText: value ?? "No value" } };
  }
}

function seed(nodeId: string, nodeClass = 1): NodeSummary {
  return {
    nodeId,
    browseName: nodeId,
    browsePathElement: nodeId,
    displayName: nodeId,
    nodeClass,
    referenceTypeId: "",
    typeDefinitionId: "",
    isForward: true,
    isRemote: false,
  };
}

async function settle(): Promise<void> {
  for (let turn = 0; turn < 20; turn += 1) await new Promise((resolve) => setTimeout(resolve, 0));
}

async function workspaceWith(server: FakeServer, root = "ns=1;s=Root"): Promise<GraphWorkspace> {
  const workspace = new GraphWorkspace(server);
  workspace.beginConnection();
  await workspace.ensureNode(seed(root));
  return workspace;
}

function node(workspace: GraphWorkspace, nodeId: string) {
  return workspace.getSnapshot().nodes.find((candidate) => candidate.nodeId === nodeId);
}

function references(workspace: GraphWorkspace, nodeId: string): readonly GraphReference[] {
  return node(workspace, nodeId)?.record?.references ?? [];
}

describe("browseReferences", () => {
  it.each([
    ["a failing status", async () => ({ handle: 1, serviceResult: 0x80340000 }), "References ns=1;s=X failed with status BadNodeIdUnknown (0x80340000)"],
    ["no result", async () => undefined, "References ns=1;s=X failed with status missing"],
    [
      "a time-out of the bridge",
      async () => {
        throw new Error("Operation Browse (7) timed out");
      },
      "References ns=1;s=X timed out",
    ],
  ])("reports %s with the node's id text", async (_name, answer, message) => {
    const bridge: GraphBridge = { sendOperations: async () => [(await answer()) as OperationResult] };
    await expect(browseReferences(bridge, "ns=1;s=X")).rejects.toThrow(message);
  });

  it("normalises namespace 0 ids and treats a missing list as empty", async () => {
    const bridge: GraphBridge = {
      sendOperations: async () => [
        { handle: 1, serviceResult: 0, result: { references: [{ nodeId: "ns=0;i=85", referenceTypeId: "ns=0;i=35", isForward: false }] } },
      ],
    };
    const [summary] = await browseReferences(bridge, "i=84");
    expect(summary).toMatchObject({ nodeId: "i=85", referenceTypeId: "i=35", isForward: false, isRemote: false });
    const empty: GraphBridge = { sendOperations: async () => [{ handle: 1, serviceResult: 0, result: {} }] };
    expect(await browseReferences(empty, "i=84")).toEqual([]);
  });
});

describe("reference types, labels and sections", () => {
  it("sorts a node's references into sections with their labels", async () => {
    const server = new FakeServer({
      "ns=1;s=Pump": [
        { nodeId: "ns=1;s=Start", referenceTypeId: "i=47", nodeClass: 4 },
        { nodeId: "ns=1;s=Motor", referenceTypeId: "i=47" },
        { nodeId: "ns=1;s=Speed", referenceTypeId: "i=46", nodeClass: 2 },
        { nodeId: "ns=1;s=Plant", referenceTypeId: "i=47", isForward: false },
        { nodeId: "ns=1;s=PumpType", referenceTypeId: "i=40" },
        { nodeId: "ns=1;s=Item10", referenceTypeId: "i=35" },
        { nodeId: "ns=1;s=Item9", referenceTypeId: "i=35" },
      ],
    });
    const workspace = await workspaceWith(server, "ns=1;s=Pump");
    const sections = referenceSections(node(workspace, "ns=1;s=Pump")!.record!);
    expect(
      sections.map((section) => [
        section.title,
        section.references.map((reference) => referenceLabel(reference) + " " + reference.other.nodeId),
      ]),
    ).toEqual([
      ["Properties", ["HasProperty ns=1;s=Speed"]],
      ["Components", ["HasComponent ns=1;s=Motor"]],
      ["Methods", ["HasComponent ns=1;s=Start"]],
      ["Hierarchical references", ["Organizes ns=1;s=Item9", "Organizes ns=1;s=Item10", "ComponentOf ns=1;s=Plant"]],
      ["Non-hierarchical references", ["HasTypeDefinition ns=1;s=PumpType"]],
    ]);
    expect(referenceSections(node(workspace, "ns=1;s=Pump")!.record!)).toBe(sections);
  });

  it.each([
    [
      "a subtype of HasComponent inherits its notation",
      { "ns=1;i=500": { displayName: "HasPart", inverseName: "PartOf", supertype: "i=47" } },
      { forwardName: "HasPart", inverseName: "PartOf", kind: "component", hierarchical: true, symmetric: false },
    ],
    [
      "a type without a DisplayName is named by its id text",
      { "ns=1;i=500": { supertype: "ns=1;i=501" }, "ns=1;i=501": { displayName: "Mid", supertype: "i=46" } },
      { forwardName: "ns=1;i=500", kind: "property", hierarchical: true, supertypeId: "ns=1;i=501" },
    ],
    [
      "a symmetric flag in any case drops the inverse name",
      { "ns=1;i=500": { displayName: "ConnectedTo", symmetric: " TRUE ", inverseName: "Ignored", supertype: "i=32" } },
      { forwardName: "ConnectedTo", inverseName: undefined, symmetric: true, kind: "association", hierarchical: false },
    ],
    [
      "a supertype cycle ends instead of waiting forever",
      { "ns=1;i=500": { displayName: "A", supertype: "ns=1;i=501" }, "ns=1;i=501": { displayName: "B", supertype: "ns=1;i=500" } },
      { forwardName: "A", kind: "association", hierarchical: false },
    ],
  ])("%s", async (_name, types, expected) => {
    const server = new FakeServer({ "ns=1;s=Root": [{ nodeId: "ns=1;s=Other", referenceTypeId: "ns=1;i=500" }] }, types);
    const workspace = await workspaceWith(server);
    expect(references(workspace, "ns=1;s=Root")[0]?.type).toMatchObject(expected);
  });

  it("gives a symmetric reference found from both ends one id", async () => {
    const server = new FakeServer(
      {
        "ns=1;s=Root": [{ nodeId: "ns=1;s=B", referenceTypeId: "ns=1;i=500" }],
        "ns=1;s=B": [{ nodeId: "ns=1;s=Root", referenceTypeId: "ns=1;i=500", isForward: false }],
      },
      { "ns=1;i=500": { displayName: "Peer", symmetric: "true" } },
    );
    const workspace = await workspaceWith(server);
    const [forward] = references(workspace, "ns=1;s=Root");
    await workspace.revealReference(forward);
    await settle();
    const [backward] = references(workspace, "ns=1;s=B");
    expect(backward.id).toBe(forward.id);
    expect(backward.forwardFromOwner).toBe(true);
    expect(await workspace.revealReference(backward)).toBe(false);
    expect(workspace.getSnapshot().edges).toHaveLength(1);
  });
});

describe("loading", () => {
  it("loads each node once, keeps at most four calls in flight and retries a failed load", async () => {
    const children = Array.from({ length: 12 }, (_, index) => ({ nodeId: `ns=1;s=C${index}`, referenceTypeId: "i=35" }));
    const server = new FakeServer({ "ns=1;s=Root": children });
    for (const child of children) server.nodes[child.nodeId] = [];
    delete server.nodes["ns=1;s=C3"];
    const workspace = await workspaceWith(server);
    expect(await workspace.setReferencesExpanded(references(workspace, "ns=1;s=Root"), true)).toBe(true);
    await settle();
    expect(server.maxInFlight).toBeLessThanOrEqual(4);
    expect(node(workspace, "ns=1;s=C3")).toMatchObject({ loading: false, error: expect.stringMatching(/^References ns=1;s=C3 failed/) });
    expect(new Set(server.browses).size).toBe(server.browses.length);
    server.nodes["ns=1;s=C3"] = [];
    await workspace.loadNodeReferences("ns=1;s=C3");
    expect(node(workspace, "ns=1;s=C3")).toMatchObject({ error: undefined, record: expect.anything() });
  });

  it("drops the results of loads that were pending when the connection ended", async () => {
    const server = new FakeServer({ "ns=1;s=Root": [] });
    let release!: () => void;
    server.hold = new Promise((resolve) => (release = resolve));
    const workspace = new GraphWorkspace(server);
    workspace.beginConnection();
    const load = workspace.ensureNode(seed("ns=1;s=Root"));
    expect(node(workspace, "ns=1;s=Root")?.loading).toBe(true);
    workspace.endConnection();
    release();
    await load;
    expect(workspace.getSnapshot().nodes).toEqual([]);
    server.hold = undefined;
    workspace.beginConnection();
    server.browses = [];
    await workspace.ensureNode(seed("ns=1;s=Root"));
    expect(server.browses).toEqual(["ns=1;s=Root"]);
  });

  it("keeps its cards across a retried connection, and drops them when the retry ends without one", async () => {
    const server = new FakeServer({ "ns=1;s=Root": [] });
    const workspace = new GraphWorkspace(server);
    workspace.beginConnection();
    await workspace.ensureNode(seed("ns=1;s=Root"));
    expect(node(workspace, "ns=1;s=Root")).toBeDefined();
    workspace.endConnection(true);
    expect(node(workspace, "ns=1;s=Root")).toBeDefined();
    workspace.beginConnection();
    expect(node(workspace, "ns=1;s=Root")).toBeDefined();
    workspace.endConnection(true);
    workspace.endConnection(false);
    expect(workspace.getSnapshot().nodes).toEqual([]);
  });

  it("shows the Objects and Types folders once per connection", async () => {
    const server = new FakeServer({ "i=85": [], "i=86": [] });
    const workspace = new GraphWorkspace(server);
    workspace.ensureInitialNodes();
    expect(workspace.getSnapshot().nodes).toEqual([]);
    workspace.beginConnection();
    workspace.ensureInitialNodes();
    workspace.ensureInitialNodes();
    await settle();
    expect(workspace.getSnapshot().nodes.map((item) => [item.nodeId, item.x, item.y])).toEqual([
      ["i=85", 80, 80],
      ["i=86", 440, 80],
    ]);
    expect(server.browses).toEqual(["i=85", "i=86"]);
  });
});

describe("unfolding and folding", () => {
  function tree(): FakeServer {
    return new FakeServer({
      "ns=1;s=Root": [
        { nodeId: "ns=1;s=A", referenceTypeId: "i=35" },
        { nodeId: "ns=1;s=B", referenceTypeId: "i=35" },
      ],
      "ns=1;s=A": [{ nodeId: "ns=1;s=A1", referenceTypeId: "i=47" }],
      "ns=1;s=B": [{ nodeId: "ns=1;s=B1", referenceTypeId: "i=47" }],
      "ns=1;s=A1": [],
      "ns=1;s=B1": [],
    });
  }

  async function unfolded(): Promise<GraphWorkspace> {
    const workspace = await workspaceWith(tree());
    await workspace.setReferencesExpanded(references(workspace, "ns=1;s=Root"), true);
    await settle();
    await workspace.setReferencesExpanded(references(workspace, "ns=1;s=A"), true);
    await workspace.setReferencesExpanded(references(workspace, "ns=1;s=B"), true);
    await settle();
    return workspace;
  }

  const ids = (workspace: GraphWorkspace) => workspace.getSnapshot().nodes.map((item) => item.nodeId.slice(7)).sort();

  it.each([
    ["folding removes what was reachable only through the reference", () => {}, "ns=1;s=A", ["B", "B1", "Root"]],
    ["a pinned node survives folding", (workspace: GraphWorkspace) => workspace.setPinned(["ns=1;s=A1"], true), "ns=1;s=A", ["A1", "B", "B1", "Root"]],
    [
      "a node the user showed as an anchor survives folding",
      (workspace: GraphWorkspace) => void workspace.ensureNode(seed("ns=1;s=A1")),
      "ns=1;s=A",
      ["A1", "B", "B1", "Root"],
    ],
  ])("%s", async (_name, prepare, folded, expected) => {
    const workspace = await unfolded();
    prepare(workspace);
    const reference = references(workspace, "ns=1;s=Root").find((candidate) => candidate.other.nodeId === folded)!;
    expect(await workspace.setReferencesExpanded([reference], false)).toBe(true);
    expect(ids(workspace)).toEqual(expected);
    expect(workspace.getSnapshot().edges.every((edge) => edge.sourceNodeId !== folded && edge.targetNodeId !== folded)).toBe(true);
  });

  it("removing a node keeps the nodes at the far end of its references as anchors", async () => {
    const workspace = await unfolded();
    workspace.removeNode("ns=1;s=A");
    expect(ids(workspace)).toEqual(["A1", "B", "B1", "Root"]);
    const toB = references(workspace, "ns=1;s=Root").find((candidate) => candidate.other.nodeId === "ns=1;s=B")!;
    workspace.foldReference(toB);
    expect(ids(workspace)).toEqual(["A1", "Root"]);
  });

  it("drops a node deleted from the server with its edges, and the cards that listed it browse again", async () => {
    const server = tree();
    const workspace = await workspaceWith(server);
    await workspace.setReferencesExpanded(references(workspace, "ns=1;s=Root"), true);
    await settle();
    await workspace.setReferencesExpanded(references(workspace, "ns=1;s=A"), true);
    await settle();
    expect(ids(workspace)).toEqual(["A", "A1", "B", "Root"]);

    // The server forgets A and Root's reference to it; the dialog then tells the graph.
    delete server.nodes["ns=1;s=A"];
    server.nodes["ns=1;s=Root"] = server.nodes["ns=1;s=Root"].filter((reference) => reference.nodeId !== "ns=1;s=A");
    await workspace.nodeDeleted("ns=1;s=A");
    await settle();
    expect(ids(workspace)).toEqual(["A1", "B", "Root"]);
    const touching = workspace.getSnapshot().edges.filter((edge) => edge.sourceNodeId === "ns=1;s=A" || edge.targetNodeId === "ns=1;s=A");
    expect(touching).toEqual([]);
    expect(references(workspace, "ns=1;s=Root").map((reference) => reference.other.nodeId)).toEqual(["ns=1;s=B"]);
    expect(workspace.getSnapshot().edges.map((edge) => edge.targetNodeId)).toContain("ns=1;s=B");

    // A node made again under the deleted id is browsed afresh, not taken from before.
    server.nodes["ns=1;s=A"] = [];
    const browsed = server.browses.filter((id) => id === "ns=1;s=A").length;
    await workspace.ensureNode(seed("ns=1;s=A"));
    expect(server.browses.filter((id) => id === "ns=1;s=A").length).toBe(browsed + 1);
    expect(references(workspace, "ns=1;s=A")).toEqual([]);
  });

  it("places revealed nodes in rows below the owner", async () => {
    const workspace = await unfolded();
    const positions = Object.fromEntries(workspace.getSnapshot().nodes.map((item) => [item.nodeId.slice(7), [item.x, item.y]]));
    expect(positions).toEqual({ Root: [80, 80], A: [80 + 336, 400], B: [80 + 2 * 336, 400], A1: [416 + 3 * 336, 720], B1: [752 + 4 * 336, 720] });
  });

  it("unfolds more than 32 references in batches of 32 without loading the far ends", async () => {
    const many = Array.from({ length: 33 }, (_, index) => ({ nodeId: `ns=1;s=N${index}`, referenceTypeId: "i=35" }));
    const server = new FakeServer({ "ns=1;s=Root": many });
    const workspace = await workspaceWith(server);
    const progress: string[] = [];
    workspace.subscribe((snapshot) => {
      if (snapshot.expansion) progress.push(`${snapshot.expansion.completed}/${snapshot.expansion.total}`);
    });
    server.browses = [];
    expect(await workspace.setReferencesExpanded(references(workspace, "ns=1;s=Root"), true)).toBe(true);
    expect(server.browses).toEqual([]);
    expect([...new Set(progress)]).toEqual(["0/33", "32/33", "33/33"]);
    const snapshot = workspace.getSnapshot();
    expect(snapshot.expansion).toBeUndefined();
    expect(snapshot.nodes.filter((item) => !item.record && !item.loading)).toHaveLength(33);
  });

  it("publishes a large unfold's progress without building the graph's arrays for every batch", async () => {
    const many = Array.from({ length: 3200 }, (_, index) => ({ nodeId: `ns=1;s=N${index}`, referenceTypeId: "i=35" }));
    const workspace = await workspaceWith(new FakeServer({ "ns=1;s=Root": many }));
    const edgeArrays = new Set<readonly unknown[]>();
    let progress = 0;
    workspace.subscribe((snapshot) => {
      if (!snapshot.expansion) return;
      progress += 1;
      edgeArrays.add(snapshot.edges);
    });
    // A clock that stands still: within one interval no batch may build the arrays again.
    const clock = vi.spyOn(performance, "now").mockReturnValue(performance.now());
    try {
      expect(await workspace.setReferencesExpanded(references(workspace, "ns=1;s=Root"), true)).toBe(true);
    } finally {
      clock.mockRestore();
    }
    expect(progress).toBeGreaterThan(100);
    expect(edgeArrays.size).toBe(1);
    const snapshot = workspace.getSnapshot();
    expect(snapshot.expansion).toBeUndefined();
    expect(snapshot.edges).toHaveLength(3200);
    expect(snapshot.nodes).toHaveLength(3201);
  });

  it("stops an unfold that is cancelled and clears its progress", async () => {
    const many = Array.from({ length: 40 }, (_, index) => ({ nodeId: `ns=1;s=N${index}`, referenceTypeId: "i=35" }));
    const workspace = await workspaceWith(new FakeServer({ "ns=1;s=Root": many }));
    const running = workspace.setReferencesExpanded(references(workspace, "ns=1;s=Root"), true);
    workspace.cancelExpansion();
    expect(await running).toBe(false);
    expect(workspace.getSnapshot().expansion).toBeUndefined();
    expect(workspace.getSnapshot().edges.length).toBeLessThanOrEqual(32);
  });
});

describe("limits", () => {
  it("refuses the 10,001st node and the 50,001st reference, but reveals references to visible nodes", async () => {
    const children = Array.from({ length: 9999 }, (_, index) => `ns=1;s=C${index}`);
    const types = ["i=35", "i=47", "i=46", "i=41", "i=37"];
    const raw: RawReference[] = types.flatMap((referenceTypeId) => children.map((nodeId) => ({ nodeId, referenceTypeId })));
    raw.push(...children.slice(0, 6).map((nodeId) => ({ nodeId, referenceTypeId: "i=38" })));
    const workspace = await workspaceWith(new FakeServer({ "ns=1;s=Root": raw, "ns=1;s=New": [] }));
    const all = references(workspace, "ns=1;s=Root");
    expect(await workspace.setReferencesExpanded(all.slice(0, 9999), true)).toBe(true);
    expect(workspace.getSnapshot().nodes).toHaveLength(10000);
    await expect(workspace.ensureNode(seed("ns=1;s=New"))).rejects.toThrow(
      "Graph node limit reached (" + (10000).toLocaleString() + "). Fold or remove nodes first.",
    );
    expect(await workspace.setReferencesExpanded(all.slice(9999, 50000), true)).toBe(true);
    expect(workspace.getSnapshot().edges).toHaveLength(50000);
    await expect(workspace.revealReference(all[50000])).rejects.toThrow(
      "Graph reference limit reached (50,000). Fold or remove branches first.",
    );
    expect(workspace.getSnapshot().nodes).toHaveLength(10000);
  });
});

describe("snapshots, pinning and layouts", () => {
  async function pair(): Promise<GraphWorkspace> {
    const server = new FakeServer({ "ns=1;s=Root": [{ nodeId: "ns=1;s=A", referenceTypeId: "i=35" }], "ns=1;s=A": [] });
    const workspace = await workspaceWith(server);
    await workspace.setReferencesExpanded(references(workspace, "ns=1;s=Root"), true);
    await settle();
    return workspace;
  }

  function layoutFor(workspace: GraphWorkspace, move: Record<string, [number, number]> = {}) {
    const snapshot = workspace.getSnapshot();
    const nodes = Object.fromEntries(
      snapshot.nodes.map((item) => [item.nodeId, { x: move[item.nodeId]?.[0] ?? item.x, y: move[item.nodeId]?.[1] ?? item.y, ports: [] }]),
    );
    const routes = Object.fromEntries(
      snapshot.edges.map((edge) => [edge.id, { sourceHandle: edge.id + ":source", targetHandle: edge.id + ":target", sections: [[{ x: 0, y: 0 }, { x: 0, y: 10 }]], labelHidden: true }]),
    );
    return { revision: snapshot.revision, nodes, routes };
  }

  it("publishes a new frozen snapshot only on real changes", async () => {
    const workspace = await pair();
    const before = workspace.getSnapshot();
    expect(Object.isFrozen(before) && Object.isFrozen(before.nodes) && Object.isFrozen(before.nodes[0])).toBe(true);
    workspace.setHideReferenceLabels(false);
    workspace.setPinned(["ns=1;s=A"], false);
    workspace.setPositions(new Map([["ns=1;s=A", { x: before.nodes[1].x, y: before.nodes[1].y }]]));
    expect(workspace.getSnapshot()).toBe(before);
    workspace.togglePinned("ns=1;s=A");
    const after = workspace.getSnapshot();
    expect(after.revision).toBe(before.revision + 1);
    expect(after.nodes[1].pinned).toBe(true);
    expect(before.nodes[1].pinned).toBe(false);
    expect(after.nodes[0]).toBe(before.nodes[0]);
  });

  it.each([
    ["a layout for the current revision is taken", (workspace: GraphWorkspace) => layoutFor(workspace, { "ns=1;s=A": [500, 600] }), true],
    [
      "a layout for an older revision is refused",
      (workspace: GraphWorkspace) => {
        const layout = layoutFor(workspace);
        workspace.setHideReferenceLabels(true);
        return layout;
      },
      false,
    ],
    [
      "a layout that moved a pinned node is refused",
      (workspace: GraphWorkspace) => {
        workspace.setPinned(["ns=1;s=Root"], true);
        return layoutFor(workspace, { "ns=1;s=Root": [81, 80] });
      },
      false,
    ],
    [
      "a layout that lost a node is refused",
      (workspace: GraphWorkspace) => {
        const layout = layoutFor(workspace);
        delete (layout.nodes as Record<string, unknown>)["ns=1;s=A"];
        return layout;
      },
      false,
    ],
  ])("%s", async (_name, make, taken) => {
    const workspace = await pair();
    const layout = make(workspace);
    const before = workspace.getSnapshot();
    expect(workspace.applyLayout(layout)).toBe(taken);
    const after = workspace.getSnapshot();
    if (taken) {
      expect(after.nodes[1]).toMatchObject({ x: 500, y: 600 });
      expect(after.edges[0].route?.sections[0]).toHaveLength(2);
    } else {
      expect(after).toBe(before);
    }
  });

  it("keeps the entry of a card that a layout left in place with the same ports", async () => {
    const workspace = await pair();
    const ported = (move: Record<string, [number, number]>) => {
      const layout = layoutFor(workspace, move);
      const nodes = Object.fromEntries(
        Object.entries(layout.nodes).map(([id, placed]) => [id, { ...placed, ports: [{ id: "source-right", type: "source" as const, x: 280, y: 20 }] }]),
      );
      return { ...layout, nodes };
    };
    expect(workspace.applyLayout(ported({}))).toBe(true);
    const before = workspace.getSnapshot();
    expect(workspace.applyLayout(ported({ "ns=1;s=A": [500, 600] }))).toBe(true);
    const after = workspace.getSnapshot();
    expect(after.nodes[0]).toBe(before.nodes[0]);
    expect(after.nodes[1]).not.toBe(before.nodes[1]);
    expect(after.nodes[1]).toMatchObject({ x: 500, y: 600 });
  });

  describe("keeps the entry of an edge that a layout routed as before", () => {
    type Route = { sourceHandle: string; targetHandle: string; sections: { x: number; y: number }[][]; label?: { x: number; y: number }; labelHidden: boolean };
    const route = (): Route => ({ sourceHandle: "s", targetHandle: "t", sections: [[{ x: 0, y: 0 }, { x: 0, y: 40 }, { x: 90, y: 40 }]], label: { x: 45, y: 40 }, labelHidden: false });
    async function trio(): Promise<GraphWorkspace> {
      const server = new FakeServer({
        "ns=1;s=Root": [
          { nodeId: "ns=1;s=A", referenceTypeId: "i=35" },
          { nodeId: "ns=1;s=B", referenceTypeId: "i=35" },
        ],
        "ns=1;s=A": [],
        "ns=1;s=B": [],
      });
      const workspace = await workspaceWith(server);
      await workspace.setReferencesExpanded(references(workspace, "ns=1;s=Root"), true);
      await settle();
      return workspace;
    }
    const routedWith = (workspace: GraphWorkspace, routeOf: (index: number) => Route, move: Record<string, [number, number]> = {}) => {
      const layout = layoutFor(workspace, move);
      const routes = Object.fromEntries(workspace.getSnapshot().edges.map((edge, index) => [edge.id, routeOf(index)]));
      return { ...layout, routes };
    };

    it.each<[string, (route: Route) => void]>([
      ["a point of its path moved", (changed) => (changed.sections[0][1].y = 41)],
      ["a point added to its path", (changed) => changed.sections[0].push({ x: 90, y: 80 })],
      ["another section", (changed) => changed.sections.push([{ x: 1, y: 1 }])],
      ["its label moved", (changed) => (changed.label = { x: 45, y: 41 })],
      ["its label hidden", (changed) => { changed.label = undefined; changed.labelHidden = true; }],
      ["another end", (changed) => (changed.targetHandle = "t2")],
    ])("and replaces the one with %s", async (_name, change) => {
      const workspace = await trio();
      expect(workspace.applyLayout(routedWith(workspace, route))).toBe(true);
      const before = workspace.getSnapshot();
      const changed = route();
      change(changed);
      // Fresh objects of the same value for the first edge, as the layout worker sends them.
      expect(workspace.applyLayout(routedWith(workspace, (index) => (index === 0 ? route() : changed), { "ns=1;s=B": [700, 400] }))).toBe(true);
      const after = workspace.getSnapshot();
      expect(after.revision).toBeGreaterThan(before.revision);
      expect(after.edges[0]).toBe(before.edges[0]);
      expect(after.edges[1]).not.toBe(before.edges[1]);
      expect(after.edges[1].route).toEqual(changed);
    });
  });

  it("forgets routes when a node moves and ports when title-only changes", async () => {
    const workspace = await pair();
    workspace.applyLayout({ ...layoutFor(workspace), nodes: Object.fromEntries(workspace.getSnapshot().nodes.map((item) => [item.nodeId, { x: item.x, y: item.y, ports: [{ id: "p", type: "source" as const, x: 1, y: 2 }] }])) });
    workspace.setPosition("ns=0;s=Unknown", 1, 1);
    expect(workspace.getSnapshot().edges[0].route).toBeDefined();
    workspace.setPosition("ns=1;s=A", 1, 1);
    expect(workspace.getSnapshot().edges[0].route).toBeUndefined();
    expect(workspace.getSnapshot().nodes[1].ports).toHaveLength(1);
    workspace.setTitleOnly(true);
    expect(workspace.getSnapshot().nodes.every((item) => item.ports === undefined)).toBe(true);
    expect(workspace.getSnapshot().titleOnly).toBe(true);
  });

  it("shows a tree node through its parent's reference, else as an anchor right of the graph", async () => {
    const workspace = await pair();
    await workspace.showTreeNode({ ...seed("ns=1;s=A"), referenceTypeId: "i=35" }, seed("ns=1;s=Root"));
    expect(workspace.getSnapshot().edges).toHaveLength(1);
    await workspace.showTreeNode(seed("ns=1;s=Lonely"), seed("ns=1;s=Root"));
    const lonely = node(workspace, "ns=1;s=Lonely")!;
    const rightmost = Math.max(...workspace.getSnapshot().nodes.filter((item) => item !== lonely).map((item) => item.x));
    expect([lonely.x, lonely.y]).toEqual([rightmost + 360, 80]);
  });
});

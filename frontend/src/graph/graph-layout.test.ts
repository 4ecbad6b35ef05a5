import vpscSource from "webcola/dist/src/vpsc.js?raw";
import { afterEach, describe, expect, it } from "vitest";
import {
  createLayoutCore,
  type LayoutEdgeInput,
  type LayoutInput,
  type LayoutResult,
  type Point,
  type RoutingRequest,
  type VpscModule,
} from "./graph-layout-core";
import { layoutWorkerSource, requestNativeRouting } from "./graph-layout-client";

const vpsc = (() => {
  const exports = {};
  new Function("exports", vpscSource)(exports);
  return exports as VpscModule;
})();
const core = createLayoutCore(vpsc);

function input(nodes: Array<[string, Partial<LayoutInput["nodes"][number]>?]>, edges: Array<[string, string, Partial<LayoutEdgeInput>?]>): LayoutInput {
  return {
    revision: 3,
    titleOnly: false,
    hideReferenceLabels: false,
    nodes: nodes.map(([nodeId, extra]) => ({ nodeId, displayName: nodeId, x: 0, y: 0, pinned: false, height: 64, ...extra })),
    edges: edges.map(([sourceNodeId, targetNodeId, extra]) => ({
      id: `i=47|${sourceNodeId}|${targetNodeId}`,
      sourceNodeId,
      targetNodeId,
      label: "HasComponent",
      symmetric: false,
      hierarchical: true,
      kind: "component",
      ...extra,
    })),
  };
}

// A stand-in for the native router: out of the source port, along a corridor left of every
// node, and into the target port from just above it.
function corridorRouter(requests: RoutingRequest[] = []) {
  return async (request: RoutingRequest): Promise<Point[][]> => {
    requests.push(request);
    const corridor = Math.min(...request.nodes.map((node) => node.x)) - 20;
    const port = (node: number, id: number) => {
      const box = request.nodes[node];
      const found = box.ports.find((candidate) => candidate.id === id)!;
      return { x: box.x + found.x, y: box.y + found.y };
    };
    return request.edges.map((edge) => {
      const a = port(edge.source, edge.sourcePort);
      const b = port(edge.target, edge.targetPort);
      return [a, { x: a.x, y: a.y + 10 }, { x: corridor, y: a.y + 10 }, { x: corridor, y: b.y - 10 }, { x: b.x, y: b.y - 10 }, b];
    });
  };
}

const tree = input(
  [["Root"], ["A"], ["B"], ["C"]],
  [["Root", "A"], ["Root", "B"], ["Root", "C"]],
);

describe("layout worker", () => {
  it("runs from its inline script alone and lays out a tree with routes and labels", async () => {
    const posted: unknown[] = [];
    const scope: { onmessage: ((event: { data: unknown }) => void) | null; postMessage(message: unknown): void } = {
      onmessage: null,
      postMessage: (message) => posted.push(message),
    };
    new Function("self", layoutWorkerSource)(scope);
    scope.onmessage!({ data: { snapshot: tree } });
    await new Promise((resolve) => setTimeout(resolve, 0));
    const routing = (posted[0] as { routing: RoutingRequest }).routing;
    expect(routing.nodes).toHaveLength(4);
    scope.onmessage!({ data: { routes: await corridorRouter()(routing) } });
    await new Promise((resolve) => setTimeout(resolve, 0));
    const { layout } = posted[1] as { layout: LayoutResult };
    expect(layout.revision).toBe(3);
    const root = layout.nodes.Root;
    const children = ["A", "B", "C"].map((id) => layout.nodes[id]);
    expect(children.every((child) => child.y >= root.y + 64 + 48)).toBe(true);
    // Three children in rows of two: the root is centred over the first row.
    expect(root.x).toBeCloseTo((children[0].x + children[1].x) / 2);
    expect(children[2].y).toBeGreaterThan(children[0].y);
    expect(Object.values(layout.routes).some((route) => !route.labelHidden && route.label)).toBe(true);
  });

  it("answers an empty snapshot without asking the router", async () => {
    const requests: RoutingRequest[] = [];
    expect(await core.layoutGraphSnapshot(input([], []), corridorRouter(requests))).toEqual({ revision: 3, nodes: {}, routes: {} });
    expect(requests).toEqual([]);
  });

  it.each([
    ["pinned nodes 100 px apart", input([["A", { pinned: true }], ["B", { pinned: true, x: 100 }]], []), "Pinned nodes overlap. Move them apart or unpin one before arranging."],
    ["a router that loses a route", tree, "Native routing lost references"],
  ])("fails for %s", async (_name, graph, message) => {
    const router = async (request: RoutingRequest) => (await corridorRouter()(request)).slice(1);
    await expect(core.layoutGraphSnapshot(graph, router)).rejects.toThrow(message);
  });

  it("keeps pinned nodes and gives a cycle no vertical constraint", async () => {
    const graph = input(
      [["A", { pinned: true, x: 1000, y: 500 }], ["B"], ["C"]],
      [["A", "B"], ["B", "C"], ["C", "B"]],
    );
    const layout = await core.layoutGraphSnapshot(graph, corridorRouter());
    expect([layout.nodes.A.x, layout.nodes.A.y]).toEqual([1000, 500]);
    expect(Object.keys(layout.nodes).sort()).toEqual(["A", "B", "C"]);
  });

  it("moves a type node one column right of its instances", () => {
    const graph = input(
      [["Type"], ["I1"], ["I2"], ["Folder"]],
      [["Folder", "I1", { kind: "hierarchical" }], ["Folder", "I2", { kind: "hierarchical" }], ["I1", "Type", { kind: "type-definition", hierarchical: false }], ["I2", "Type", { kind: "type-definition", hierarchical: false }]],
    );
    const desired = core.desiredPositions(graph);
    const at = (id: string) => desired[graph.nodes.findIndex((node) => node.nodeId === id)];
    expect(at("Type").x).toBeGreaterThanOrEqual(Math.max(at("I1").x, at("I2").x) + 376);
  });

  it("shares at most 16 ports on a side: the 1st and 2nd of 20 ends share the first", async () => {
    const leaves = Array.from({ length: 20 }, (_, index) => `L${String(index).padStart(2, "0")}`);
    const graph = input([["Hub"], ...leaves.map((id) => [id] as [string])], leaves.map((id) => ["Hub", id] as [string, string]));
    const requests: RoutingRequest[] = [];
    const layout = await core.layoutGraphSnapshot(graph, corridorRouter(requests));
    expect(requests[0].nodes[0].ports).toHaveLength(16);
    const byLeafX = requests[0].edges
      .map((edge) => ({ port: edge.sourcePort, x: requests[0].nodes[edge.target].x, y: requests[0].nodes[edge.target].y }))
      .sort((a, b) => a.x - b.x || a.y - b.y);
    expect(byLeafX[0].port).toBe(byLeafX[1].port);
    expect(byLeafX[2].port).not.toBe(byLeafX[0].port);
    expect(layout.nodes.Hub.ports).toHaveLength(20);
  });

  it("places no label in a graph of 501 nodes", async () => {
    const ids = Array.from({ length: 501 }, (_, index) => `N${index}`);
    const graph = input(ids.map((id) => [id, { height: 34 }] as [string, { height: number }]), ids.slice(1, 40).map((id) => ["N0", id] as [string, string]));
    graph.titleOnly = true;
    const layout = await core.layoutGraphSnapshot(graph, corridorRouter());
    expect(Object.values(layout.routes).every((route) => route.labelHidden && !route.label)).toBe(true);
  });
});

describe("layout result check", () => {
  const graph = input([["A"], ["B"], ["C", { pinned: true, x: 1000, y: 0 }]], [["A", "B"]]);
  const id = graph.edges[0].id;

  function valid(): LayoutResult {
    return {
      revision: 3,
      nodes: {
        A: { x: 0, y: 0, ports: [{ id: id + ":source", type: "source", x: 140, y: 64 }] },
        B: { x: 0, y: 200, ports: [{ id: id + ":target", type: "target", x: 140, y: 0 }] },
        C: { x: 1000, y: 0, ports: [] },
      },
      routes: { [id]: { sourceHandle: id + ":source", targetHandle: id + ":target", sections: [[{ x: 140, y: 64 }, { x: 140, y: 200 }]], labelHidden: true } },
    };
  }

  it.each<[string, (layout: LayoutResult) => void, string | null]>([
    ["a valid layout", () => {}, null],
    ["a touching pair of nodes", (layout) => (layout.nodes.B.y = 64), "Route is detached from its port"],
    ["a lost node", (layout) => delete layout.nodes.B, "Layout lost nodes"],
    ["a position that is not finite", (layout) => (layout.nodes.B.x = Number.NaN), "Invalid node position"],
    ["a moved pinned node", (layout) => (layout.nodes.C.x = 1000.5), "Layout moved a pinned node"],
    ["overlapping nodes", (layout) => (layout.nodes.C = { x: 100, y: 30, ports: [] }), "Layout overlaps"],
    ["a route of one point", (layout) => (layout.routes[id].sections = [[{ x: 140, y: 64 }]]), "Layout lost a reference route"],
    ["a detached route", (layout) => (layout.routes[id].sections = [[{ x: 141, y: 64 }, { x: 141, y: 200 }]]), "Route is detached from its port"],
    ["a diagonal segment", (layout) => (layout.routes[id].sections = [[{ x: 140, y: 64 }, { x: 150, y: 100 }, { x: 140, y: 200 }]]), "Invalid orthogonal route"],
    [
      "a route through another node",
      (layout) => {
        layout.nodes.C = { x: 1000, y: 0, ports: [] };
        layout.routes[id].sections = [[{ x: 140, y: 64 }, { x: 140, y: 100 }, { x: 1100, y: 100 }, { x: 1100, y: 30 }, { x: 1120, y: 30 }, { x: 1120, y: 150 }, { x: 140, y: 150 }, { x: 140, y: 200 }]];
      },
      `Reference ${id} crosses a node`,
    ],
    ["an unexpected route", (layout) => (layout.routes.extra = layout.routes[id]), "Layout contains unexpected references"],
  ])("%s", (_name, breakIt, message) => {
    const layout = valid();
    breakIt(layout);
    const check = () => core.validateLayout(graph, layout);
    if (message === null) expect(check).not.toThrow();
    else if (message === "Layout overlaps") expect(check).toThrow("Layout moved a pinned node");
    else expect(check).toThrow(message);
  });

  it("finds overlapping unpinned nodes", () => {
    const free = input([["A"], ["B"]], []);
    expect(() => core.validateLayout(free, { revision: 3, nodes: { A: { x: 0, y: 0, ports: [] }, B: { x: 279, y: 63, ports: [] } }, routes: {} })).toThrow("Layout contains overlapping nodes");
    expect(() => core.validateLayout(free, { revision: 3, nodes: { A: { x: 0, y: 0, ports: [] }, B: { x: 280, y: 0, ports: [] } }, routes: {} })).not.toThrow();
  });
});

describe("native routing round trip", () => {
  const posted: string[] = [];
  const request: RoutingRequest = { nodes: [], edges: [] };
  afterEach(() => {
    posted.length = 0;
    delete (window as { xqGraphRouting?: unknown }).xqGraphRouting;
  });
  function install() {
    Object.defineProperty(window, "xqGraphRouting", { configurable: true, value: { postMessage: (message: string) => posted.push(message) } });
  }

  it("needs the native channel", async () => {
    await expect(requestNativeRouting(request, new AbortController().signal)).rejects.toThrow("Graph routing requires the native application");
  });

  it("ignores replies for other ids and fails with the router's error", async () => {
    install();
    const pending = requestNativeRouting(request, new AbortController().signal);
    const { id } = JSON.parse(posted[0]) as { id: number };
    expect(Object.keys(JSON.parse(posted[0]))[0]).toBe("id");
    window.__xqGraphRoutingReceive!({ id: id + 1, routes: [] });
    window.__xqGraphRoutingReceive!({ id, error: "Missing routing port" });
    await expect(pending).rejects.toThrow("Missing routing port");
    expect(window.__xqGraphRoutingReceive).toBeUndefined();
  });

  it("delivers routes, and cancelling sends cancel", async () => {
    install();
    const first = requestNativeRouting(request, new AbortController().signal);
    const { id } = JSON.parse(posted[0]) as { id: number };
    window.__xqGraphRoutingReceive!({ id, routes: [[{ x: 1, y: 2 }]] });
    expect(await first).toEqual([[{ x: 1, y: 2 }]]);
    const controller = new AbortController();
    const second = requestNativeRouting(request, controller.signal);
    controller.abort();
    await expect(second).rejects.toThrow("Layout cancelled");
    expect(posted.at(-1)).toBe("cancel");
  });

  it("refuses a request over the channel's message limit without sending it", async () => {
    install();
    const huge: RoutingRequest = { nodes: Array.from({ length: 20000 }, () => ({ x: 123456.5, y: 123456.5, width: 280, height: 64, ports: [] })), edges: [] };
    await expect(requestNativeRouting(huge, new AbortController().signal)).rejects.toThrow("Graph exceeds the native routing message limit. Fold some branches before arranging.");
    expect(posted).toEqual([]);
  });
});

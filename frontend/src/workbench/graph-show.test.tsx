import { act, cleanup, render, waitFor } from "@testing-library/react";
import type { ComponentProps } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { NamespaceCache, type TreeNode } from "../address-space";
import type { GraphPaneProps } from "../graph";
import { defaultApplicationSettings } from "../settings";
import { defaultReferenceSort, mergeTableLayout, referenceColumns } from "./node-detail-model";
import { PaneActions } from "./pane-actions";
import { WorkbenchDetail } from "./WorkbenchPanes";
import { createWorkbenchStore } from "./workbench-state";

// What the Graph pane was handed in each of its drawings, and how often the node's details
// were drawn.
const drawn = vi.hoisted(() => ({ graph: [] as GraphPaneProps[], details: 0 }));
vi.mock("../graph", async (importOriginal) => {
  const original = await importOriginal<typeof import("../graph")>();
  function GraphPane(props: GraphPaneProps) {
    drawn.graph.push(props);
    return <div aria-label="Graph" role="region" />;
  }
  return { ...original, GraphPane };
});
vi.mock("./NodeDetailPane", async (importOriginal) => {
  const original = await importOriginal<typeof import("./NodeDetailPane")>();
  function NodeDetailPane(props: Parameters<typeof original.NodeDetailPane>[0]) {
    drawn.details += 1;
    return original.NodeDetailPane(props);
  }
  return { ...original, NodeDetailPane };
});

afterEach(() => {
  cleanup();
  drawn.graph = [];
  drawn.details = 0;
});

function treeNode(nodeId: string, browseName: string, extra: Partial<TreeNode> = {}): TreeNode {
  return {
    nodeId,
    browseName,
    displayName: browseName,
    browsePathElement: browseName,
    nodeClass: 8,
    isForward: true,
    isRemote: false,
    children: [],
    expanded: false,
    loaded: false,
    loading: false,
    ...extra,
  };
}

function detailProps() {
  const store = createWorkbenchStore(280);
  store.set({ connectionState: "connected" });
  const panes = new PaneActions(store);
  const select = vi.fn();
  const props = {
    store,
    services: { panes, navigator: { select } },
    client: null,
    activePane: "node",
    openToolPanes: [],
    connectionState: "connected",
    endpointUrl: "opc.tcp://plant:4840",
    graph: {},
    namespaceCache: new NamespaceCache({ sendOperations: () => new Promise(() => {}) } as never),
    appSettings: defaultApplicationSettings(),
    shortcutColors: {},
    layout: mergeTableLayout(undefined, referenceColumns, defaultReferenceSort),
    onLayoutChange: () => {},
    monitor: () => {},
    openNodeDialog: () => {},
    onCreateHandled: () => {},
    performance: { settings: undefined, onSettings: () => {} },
    preparePanes: false,
  } as unknown as ComponentProps<typeof WorkbenchDetail>;
  return { props, store, panes, select };
}

describe("a node shown in the graph from the tree", () => {
  it("reaches the Graph pane once, with its parent, without drawing the work area or the kept Explore pane again", async () => {
    const { props, store, panes, select } = detailProps();
    const view = render(<WorkbenchDetail {...props} />);
    await waitFor(() => expect(drawn.details).toBeGreaterThan(0));
    view.rerender(<WorkbenchDetail {...props} activePane="graph" />);
    // The pane is made in a transition that may wait for its code: drawn is not yet mounted, and
    // a store write before its mounting would reach it only once that code came.
    await waitFor(() => expect(view.container.querySelector('[aria-label="Graph"]')).not.toBeNull());
    const details = drawn.details;
    const last = () => drawn.graph.at(-1)!;
    expect(last().showRequest).toBeNull();

    // The request comes through the store alone: the section is not rendered again for it.
    const structure = treeNode("i=22", "Structure", { referenceTypeId: "i=45" });
    const parent = treeNode("i=24", "BaseDataType");
    act(() => panes.showInGraph(structure, parent));
    const request = last().showRequest!;
    expect(request.node).toMatchObject({ nodeId: "i=22", referenceTypeId: "i=45", typeDefinitionId: "" });
    expect(request.parent).toMatchObject({ nodeId: "i=24", referenceTypeId: "", typeDefinitionId: "" });

    // Until taken up it stays the one object: the pane takes a request up by its identity, and
    // a fresh object for another write would show the node again.
    act(() => panes.resizeTree(10));
    act(() => store.set({ selectedNodeId: "i=24" }));
    expect(last().showRequest).toBe(request);

    // Handlers keep their identity across requests, so the pane's effects do not run again.
    const handled = last().onShowHandled!;
    act(() => handled());
    expect(store.get().graphShowRequest).toBeUndefined();
    expect(last().showRequest).toBeNull();
    expect(last().onShowHandled).toBe(handled);
    last().onOpen?.({ nodeId: "i=22" } as never);
    expect(select).toHaveBeenCalledWith("i=22", "push");

    // The Explore pane lies hidden meanwhile and drew nothing for any of it.
    expect(drawn.details).toBe(details);
  });
});

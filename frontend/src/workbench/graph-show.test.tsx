import { act, cleanup, render, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { GraphPaneProps } from "../graph";
import { detailProps } from "./detail-fixture";
import { PaneActions } from "./pane-actions";
import { fixtureNode } from "./tree-fixture";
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

function graphProps() {
  const store = createWorkbenchStore(280);
  store.set({ connectionState: "connected" });
  const panes = new PaneActions(store);
  const select = vi.fn();
  const props = detailProps({
    store,
    services: { panes, navigator: { select } } as never,
    activePane: "node",
    connectionState: "connected",
    graph: {} as never,
    preparePanes: false,
  });
  return { props, store, panes, select };
}

describe("a node shown in the graph from the tree", () => {
  it("reaches the Graph pane once, with its parent, without drawing the work area or the kept Explore pane again", async () => {
    const { props, store, panes, select } = graphProps();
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
    const structure = { ...fixtureNode("i=22", "Structure", "Structure", 8), referenceTypeId: "i=45" };
    const parent = fixtureNode("i=24", "BaseDataType", "BaseDataType", 8);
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

import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { ThemeProvider, torvanTheme } from "../shared/theme";
import type { BridgeOperation, OperationResult } from "../bridge/messages";
import type { GraphBridge, GraphLayout, GraphSnapshot } from "./graph-model";
import { GraphWorkspace } from "./graph-workspace";

const layoutCalls: Array<{ snapshot: GraphSnapshot; answer: (layout: GraphLayout) => void; fail: (error: Error) => void }> = [];

vi.mock("./graph-layout", async (original) => ({
  ...(await original<typeof import("./graph-layout")>()),
  layoutGraph: (snapshot: GraphSnapshot) =>
    new Promise<GraphLayout>((answer, fail) => layoutCalls.push({ snapshot, answer, fail })),
}));

// Counts the cards' renders: each render of a card writes its node id without namespace 0.
const strippedIds: string[] = [];
vi.mock("../shared/opcua-text", async (original) => {
  const real = await original<typeof import("../shared/opcua-text")>();
  return {
    ...real,
    stripNamespaceZero: (text: string) => {
      strippedIds.push(text);
      return real.stripNamespaceZero(text);
    },
  };
});

const { CardGate, GraphPane, itemsToHold, compartmentRowWindow, fitPaddingClearOfCorner, isMacPlatform, readableZoom, titleZoom, viewShowingCard } =
  await import("./GraphPane");

// Objects organises a pump with five components; Types has nothing below it.
const bridge: GraphBridge = {
  async sendOperations(operations: readonly BridgeOperation[]): Promise<OperationResult[]> {
    return operations.map((operation, handle) => {
      const nodeId = (operation.nodeToBrowse as { nodeId: string } | undefined)?.nodeId ?? "";
      const references =
        nodeId === "i=85"
          ? [{ nodeId: "ns=1;s=Pump", referenceTypeId: "i=35", displayName: "Pump", browseName: "1:Pump", nodeClass: 1 }]
          : nodeId === "ns=1;s=Pump"
            ? Array.from({ length: 5 }, (_, index) => ({
                nodeId: "ns=1;s=Part" + index,
                referenceTypeId: "i=47",
                displayName: "Part" + index,
                browseName: "1:Part" + index,
                nodeClass: 2,
              }))
            : [];
      return { handle, serviceResult: 0, result: { references: references.map((item) => ({ isForward: true, ...item })) } };
    });
  },
};

beforeAll(() => {
  class Observer {
    observe() {}
    unobserve() {}
    disconnect() {}
  }
  vi.stubGlobal("ResizeObserver", Observer);
  // A canvas larger than any graph here: React Flow draws only the cards in view, and jsdom
  // lays nothing out, so every element would measure 0 × 0 and no card would be in view.
  for (const [name, size] of [["offsetWidth", 20000], ["offsetHeight", 20000]] as const) {
    Object.defineProperty(HTMLElement.prototype, name, { configurable: true, get: () => size });
  }
  vi.stubGlobal(
    "DOMMatrixReadOnly",
    class {
      m22 = 1;
    },
  );
});

let workspace: GraphWorkspace;

beforeEach(() => {
  layoutCalls.length = 0;
  workspace = new GraphWorkspace(bridge);
  workspace.beginConnection();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete (window as { xqGraphExportAvailable?: boolean }).xqGraphExportAvailable;
  delete (window as { xqWindow?: unknown }).xqWindow;
});

async function renderLoaded() {
  render(
    <ThemeProvider theme={torvanTheme("light")}>
      <GraphPane workspace={workspace} enabled />
    </ThemeProvider>,
  );
  await screen.findByRole("article", { name: "Objects" });
  await waitFor(() => expect(workspace.getSnapshot().nodes.every((node) => !node.loading)).toBe(true));
}

const button = (name: string) => screen.getByRole("button", { name });
const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

describe("GraphPane", () => {
  it("offers only the legend while disconnected, and the legend explains the notation", () => {
    render(
      <ThemeProvider theme={torvanTheme("light")}>
        <GraphPane workspace={workspace} enabled={false} />
      </ThemeProvider>,
    );
    expect(screen.getByText("Connect to a server to visualize its address space.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Arrange" })).toBeNull();
    fireEvent.click(button("Legend"));
    const dialog = screen.getByRole("dialog", { name: "Graph legend" });
    for (const name of ["Object", "ObjectType", "Variable", "VariableType", "Method", "ReferenceType", "DataType", "View"]) {
      expect(within(dialog).getByText(name)).toBeTruthy();
    }
    expect(within(dialog).getByText("HasEventSource / HasInterface")).toBeTruthy();
    expect(within(dialog).getByText("Symmetric references")).toBeTruthy();
    expect(dialog.querySelectorAll(".xq-graph-legend-node .xq-graph-node-shadow")).toHaveLength(4);
    fireEvent.click(within(dialog).getByRole("button", { name: "Close" }));
  });

  it("keeps the cards of a connection being retried in view and inert, and drops them when the retry is given up", async () => {
    const pane = (enabled: boolean) => (
      <ThemeProvider theme={torvanTheme("light")}>
        <GraphPane workspace={workspace} enabled={enabled} />
      </ThemeProvider>
    );
    const { container, rerender } = render(pane(true));
    await screen.findByRole("article", { name: "Objects" });
    const disconnectedText = "Connect to a server to visualize its address space.";

    act(() => workspace.endConnection(true));
    rerender(pane(false));
    expect(screen.getByRole("article", { name: "Objects" })).toBeTruthy();
    expect(screen.queryByText(disconnectedText)).toBeNull();
    const canvas = container.querySelector(".xq-graph-pane") as HTMLElement & { inert: boolean };
    expect(canvas.inert || canvas.hasAttribute("inert")).toBe(true);
    // Its toolbar looks as inert as it is, and takes up its controls again on return.
    const toolbarControls = () => {
      const toolbar = screen.getByRole("toolbar", { name: "Graph tools" });
      const controls = ["Arrange", "Reset", "Legend", "Export"].map((name) => within(toolbar).getByRole("button", { name }) as HTMLButtonElement);
      const boxes = ["Title only", "Reference labels"].map((name) => within(toolbar).getByRole("checkbox", { name }) as HTMLInputElement);
      return { toolbar: toolbar.getAttribute("aria-disabled"), disabled: [...controls, ...boxes].map((control) => control.disabled) };
    };
    expect(toolbarControls()).toEqual({ toolbar: "true", disabled: [true, true, true, true, true, true] });
    rerender(pane(true));
    expect(toolbarControls()).toEqual({ toolbar: null, disabled: [false, false, false, false, false, false] });
    rerender(pane(false));

    act(() => workspace.endConnection(false));
    expect(screen.getByText(disconnectedText)).toBeTruthy();
    expect(screen.queryByRole("article", { name: "Objects" })).toBeNull();
  });

  // Each wheel listener added or removed anywhere makes WebKit restyle the whole document: once
  // the canvas is made, nothing the user does may add or remove one, yet the wheel still zooms.
  it("adds and removes no wheel listener once the canvas is made, and the wheel still zooms it", async () => {
    const added = vi.spyOn(EventTarget.prototype, "addEventListener");
    const removed = vi.spyOn(EventTarget.prototype, "removeEventListener");
    const wheelCalls = (spy: typeof added | typeof removed) => spy.mock.calls.filter(([type]) => type === "wheel");
    try {
      await renderLoaded();
      expect(wheelCalls(added).length).toBeGreaterThan(0);
      added.mockClear();
      removed.mockClear();

      // The first edge label (React listens to a portal's container as its first portal comes).
      fireEvent.click(within(screen.getByRole("article", { name: "Objects" })).getByRole("button", { name: "Show Pump in graph" }));
      await waitFor(() => expect(document.querySelector(".xq-graph-edge-label")?.textContent).toBe("Organizes"));
      // The toolbar's options, a held modifier key and a new canvas size (which made the
      // minimap and the canvas bind theirs again).
      const titleOnly = screen.getByRole("checkbox", { name: "Title only" });
      fireEvent.click(titleOnly);
      await waitFor(() => expect(workspace.getSnapshot().titleOnly).toBe(true));
      fireEvent.click(titleOnly);
      fireEvent.click(screen.getByRole("checkbox", { name: "Reference labels" }));
      fireEvent.click(screen.getByRole("button", { name: "Export" }));
      fireEvent.keyDown(document.body, { key: "Control", code: "ControlLeft" });
      fireEvent.keyUp(document.body, { key: "Control", code: "ControlLeft" });
      Object.defineProperty(HTMLElement.prototype, "offsetWidth", { configurable: true, get: () => 19000 });
      act(() => void window.dispatchEvent(new Event("resize")));
      await act(async () => {
        await nextFrame();
      });
      expect(workspace.getSnapshot().hideReferenceLabels).toBe(true);
      expect(wheelCalls(added)).toEqual([]);
      expect(wheelCalls(removed)).toEqual([]);

      const viewport = document.querySelector(".react-flow__viewport") as HTMLElement;
      const before = viewport.style.transform;
      fireEvent.wheel(document.querySelector(".react-flow__pane") as HTMLElement, { deltaY: -200, ctrlKey: true });
      await waitFor(() => expect(viewport.style.transform).not.toBe(before));
    } finally {
      added.mockRestore();
      removed.mockRestore();
      Object.defineProperty(HTMLElement.prototype, "offsetWidth", { configurable: true, get: () => 20000 });
    }
  });

  // A fit read the canvas's and the minimap's boxes, which forced a layout of the whole canvas
  // in the fit of a Graph pane made ahead and just laid out.
  it("fits the view without reading the page's layout", async () => {
    await renderLoaded();
    const viewport = document.querySelector(".react-flow__viewport") as HTMLElement;
    act(() => workspace.setPositions(new Map([["i=86", { x: 3000, y: 2000 }]])));
    const before = viewport.style.transform;
    const read = vi.spyOn(Element.prototype, "getBoundingClientRect");
    try {
      fireEvent.click(button("Fit View"));
      await waitFor(() => expect(viewport.style.transform).not.toBe(before));
      expect(read).not.toHaveBeenCalled();
    } finally {
      read.mockRestore();
    }
  });

  it("names every toolbar control and the card controls", async () => {
    await renderLoaded();
    const toolbar = screen.getByRole("toolbar", { name: "Graph tools" });
    for (const name of ["Arrange", "Reset", "Legend", "Export"]) {
      expect((within(toolbar).getByRole("button", { name }) as HTMLButtonElement).disabled).toBe(false);
    }
    expect((within(toolbar).getByRole("checkbox", { name: "Title only" }) as HTMLInputElement).checked).toBe(false);
    expect((within(toolbar).getByRole("checkbox", { name: "Reference labels" }) as HTMLInputElement).checked).toBe(true);
    const objects = screen.getByRole("article", { name: "Objects" });
    const toggle = within(objects).getByRole("button", { name: "Show Pump in graph" });
    expect(toggle.getAttribute("aria-expanded")).toBe("false");
    expect(within(objects).getByRole("button", { name: "Expand all hierarchical references" })).toBeTruthy();

    fireEvent.click(toggle);
    const pump = await screen.findByRole("article", { name: "Pump" });
    await within(pump).findByRole("button", { name: "Expand all components" });
    expect(within(pump).getByLabelText("Components: 5 references, scroll for more")).toBeTruthy();
    expect(within(objects).getByRole("button", { name: "Fold Pump back in" }).getAttribute("aria-expanded")).toBe("true");
    // The unfold arranges only the new node; everything else is held in place.
    await waitFor(() => expect(layoutCalls).toHaveLength(1));
    const pinned = layoutCalls[0].snapshot.nodes.filter((node) => !node.pinned).map((node) => node.nodeId);
    expect(pinned).toEqual(["ns=1;s=Pump"]);

    fireEvent.click(within(toolbar).getByRole("checkbox", { name: "Title only" }));
    expect(within(pump).queryByRole("button", { name: "Expand all components" })).toBeNull();
  });

  // Zoomed out too far to read, a card that comes into view makes no rows and an edge no label;
  // they come when the view is readable again, and a card's rows at once when it takes the focus.
  it("makes a card's rows and an edge's label only where they can be read or the card has the focus", async () => {
    await renderLoaded();
    const zoom = async (name: "Zoom In" | "Zoom Out", until: () => boolean) => {
      for (let step = 0; step < 12 && !until(); step += 1) fireEvent.click(screen.getByRole("button", { name }));
      expect(until()).toBe(true);
      await act(nextFrame);
    };
    const zoomedOut = () => document.querySelector(".xq-graph-pane[data-zoomed-out]") !== null;
    await zoom("Zoom Out", zoomedOut);
    fireEvent.click(within(screen.getByRole("article", { name: "Objects" })).getByRole("button", { name: "Show Pump in graph" }));
    const pump = await screen.findByRole("article", { name: "Pump" });
    await waitFor(() => expect(workspace.getSnapshot().nodes.every((node) => !node.loading)).toBe(true));
    await waitFor(() => expect(document.querySelector('.react-flow__edge[data-id="i=35|i=85|ns=1;s=Pump"]')).toBeTruthy());
    await act(nextFrame);
    await act(nextFrame);
    expect(pump.querySelector(".xq-graph-compartment")).toBeNull();
    expect(document.querySelector(".xq-graph-edge-label")).toBeNull();

    await zoom("Zoom In", () => !zoomedOut());
    await within(pump).findByRole("button", { name: "Expand all components" });
    await waitFor(() => expect(document.querySelector(".xq-graph-edge-label")?.textContent).toBe("Organizes"));

    // Folded, and shown again zoomed out, the card draws its rows once it has the focus.
    const objects = screen.getByRole("article", { name: "Objects" });
    fireEvent.click(within(objects).getByRole("button", { name: "Fold Pump back in" }));
    await waitFor(() => expect(screen.queryByRole("article", { name: "Pump" })).toBeNull());
    await zoom("Zoom Out", zoomedOut);
    fireEvent.click(within(objects).getByRole("button", { name: "Show Pump in graph" }));
    const again = await screen.findByRole("article", { name: "Pump" });
    await waitFor(() => expect(workspace.getSnapshot().nodes.every((node) => !node.loading)).toBe(true));
    await act(nextFrame);
    expect(again.querySelector(".xq-graph-compartment")).toBeNull();
    act(() => (again.closest(".react-flow__node") as HTMLElement).focus());
    await within(again).findByRole("button", { name: "Expand all components" });
  });

  // Zoomed out too far for the titles, a card comes as one box that keeps its name, its handles and
  // its edges; the view made readable again, or the card focused, draws it whole.
  it("draws a card that comes into a view zoomed far as a single box until the view is readable or it has the focus", async () => {
    await renderLoaded();
    const zoom = async (name: "Zoom In" | "Zoom Out", until: () => boolean) => {
      for (let step = 0; step < 16 && !until(); step += 1) fireEvent.click(screen.getByRole("button", { name }));
      expect(until()).toBe(true);
      await act(nextFrame);
    };
    const zoomedFar = () => document.querySelector(".xq-graph-pane[data-zoomed-far]") !== null;
    const objects = screen.getByRole("article", { name: "Objects" });
    const shellOf = (card: HTMLElement) => card.closest(".xq-graph-node-shell") as HTMLElement;
    const drawnAsBox = (name: string) => {
      const card = screen.getByRole("article", { name });
      return {
      box: shellOf(card).classList.contains("xq-graph-node-box"),
      outline: shellOf(card).querySelector(".xq-graph-node-frame, .xq-graph-node-sketch") !== null,
      title: card.querySelector(".xq-graph-card-header") !== null,
      handles: [...shellOf(card).querySelectorAll(".react-flow__handle")].map((handle) => handle.getAttribute("data-handleid")).sort(),
      };
    };
    const allHandles = ["source-bottom", "source-left", "source-right", "target-left", "target-right", "target-top"];
    const shown = async (name: string) => {
      const card = await screen.findByRole("article", { name });
      await waitFor(() => expect(workspace.getSnapshot().nodes.every((node) => !node.loading)).toBe(true));
      await act(nextFrame);
      await act(nextFrame);
      return card;
    };

    await zoom("Zoom Out", zoomedFar);
    fireEvent.click(within(objects).getByRole("button", { name: "Show Pump in graph" }));
    await shown("Pump");
    expect(drawnAsBox("Pump")).toEqual({ box: true, outline: false, title: false, handles: allHandles });
    expect(document.querySelector('.react-flow__edge[data-id="i=35|i=85|ns=1;s=Pump"] path')).toBeTruthy();
    // A card drawn before the view went far stays as it was.
    expect(drawnAsBox("Objects")).toMatchObject({ box: false, outline: true, title: true });

    await zoom("Zoom In", () => !zoomedFar());
    await waitFor(() => expect(drawnAsBox("Pump")).toEqual({ box: false, outline: true, title: true, handles: allHandles }));

    fireEvent.click(within(objects).getByRole("button", { name: "Fold Pump back in" }));
    await waitFor(() => expect(screen.queryByRole("article", { name: "Pump" })).toBeNull());
    await zoom("Zoom Out", zoomedFar);
    fireEvent.click(within(objects).getByRole("button", { name: "Show Pump in graph" }));
    const again = await shown("Pump");
    expect(drawnAsBox("Pump").box).toBe(true);
    act(() => (again.closest(".react-flow__node") as HTMLElement).focus());
    expect(drawnAsBox("Pump")).toMatchObject({ box: false, title: true });
    await within(screen.getByRole("article", { name: "Pump" })).findByRole("button", { name: "Expand all components" });
  });

  // The pane's marks follow the zoom both ways: zoomed out, the rows and labels go; zoomed far, the
  // titles too (the style sheet reads the marks).
  it("marks the pane zoomed out below the readable zoom and zoomed far below the titles' zoom", async () => {
    await renderLoaded();
    const state = () => {
      const transform = (document.querySelector(".react-flow__viewport") as HTMLElement).style.transform;
      const zoom = Number(/scale\(([\d.e+-]+)\)/.exec(transform)?.[1]);
      const pane = document.querySelector(".xq-graph-pane")!;
      return { zoom, out: pane.hasAttribute("data-zoomed-out"), far: pane.hasAttribute("data-zoomed-far") };
    };
    const seen = new Set<string>();
    for (const name of [...Array(14).fill("Zoom Out"), ...Array(14).fill("Zoom In")]) {
      fireEvent.click(button(name));
      await act(nextFrame);
      const { zoom, out, far } = state();
      expect({ out, far }).toEqual({ out: zoom < readableZoom, far: zoom < titleZoom });
      seen.add(`${out}/${far}`);
    }
    expect([...seen].sort()).toEqual(["false/false", "true/false", "true/true"]);
  });

  // A card React Flow has not measured is drawn wherever it lies, in view or not, and measuring
  // it searched the canvas and read each of its handles: a large unfold cost a layout of the
  // page per batch. The cards bring their handles' places along, so nothing is measured.
  it("draws an unfold's cards and edges without measuring them", async () => {
    await renderLoaded();
    const objects = screen.getByRole("article", { name: "Objects" });
    fireEvent.click(within(objects).getByRole("button", { name: "Show Pump in graph" }));
    const pump = await screen.findByRole("article", { name: "Pump" });
    const expand = await within(pump).findByRole("button", { name: "Expand all components" });
    await act(nextFrame);
    const searches = vi.spyOn(Element.prototype, "querySelectorAll");
    const reads = vi.spyOn(Element.prototype, "getBoundingClientRect");
    try {
      fireEvent.click(expand);
      await waitFor(() => expect(screen.getAllByRole("article", { name: /^Part/ })).toHaveLength(5));
      await waitFor(() => expect(document.querySelectorAll('.react-flow__edge[data-id^="i=47|ns=1;s=Pump|"]')).toHaveLength(5));
      await act(nextFrame);
      const handleReads = reads.mock.contexts.filter((element) => (element as Element).classList.contains("react-flow__handle"));
      expect(handleReads).toHaveLength(0);
      expect(searches.mock.calls.filter(([selector]) => String(selector).includes("react-flow__handle") || String(selector).startsWith(".react-flow__node["))).toHaveLength(0);
    } finally {
      searches.mockRestore();
      reads.mockRestore();
    }
  });

  // The unfold also starts an arrangement, whose progress re-renders the toolbar.
  it("renders only the cards an unfold changed", async () => {
    await renderLoaded();
    const objects = screen.getByRole("article", { name: "Objects" });
    fireEvent.click(within(objects).getByRole("button", { name: "Show Pump in graph" }));
    const pump = await screen.findByRole("article", { name: "Pump" });
    const expand = await within(pump).findByRole("button", { name: "Expand all components" });
    await act(nextFrame);
    strippedIds.length = 0;
    fireEvent.click(expand);
    await waitFor(() => expect(screen.getAllByRole("article", { name: /^Part/ })).toHaveLength(5));
    await act(nextFrame);
    // Objects and Types took no part in the unfold: their cards were not rendered again.
    expect(strippedIds).toContain("ns=1;s=Pump");
    expect(strippedIds).not.toContain("i=85");
    expect(strippedIds).not.toContain("i=86");
  });

  it("selects an edge on a click, and shows its label that the layout hid for want of room", async () => {
    await renderLoaded();
    fireEvent.click(within(screen.getByRole("article", { name: "Objects" })).getByRole("button", { name: "Show Pump in graph" }));
    await screen.findByRole("article", { name: "Pump" });
    await waitFor(() => expect(layoutCalls).toHaveLength(1));
    const { snapshot } = layoutCalls[0];
    const edgeId = "i=35|i=85|ns=1;s=Pump";
    const nodes = Object.fromEntries(snapshot.nodes.map((node) => [node.nodeId, { x: node.x, y: node.y, ports: [] }]));
    const route = { sourceHandle: "source-bottom", targetHandle: "target-top", sections: [[{ x: 220, y: 300 }, { x: 220, y: 400 }]], label: { x: 220, y: 350 }, labelHidden: true };
    await act(async () => layoutCalls[0].answer({ revision: snapshot.revision, nodes, routes: { [edgeId]: route } }));
    const edge = () => document.querySelector(`.react-flow__edge[data-id="${edgeId}"]`) as Element;
    const labels = () => [...document.querySelectorAll(".xq-graph-edge-label")].map((label) => label.textContent);
    await waitFor(() => expect(edge()).toBeTruthy());
    expect(labels()).not.toContain("Organizes");
    fireEvent.click(edge());
    await waitFor(() => expect(edge().classList.contains("selected")).toBe(true));
    expect(labels()).toContain("Organizes");
  });

  it("opens a card's menu on a right click and removes the card from the graph with it", async () => {
    await renderLoaded();
    const objects = screen.getByRole("article", { name: "Objects" });
    fireEvent.click(within(objects).getByRole("button", { name: "Show Pump in graph" }));
    const pump = await screen.findByRole("article", { name: "Pump" });
    expect(screen.queryByRole("menu", { name: "Graph node actions" })).toBeNull();
    fireEvent.contextMenu(pump, { clientX: 40, clientY: 60 });
    const menu = await screen.findByRole("menu", { name: "Graph node actions" });
    fireEvent.click(within(menu).getByRole("menuitem", { name: "Remove from graph" }));
    await waitFor(() => expect(screen.queryByRole("article", { name: "Pump" })).toBeNull());
    expect(workspace.getSnapshot().nodes.map((node) => node.nodeId)).not.toContain("ns=1;s=Pump");
  });

  it("runs a refused layout again, and shows a failed one in the toolbar", async () => {
    await renderLoaded();
    fireEvent.click(button("Arrange"));
    await waitFor(() => expect(layoutCalls).toHaveLength(1));
    expect((button("Arrange") as HTMLButtonElement).disabled).toBe(true);
    expect((button("Export") as HTMLButtonElement).disabled).toBe(true);
    const first = layoutCalls[0].snapshot;
    // The graph moved on while the worker ran: its answer is refused and the run repeats.
    act(() => workspace.setPosition("i=86", 900, 900));
    await act(async () => layoutCalls[0].answer({ revision: first.revision, nodes: {}, routes: {} }));
    await waitFor(() => expect(layoutCalls).toHaveLength(2));
    expect(layoutCalls[1].snapshot.revision).toBe(workspace.getSnapshot().revision);
    await act(async () => layoutCalls[1].fail(new Error("Graph layout worker failed")));
    expect((await screen.findByRole("alert")).textContent).toBe("Graph layout worker failed");
    expect((button("Arrange") as HTMLButtonElement).disabled).toBe(false);
  });

  it("cancels an arrange without an error", async () => {
    await renderLoaded();
    fireEvent.click(button("Arrange"));
    await waitFor(() => expect(layoutCalls).toHaveLength(1));
    fireEvent.click(button("Cancel"));
    await act(async () => layoutCalls[0].fail(new Error("Layout cancelled")));
    expect(screen.queryByRole("alert")).toBeNull();
    expect((button("Arrange") as HTMLButtonElement).disabled).toBe(false);
  });

  it.each([
    ["outside the program", false, "Export uses the native application save dialog. Please open the desktop app."],
    ["when the program answers that the save failed", true, "Could not write the file."],
  ])("gives the Export button back %s", async (_name, native, message) => {
    const posted: string[] = [];
    if (native) {
      Object.assign(window, { xqGraphExportAvailable: true, xqWindow: { postMessage: (text: string) => posted.push(text) } });
    }
    await renderLoaded();
    vi.useFakeTimers({ shouldAdvanceTime: true });
    fireEvent.click(button("Export"));
    fireEvent.click(screen.getByRole("menuitem", { name: "SVG" }));
    if (native) {
      await waitFor(() => expect(posted).toHaveLength(1));
      expect(posted[0].startsWith('export-graph:{"id":')).toBe(true);
      expect(button("Exporting…").hasAttribute("disabled")).toBe(true);
      // A save dialog left open is no lost reply: the button waits for the answer.
      await act(async () => vi.advanceTimersByTimeAsync(600000));
      expect(button("Exporting…").hasAttribute("disabled")).toBe(true);
      const { id } = JSON.parse(posted[0].slice("export-graph:".length)) as { id: string };
      act(() => {
        window.dispatchEvent(new CustomEvent("xq-export-result", { detail: { id, error: "Could not write the file." } }));
      });
    }
    expect((await screen.findByRole("alert")).textContent).toBe(message);
    expect((button("Export") as HTMLButtonElement).disabled).toBe(false);
  });
});

describe("cards drawn in slices", () => {
  // Objects organises a plant of 70 parts: more than one unfold batch and several frames' worth
  // of cards drawn whole.
  const parts = 70;
  const plant: GraphBridge = {
    async sendOperations(operations: readonly BridgeOperation[]): Promise<OperationResult[]> {
      return operations.map((operation, handle) => {
        const nodeId = (operation.nodeToBrowse as { nodeId: string } | undefined)?.nodeId ?? "";
        const references =
          nodeId === "i=85"
            ? [{ nodeId: "ns=1;s=Plant", referenceTypeId: "i=35", displayName: "Plant", browseName: "1:Plant", nodeClass: 1 }]
            : nodeId === "ns=1;s=Plant"
              ? Array.from({ length: parts }, (_, index) => ({
                  nodeId: "ns=1;s=Part" + index,
                  referenceTypeId: "i=47",
                  displayName: "Part" + index,
                  browseName: "1:Part" + index,
                  nodeClass: 1,
                }))
              : [];
        return { handle, serviceResult: 0, result: { references: references.map((item) => ({ isForward: true, ...item })) } };
      });
    },
  };

  const partCards = () => screen.queryAllByRole("article", { name: /^Part\d+$/ });
  const wholeParts = () => partCards().filter((card) => within(card).queryByRole("button", { name: "Load references" }));

  it("draws every card of a large unfold whole exactly once, also when cards go while others wait", async () => {
    workspace = new GraphWorkspace(plant);
    workspace.beginConnection();
    await renderLoaded();
    fireEvent.click(within(screen.getByRole("article", { name: "Objects" })).getByRole("button", { name: "Show Plant in graph" }));
    const expand = await within(await screen.findByRole("article", { name: "Plant" })).findByRole("button", {
      name: "Expand all components",
    });
    await act(nextFrame);
    fireEvent.click(expand);
    await waitFor(() => expect(partCards()).toHaveLength(parts));
    // The cards came as their titles first, and their bodies follow frame by frame.
    expect(wholeParts().length).toBeLessThan(parts);
    // A card waiting for its turn and a card already drawn go from the graph meanwhile.
    const waiting = partCards().find((card) => !within(card).queryByRole("button", { name: "Load references" }));
    // A card still a sketch has its handles: React Flow reads them from it when it measures it.
    expect(waiting?.closest(".react-flow__node")?.querySelectorAll(".react-flow__handle")).toHaveLength(6);
    const drawn = wholeParts()[0];
    const gone = [waiting, drawn].map((card) => card?.getAttribute("aria-label") ?? "");
    for (const name of gone) act(() => workspace.removeNode("ns=1;s=" + name));
    await waitFor(() => expect(wholeParts()).toHaveLength(parts - 2));
    const names = partCards().map((card) => card.getAttribute("aria-label"));
    expect(new Set(names).size).toBe(names.length);
    const wanted = Array.from({ length: parts }, (_, index) => "Part" + index).filter((name) => !gone.includes(name));
    expect([...names].sort()).toEqual([...wanted].sort());
    for (const card of partCards()) expect(within(card).getAllByRole("button", { name: "Load references" })).toHaveLength(1);
  });

  it("gives the next cards their turn when a woken card goes before it is drawn", async () => {
    const gate = new CardGate(1);
    expect(gate.admit()).toBe(true);
    expect(gate.admit()).toBe(false);
    const woken: string[] = [];
    const first = gate.wait(() => woken.push("first"));
    gate.wait(() => woken.push("second"));
    await nextFrame();
    await nextFrame();
    expect(woken).toEqual(["first"]);
    // The first card went before it was drawn: the second is not held back for it.
    first();
    await nextFrame();
    await nextFrame();
    expect(woken).toEqual(["first", "second"]);
    gate.dispose();
  });
});

describe("Show in Graph", () => {
  // A canvas of a common window: a wide graph does not fit it even at the smallest zoom.
  const canvas = { width: 1200, height: 800 };
  beforeEach(() => {
    for (const [name, size] of [["offsetWidth", canvas.width], ["offsetHeight", canvas.height]] as const) {
      Object.defineProperty(HTMLElement.prototype, name, { configurable: true, get: () => size });
    }
  });
  afterEach(() => {
    for (const name of ["offsetWidth", "offsetHeight"]) {
      Object.defineProperty(HTMLElement.prototype, name, { configurable: true, get: () => 20000 });
    }
  });

  const summary = (name: string) => ({
    nodeId: "ns=1;s=" + name,
    browseName: "1:" + name,
    browsePathElement: "",
    displayName: name,
    nodeClass: 1,
    referenceTypeId: "",
    typeDefinitionId: "",
    isForward: true,
    isRemote: false,
  });
  const view = () => {
    const transform = (document.querySelector(".react-flow__viewport") as HTMLElement | null)?.style.transform ?? "";
    const found = /translate\((-?[\d.e+-]+)px, ?(-?[\d.e+-]+)px\) scale\(([\d.e+-]+)\)/.exec(transform);
    if (!found) throw new Error("no view in " + JSON.stringify(transform));
    return { x: Number(found[1]), y: Number(found[2]), zoom: Number(found[3]) };
  };
  // The card's box on the canvas, from the workspace's position and the card's drawn height.
  const boxOnCanvas = (name: string) => {
    const node = workspace.getSnapshot().nodes.find((entry) => entry.nodeId === "ns=1;s=" + name);
    const article = screen.queryByRole("article", { name });
    if (!node || !article) return undefined;
    const { x, y, zoom } = view();
    const height = parseFloat((article.closest(".react-flow__node") as HTMLElement).style.height) || 0;
    return { left: node.x * zoom + x, top: node.y * zoom + y, right: (node.x + 280) * zoom + x, bottom: (node.y + height) * zoom + y, zoom };
  };

  it.each([
    // 40 cards side by side, about 14 400 px: at 0.12 the fit spans 1730 px, more than the canvas.
    ["a card added right of a graph too wide for the smallest zoom", 40, "Far", true],
    ["a card already shown at the far left of such a graph", 40, "Card0", true],
    ["a card added beside a graph that fits", 2, "Far", false],
  ])("brings %s into view", async (_name, count, shown, readable) => {
    await Promise.all(
      Array.from({ length: count }, (_, index) => workspace.ensureNode(summary("Card" + index), { x: 80 + 360 * index, y: 80 })),
    );
    const pane = (request: { node: ReturnType<typeof summary> } | null) => (
      <ThemeProvider theme={torvanTheme("light")}>
        <GraphPane workspace={workspace} enabled showRequest={request} />
      </ThemeProvider>
    );
    const { rerender } = render(pane(null));
    await screen.findByRole("article", { name: "Card0" });
    await act(nextFrame);
    rerender(pane({ node: summary(shown) }));
    if (shown === "Far") {
      // The arrangement leaves every card where it stands: the new one far right of the rest.
      await waitFor(() => expect(layoutCalls).toHaveLength(1));
      const { snapshot } = layoutCalls[0];
      const nodes = Object.fromEntries(snapshot.nodes.map((node) => [node.nodeId, { x: node.x, y: node.y, ports: [] }]));
      await act(async () => layoutCalls[0].answer({ revision: snapshot.revision, nodes, routes: {} }));
      expect(workspace.getSnapshot().nodes.find((node) => node.nodeId === "ns=1;s=Far")?.x).toBe(80 + 360 * count);
    }
    await waitFor(() => {
      const box = boxOnCanvas(shown);
      expect(box).toBeDefined();
      expect(box!.left).toBeGreaterThanOrEqual(0);
      expect(box!.right).toBeLessThanOrEqual(canvas.width);
      // Below the floating toolbar.
      expect(box!.top).toBeGreaterThanOrEqual(46);
      expect(box!.bottom).toBeLessThanOrEqual(canvas.height);
    });
    const { zoom } = view();
    if (readable) expect(zoom).toBe(1);
    // A graph that fits keeps the fit of every card.
    else for (const name of ["Card0", "Card1"]) expect(boxOnCanvas(name)!.zoom).toBeLessThanOrEqual(1.2);
    if (!readable) {
      expect(boxOnCanvas("Card0")!.left).toBeGreaterThanOrEqual(0);
      expect(boxOnCanvas("Far")!.right).toBeLessThanOrEqual(canvas.width);
    }
  });

  // 3 rows of 40 cards, about 14 400 px wide: fitted at the smallest zoom, the view takes the
  // middle 28 columns, some 80 cards that a view zoomed in on one card did not show.
  it("brings the cards of a fit into view a slice per frame, keeping the focused and selected card", async () => {
    await Promise.all(
      Array.from({ length: 120 }, (_, index) =>
        workspace.ensureNode(summary("Card" + index), { x: 80 + 360 * (index % 40), y: 80 + 240 * Math.floor(index / 40) }),
      ),
    );
    const pane = (request: { node: ReturnType<typeof summary> } | null) => (
      <ThemeProvider theme={torvanTheme("light")}>
        <GraphPane workspace={workspace} enabled showRequest={request} />
      </ThemeProvider>
    );
    const { rerender } = render(pane(null));
    await screen.findByRole("article", { name: "Card60" });
    await act(nextFrame);
    rerender(pane({ node: summary("Card60") }));
    await waitFor(() => expect(view().zoom).toBe(1));
    const middle = screen.getByRole("article", { name: "Card60" }).closest(".react-flow__node") as HTMLElement;
    fireEvent.click(middle);
    await waitFor(() => expect(middle.classList.contains("selected")).toBe(true));
    act(() => middle.focus());

    const layer = document.querySelector(".react-flow__nodes")!;
    const commits: number[] = [];
    const observer = new MutationObserver((records) =>
      commits.push(records.reduce((sum, record) => sum + [...record.addedNodes].filter((added) => added instanceof HTMLElement).length, 0)),
    );
    observer.observe(layer, { childList: true });
    const before = layer.querySelectorAll(".react-flow__node").length;
    fireEvent.click(button("Fit View"));
    const inFit = () => {
      const { x, zoom } = view();
      return workspace.getSnapshot().nodes.filter((node) => node.x * zoom + x < canvas.width && (node.x + 280) * zoom + x > 0).length;
    };
    await waitFor(() => {
      expect(view().zoom).toBeCloseTo(0.12);
      expect(layer.querySelectorAll(".react-flow__node").length).toBeGreaterThanOrEqual(inFit());
    });
    observer.disconnect();
    expect(inFit() - before).toBeGreaterThan(60);
    expect(before + commits.reduce((sum, count) => sum + count, 0)).toBeGreaterThanOrEqual(inFit());
    expect(Math.max(...commits)).toBeLessThanOrEqual(40);
    // The card the user worked with stayed mounted through the slices.
    expect(middle.isConnected).toBe(true);
    expect(document.activeElement).toBe(middle);
    expect(middle.classList.contains("selected")).toBe(true);
    // Held cards are no longer hidden from anything: the minimap draws every card.
    expect(document.querySelectorAll(".react-flow__minimap-node")).toHaveLength(120);
  });

  it("fits the cards below the toolbar at the height its observer reports, reading no layout for it", async () => {
    const plain = globalThis.ResizeObserver;
    const observers: { callback: ResizeObserverCallback; targets: Element[]; self: ResizeObserver }[] = [];
    vi.stubGlobal(
      "ResizeObserver",
      class {
        private readonly entry: (typeof observers)[number];
        constructor(callback: ResizeObserverCallback) {
          this.entry = { callback, targets: [], self: this as unknown as ResizeObserver };
          observers.push(this.entry);
        }
        observe(target: Element) {
          this.entry.targets.push(target);
        }
        unobserve() {}
        disconnect() {}
      },
    );
    try {
      await Promise.all(["Card0", "Card1"].map((name, index) => workspace.ensureNode(summary(name), { x: 80 + 360 * index, y: 80 })));
      render(
        <ThemeProvider theme={torvanTheme("light")}>
          <GraphPane workspace={workspace} enabled />
        </ThemeProvider>,
      );
      await screen.findByRole("article", { name: "Card0" });
      const toolbar = screen.getByRole("toolbar", { name: "Graph tools" });
      let reads = 0;
      Object.defineProperty(toolbar, "offsetHeight", { configurable: true, get: () => (reads += 1, canvas.height) });
      const observer = observers.find((entry) => entry.targets.includes(toolbar));
      expect(observer).toBeDefined();
      // Wrapped onto two lines, as in a narrow window.
      const entry = { target: toolbar, borderBoxSize: [{ blockSize: 120.4, inlineSize: 700 }] } as unknown as ResizeObserverEntry;
      act(() => observer!.callback([entry], observer!.self));
      fireEvent.click(button("Fit View"));
      await waitFor(() => expect(boxOnCanvas("Card0")!.top).toBeGreaterThanOrEqual(10 + 120 + 16));
      expect(boxOnCanvas("Card1")!.bottom).toBeLessThanOrEqual(canvas.height);
      expect(reads).toBe(0);
    } finally {
      vi.stubGlobal("ResizeObserver", plain);
    }
  });
});

describe("itemsToHold", () => {
  const canvas = { width: 1000, height: 500 };
  const row = (count: number, y = 0) =>
    Array.from({ length: count }, (_, index) => ({ id: "c" + index + "@" + y, x: index * 100, y, width: 50, height: 50 }));
  const zoomedIn = { x: 0, y: 0, zoom: 1 };
  const out = { x: 0, y: 0, zoom: 0.1 };

  it.each([
    ["a fit that brings no more cards than a slice", row(10), zoomedIn, out, 0],
    ["a fit that brings in 90 cards beyond the 10 in view", row(100), zoomedIn, out, 90 - 40],
    ["a view that leaves cards only", row(100), out, zoomedIn, 0],
    ["a pan that brings none into view", row(5), zoomedIn, { x: -5, y: 0, zoom: 1 }, 0],
  ])("holds back %s", (_name, cards, from, to, held) => {
    expect(itemsToHold(cards, from, to, canvas, 40)).toHaveLength(held);
  });

  it("holds those farthest from the middle of the new view, nearest first, and none already in view", () => {
    // 100 cards in a row, the view moved from the first ten to the whole row at 0.1: the middle
    // of the view lies at 5000, 2500 of the flow.
    const cards = row(100);
    const held = itemsToHold(cards, zoomedIn, out, canvas, 40);
    const x = (id: string) => cards.find((card) => card.id === id)!.x + 25;
    const distances = held.map((id) => Math.abs(x(id) - 5000));
    expect(distances).toEqual([...distances].sort((a, b) => a - b));
    expect(Math.min(...distances)).toBeGreaterThanOrEqual(Math.max(...cards.filter((card) => !held.includes(card.id) && card.x >= 1000).map((card) => Math.abs(x(card.id) - 5000))));
    expect(held.some((id) => cards.findIndex((card) => card.id === id) < 10)).toBe(false);
  });
});

describe("pane rules", () => {
  it.each([
    [3, 0, 0, 2],
    [100, 0, 0, 7],
    [100, 1000, 38, 45],
    [100, 5000, 94, 99],
    [6, 1000, 0, 5],
  ])("a compartment of %d rows at offset %d renders rows %d to %d", (count, offset, first, last) => {
    expect(compartmentRowWindow(count, offset)).toEqual({ first, last });
  });

  it.each([
    ["macos", "Linux x86_64", true],
    ["linux", "MacIntel", false],
    [undefined, "MacIntel", true],
    [undefined, "iPad", true],
    [undefined, "Linux x86_64", false],
  ])("platform %s on %s is macOS: %s", (platform, navigatorPlatform, mac) => {
    expect(isMacPlatform(platform, navigatorPlatform)).toBe(mac);
  });
});

describe("fitPaddingClearOfCorner", () => {
  // The canvas of a 860 × 560 window below a toolbar of one line, and its minimap's corner.
  const canvas = { width: 572, height: 487 };
  const padding = { top: 62, right: 34, bottom: 29, left: 34 };
  const corner = { width: 215, height: 165 };
  const card = (x: number, y: number) => ({ x, y, width: 100, height: 100 });
  const beside = { ...padding, right: corner.width };
  const above = { ...padding, bottom: corner.height };
  it.each([
    ["a tall graph whose lower right card lands under the minimap keeps its width free", [card(0, 0), card(300, 400)], beside],
    ["a wide graph whose lower right card lands under the minimap keeps its height free", [card(0, 0), card(700, 300)], above],
    ["cards clear of the corner keep the plain padding", [card(0, 300), card(700, 0)], padding],
    ["a single small card centred clear of the corner keeps the plain padding", [card(0, 0)], padding],
    ["no cards keep the plain padding", [], padding],
  ])("%s", (_name, cards, wanted) => {
    expect(fitPaddingClearOfCorner(cards, canvas, padding, corner, 1.2)).toEqual(wanted);
  });
});

describe("viewShowingCard", () => {
  const padding = { top: 62, right: 34, bottom: 29, left: 34 };
  const row = (count: number) => Array.from({ length: count }, (_, index) => ({ x: 360 * index, y: 0, width: 280, height: 120 }));
  it.each([
    ["a short card, at its own size", { width: 1200, height: 800 }, { x: 360 * 39, y: 0, width: 280, height: 120 }, 1],
    ["a card taller than the room, shrunk to fit it", { width: 1200, height: 400 }, { x: 0, y: 0, width: 280, height: 600 }, (400 - 62 - 29) / 600],
  ])("centres %s in the room below the toolbar when the graph does not fit", (_name, canvas, card, zoom) => {
    const view = viewShowingCard(row(40), card, canvas, padding, 1.2)!;
    expect(view.zoom).toBeCloseTo(zoom);
    const left = card.x * view.zoom + view.x;
    const top = card.y * view.zoom + view.y;
    expect(left + (card.width * view.zoom) / 2).toBeCloseTo((padding.left + canvas.width - padding.right) / 2);
    expect(top).toBeGreaterThanOrEqual(padding.top - 1e-6);
    expect(top + card.height * view.zoom).toBeLessThanOrEqual(canvas.height - padding.bottom + 1e-6);
  });

  it("leaves a graph that fits at the smallest zoom to the fit", () => {
    expect(viewShowingCard(row(20), row(20)[19], { width: 1200, height: 800 }, padding, 1.2)).toBeUndefined();
  });
});

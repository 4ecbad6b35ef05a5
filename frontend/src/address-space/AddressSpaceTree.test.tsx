import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AddressSpaceTree, NamespaceArrayProvider, childrenFromReferences, createRootTree, normalizeReference, type TreeNode } from "./index";

afterEach(cleanup);

function child(nodeId: string, displayName: string, nodeClass = 1): TreeNode {
  return childrenFromReferences([normalizeReference({ nodeId, browseName: "2:" + displayName, displayName, nodeClass })])[0];
}

// Objects open with Kettle (closed, Temperature loaded inside) and a method Start.
function fixture(): TreeNode {
  const root = createRootTree();
  const objects = root.children[0];
  const kettle = child("ns=2;s=Kettle", "Kettle");
  kettle.children = [child("ns=2;s=Temperature", "Temperature", 2)];
  kettle.loaded = true;
  objects.children = [kettle, child("ns=2;s=Start", "Start", 4)];
  objects.expanded = objects.loaded = true;
  return root;
}

function renderTree(root: TreeNode, extra: Record<string, unknown> = {}) {
  const handlers = {
    onToggle: vi.fn(),
    onSelect: vi.fn(),
    onCall: vi.fn(),
    onMonitor: vi.fn(),
    onAddNode: vi.fn(),
    onAddReference: vi.fn(),
    onDeleteNode: vi.fn(),
  };
  render(<AddressSpaceTree root={root} enabled hideRoot selectedNodeId="i=85" {...handlers} {...extra} />);
  return handlers;
}

const row = (name: string) => screen.getByRole("treeitem", { name });

describe("AddressSpaceTree", () => {
  it("shows the expanded rows with their tooltip, selection and a single call per double click", () => {
    const handlers = renderTree(fixture());
    expect(screen.getAllByRole("treeitem").map((item) => item.getAttribute("aria-label"))).toEqual(["Objects", "Kettle", "Start", "Types", "Views"]);
    expect(row("Kettle").title).toBe("Kettle — ns=2;s=Kettle · Object");
    expect(row("Kettle").style.paddingLeft).toBe("25px");
    expect(row("Objects").getAttribute("aria-selected")).toBe("true");
    expect(row("Objects").tabIndex).toBe(0);
    const call = within(row("Start")).getByRole("button", { name: "Call Start" });
    // A row button's own tooltip shows alone: an empty title stops the row's native one, which
    // the desktop would draw over it.
    expect(call.getAttribute("title")).toBe("");
    fireEvent.click(call, { detail: 1 });
    fireEvent.click(call, { detail: 2 });
    fireEvent.doubleClick(call);
    expect(handlers.onCall).toHaveBeenCalledTimes(1);
    expect(handlers.onCall.mock.calls[0][1]).toMatchObject({ nodeId: "i=85" });
    expect(handlers.onToggle).not.toHaveBeenCalled();
    expect(handlers.onSelect).not.toHaveBeenCalled();
  });

  it("toggles from the toggle and by double click, and moves with the arrow keys", () => {
    const handlers = renderTree(fixture());
    fireEvent.doubleClick(row("Kettle"));
    expect(handlers.onToggle).toHaveBeenLastCalledWith(expect.objectContaining({ nodeId: "ns=2;s=Kettle" }));
    // Two clicks on the toggle are two toggles; the double click they make must not add a third.
    const toggle = row("Kettle").querySelector(".xq-tree-toggle") as HTMLElement;
    fireEvent.click(toggle);
    fireEvent.click(toggle);
    fireEvent.doubleClick(toggle);
    expect(handlers.onToggle).toHaveBeenCalledTimes(3);
    fireEvent.click(row("Kettle"));
    expect(handlers.onSelect).toHaveBeenLastCalledWith(expect.objectContaining({ nodeId: "ns=2;s=Kettle" }));
    const tree = screen.getByRole("tree", { name: "Address space" });
    fireEvent.keyDown(tree, { key: "ArrowLeft" }); // Kettle is closed: to its parent
    expect(handlers.onSelect).toHaveBeenLastCalledWith(expect.objectContaining({ nodeId: "i=85" }));
    fireEvent.keyDown(tree, { key: "ArrowLeft" }); // Objects is open: collapse it
    expect(handlers.onToggle).toHaveBeenLastCalledWith(expect.objectContaining({ nodeId: "i=85" }));
    fireEvent.keyDown(tree, { key: "ArrowDown" });
    fireEvent.keyDown(tree, { key: "ArrowDown" });
    expect(document.activeElement).toBe(row("Start"));
  });

  it("draws only the rows that changed when a branch opens above others, which keep their place in the document", () => {
    const root = fixture();
    const [kettle, start] = root.children[0].children;
    // Every draw of Start's row reads its name.
    let startDrawn = 0;
    Object.defineProperty(start, "displayName", { get: () => (startDrawn++, "Start") });
    const handlers = { onToggle: vi.fn(), onSelect: vi.fn(), onCall: vi.fn() };
    const { rerender } = render(<AddressSpaceTree root={root} enabled hideRoot selectedNodeId="i=85" {...handlers} />);
    const startRow = row("Start");
    const drawnBefore = startDrawn;
    kettle.expanded = true;
    rerender(<AddressSpaceTree root={{ ...root }} enabled hideRoot selectedNodeId="ns=2;s=Kettle" {...handlers} />);
    expect(screen.getAllByRole("treeitem").map((item) => item.getAttribute("aria-label"))).toEqual(["Objects", "Kettle", "Temperature", "Start", "Types", "Views"]);
    expect(startDrawn).toBe(drawnBefore);
    expect(row("Start")).toBe(startRow);
    // Its handlers still find it where it now stands.
    fireEvent.click(within(startRow).getByRole("button", { name: "Call Start" }), { detail: 1 });
    expect(handlers.onCall).toHaveBeenCalledWith(expect.objectContaining({ nodeId: "ns=2;s=Start" }), expect.objectContaining({ nodeId: "i=85" }));
    fireEvent.click(startRow);
    expect(handlers.onSelect).toHaveBeenLastCalledWith(expect.objectContaining({ nodeId: "ns=2;s=Start" }));
  });

  it.each([
    ["a variable", "Temperature", ["Monitor Value", "Add Node…", "Add Reference…", "Delete Node…"]],
    ["a method", "Start", ["Call", "Add Node…", "Add Reference…", "Delete Node…"]],
    ["an object", "Kettle", ["Add Node…", "Add Reference…", "Delete Node…"]],
  ])("offers the context menu of %s", (_label, name, items) => {
    const root = fixture();
    root.children[0].children[0].expanded = true;
    const handlers = renderTree(root);
    fireEvent.contextMenu(row(name));
    expect(screen.getAllByRole("menuitem").map((item) => item.textContent)).toEqual(items);
    fireEvent.click(screen.getByRole("menuitem", { name: "Delete Node…" }));
    expect(handlers.onDeleteNode).toHaveBeenCalledWith(expect.objectContaining({ displayName: name }), expect.anything());
  });

  it.each([
    ["by Escape", (menu: HTMLElement) => fireEvent.keyDown(menu, { key: "Escape" })],
    ["by a click beside it", () => fireEvent.click(document.querySelector(".MuiBackdrop-root") as HTMLElement)],
  ])("closes its menu %s, gives the focus back to the row and keeps the menu in the page out of reach", async (_how, close) => {
    const root = fixture();
    root.children[0].children[0].expanded = true;
    const onShowInGraph = vi.fn();
    renderTree(root, { onShowInGraph });
    const items = () => within(screen.getByRole("menu")).getAllByRole("menuitem").map((item) => item.textContent);
    for (const [name, offered] of [["Temperature", "Monitor Value"], ["Start", "Call"]]) {
      row(name).focus();
      fireEvent.contextMenu(row(name));
      expect(items()).toEqual(["Show in Graph", offered, "Add Node…", "Add Reference…", "Delete Node…"]);
      expect(document.activeElement?.getAttribute("role")).toBe("menuitem");
      close(screen.getByRole("menu"));
      // Closed once its paper's transition is over.
      await waitFor(() => expect(document.querySelector(".MuiPopover-root.MuiModal-hidden")).not.toBeNull());
      expect(screen.queryByRole("menu")).toBeNull();
      expect(document.activeElement).toBe(row(name));
      // One overlay, made at the first opening, stays: hidden from assistive technology, its
      // entries out of reach of the keyboard, and the pointer going through it to the page.
      const overlays = document.querySelectorAll(".MuiPopover-root");
      expect(overlays).toHaveLength(1);
      expect(overlays[0].getAttribute("aria-hidden")).toBe("true");
      expect(getComputedStyle(overlays[0]).pointerEvents).toBe("none");
      expect(getComputedStyle(overlays[0].querySelector(".MuiPopover-paper") as Element).visibility).toBe("hidden");
    }
    fireEvent.contextMenu(row("Kettle"));
    fireEvent.click(screen.getByRole("menuitem", { name: "Show in Graph" }));
    expect(onShowInGraph).toHaveBeenCalledWith(expect.objectContaining({ displayName: "Kettle" }), expect.objectContaining({ nodeId: "i=85" }));
  });

  it("puts only a window of rows in the document for a folder of ten thousand children", () => {
    const root = fixture();
    const objects = root.children[0];
    objects.children = childrenFromReferences(
      Array.from({ length: 10_000 }, (_, index) => normalizeReference({ nodeId: "ns=2;i=" + index, displayName: "Child " + index, nodeClass: 2 })),
    );
    renderTree(root, { selectedNodeId: "ns=2;i=9999" });
    const drawn = screen.getAllByRole("treeitem");
    expect(drawn.length).toBeLessThanOrEqual(40);
    expect(drawn[0].getAttribute("aria-label")).toBe("Objects");
    expect(drawn[0].style.position).toBe("absolute");
  });

  it("keeps the focused row, and its focus, when a branch opens or closes across the windowing threshold", () => {
    const root = fixture();
    const objects = root.children[0];
    objects.children = childrenFromReferences(
      Array.from({ length: 500 }, (_, index) => normalizeReference({ nodeId: "ns=2;i=" + index, displayName: "Child " + index, nodeClass: 2 })),
    );
    const handlers = { onToggle: vi.fn(), onSelect: vi.fn() };
    const { rerender } = render(<AddressSpaceTree root={root} enabled hideRoot selectedNodeId="i=85" {...handlers} />);
    const focused = row("Objects");
    focused.focus();
    for (const expanded of [false, true]) {
      objects.expanded = expanded;
      rerender(<AddressSpaceTree root={{ ...root }} enabled hideRoot selectedNodeId="i=85" {...handlers} />);
      expect(row("Objects")).toBe(focused);
      expect(document.activeElement).toBe(focused);
    }
    // The keys still reach the tree from the row: Left closes Objects again.
    fireEvent.keyDown(document.activeElement as Element, { key: "ArrowLeft" });
    expect(handlers.onToggle).toHaveBeenLastCalledWith(expect.objectContaining({ nodeId: "i=85" }));
  });

  it("puts the node and its id as text on a drag and tells who is dragging it until the drag ends", () => {
    const onNodeDrag = vi.fn();
    renderTree(fixture(), { onNodeDrag });
    const data = new Map<string, string>();
    const dataTransfer = { setData: (type: string, value: string) => data.set(type, value), effectAllowed: "" };
    fireEvent.dragStart(row("Kettle"), { dataTransfer });
    const node = { nodeId: "ns=2;s=Kettle", browseName: "2:Kettle", displayName: "Kettle", nodeClass: 1 };
    expect(JSON.parse(data.get("application/x-xq-address-space-node") ?? "")).toEqual(node);
    expect(data.get("text/plain")).toBe("ns=2;s=Kettle");
    expect(onNodeDrag).toHaveBeenLastCalledWith(node);
    fireEvent.dragEnd(row("Kettle"));
    expect(onNodeDrag).toHaveBeenLastCalledWith(undefined);
  });

  it("reacts to nothing while disconnected", () => {
    const handlers = renderTree(fixture(), { enabled: false });
    fireEvent.keyDown(screen.getByRole("tree", { hidden: true }), { key: "ArrowDown" });
    expect(handlers.onSelect).not.toHaveBeenCalled();
    expect(screen.getAllByRole("treeitem", { hidden: true })[0].getAttribute("draggable")).toBe("false");
  });
});

describe("Tree view settings", () => {
  const namespaces = [
    { index: 0, uri: "http://opcfoundation.org/UA/" },
    { index: 2, uri: "urn:distillery" },
    { index: 3, uri: "urn:devices" },
  ];
  const cache = { subscribeNamespaceArray: () => () => undefined, peekNamespaceArray: () => namespaces };

  async function open(onNamespaceColorsChange = vi.fn()) {
    render(
      <NamespaceArrayProvider cache={cache} enabled>
        <AddressSpaceTree
          root={fixture()}
          enabled
          hideRoot
          onToggle={vi.fn()}
          onSelect={vi.fn()}
          namespaceColors={[{ uri: "urn:devices", color: "#112233", enabled: true }]}
          onNamespaceColorsChange={onNamespaceColorsChange}
        />
      </NamespaceArrayProvider>,
    );
    const settings = within(row("Objects")).getByRole("button", { name: "Tree view settings" });
    expect(settings.getAttribute("title")).toBe("");
    fireEvent.click(settings);
    // The dialog comes in a chunk of its own on its first opening.
    return { onNamespaceColorsChange, dialog: await screen.findByRole("dialog", { name: "Tree view settings" }) };
  }

  it("hands both changed colours over in one call when it closes", async () => {
    const { onNamespaceColorsChange, dialog } = await open();
    expect(within(dialog).getByRole("checkbox", { name: "0 · http://opcfoundation.org/UA/" })).toHaveProperty("checked", true);
    expect(within(dialog).getByRole("checkbox", { name: "2 · urn:distillery" })).toHaveProperty("checked", false);
    fireEvent.change(within(dialog).getByLabelText("Color for namespace 2"), { target: { value: "#aa0000" } });
    fireEvent.change(within(dialog).getByLabelText("Color for namespace 3"), { target: { value: "#00bb00" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Close" }));
    expect(onNamespaceColorsChange).toHaveBeenCalledTimes(1);
    const rules = onNamespaceColorsChange.mock.calls[0][0] as { uri: string; color: string; enabled: boolean }[];
    expect(rules.find((rule) => rule.uri === "urn:devices")).toEqual({ uri: "urn:devices", color: "#00bb00", enabled: true });
    expect(rules.find((rule) => rule.uri === "urn:distillery")).toEqual({ uri: "urn:distillery", color: "#aa0000", enabled: false });
  });

  it("calls nothing when closed without changes, and Select all turns every namespace on", async () => {
    const first = await open();
    fireEvent.click(within(first.dialog).getByRole("button", { name: "Close" }));
    expect(first.onNamespaceColorsChange).not.toHaveBeenCalled();
    cleanup();
    const second = await open();
    fireEvent.click(within(second.dialog).getByRole("button", { name: "Select all" }));
    fireEvent.click(within(second.dialog).getByRole("button", { name: "Close" }));
    const rules = second.onNamespaceColorsChange.mock.calls[0][0] as { uri: string; enabled: boolean }[];
    expect(rules.every((rule) => rule.enabled)).toBe(true);
  });

  it("colours a row by the enabled rule of its namespace", async () => {
    await open();
    const dialog = screen.getByRole("dialog", { name: "Tree view settings" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Close" }));
    // Kettle lives in namespace 2 (no rule on), Objects in namespace 0 (on by default).
    expect(row("Kettle").style.getPropertyValue("--xq-namespace-color")).toBe("");
    expect(row("Objects").style.getPropertyValue("--xq-namespace-color")).not.toBe("");
  });
});

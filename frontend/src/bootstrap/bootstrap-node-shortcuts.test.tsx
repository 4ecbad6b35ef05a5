import { act, cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { fakeBridge } from "../bridge/tests/fake-bridge";
import { mountApplication } from "./bootstrap-node-shortcuts";
import { installFakeWorkspace, setWindowGlobal, type FakeWorkspace } from "./tests/fake-workspace";

let root: HTMLElement;
let workspace: FakeWorkspace;
// The window's own root: unmounted before the test ends, so none of its work is left to run
// after the test page is gone.
let unmount: (() => void) | undefined;

beforeEach(() => {
  setWindowGlobal("xqBridge", fakeBridge(0));
  workspace = installFakeWorkspace("xqShortcutsWorkspace");
  root = document.createElement("div");
  document.body.append(root);
});

afterEach(() => {
  act(() => unmount?.());
  unmount = undefined;
  cleanup();
  root.remove();
  setWindowGlobal("xqBridge", undefined);
  setWindowGlobal("xqShortcutsWorkspace", undefined);
});

const state = (extra: Record<string, unknown> = {}) => ({
  schemaVersion: 1,
  endpointUrl: "opc.tcp://127.0.0.1:4840",
  connectionState: "connected",
  rows: [],
  monitoredNodeIds: [],
  ...extra,
});

describe("the Node Shortcuts window", () => {
  // As WebKit shows a tree drag to this window: its NodeId as text, not the node's own type.
  it("adds the node the main window drags when its id is dropped as text, and no other text", async () => {
    act(() => {
      unmount = mountApplication(root);
    });
    await waitFor(() => expect(workspace.listening()).toBe(true));
    const level = { nodeId: "ns=1;i=1301", browseName: "1:Level", displayName: "Level", nodeClass: 2 };
    act(() => workspace.publish(state({ draggedNode: level })));
    const table = await screen.findByRole("region", { name: "Node Shortcuts" });
    const textDrag = (text: string) => ({ dataTransfer: { types: ["text/plain"], getData: () => text, dropEffect: "none" } });
    fireEvent.dragOver(table, textDrag("ns=1;i=1301"));
    expect(table.getAttribute("data-dragging")).toBe("true");
    fireEvent.drop(table, textDrag("ns=1;i=9999"));
    fireEvent.drop(table, textDrag("ns=1;i=1301"));
    expect(workspace.actions).toEqual([{ type: "add", node: level, endpointUrl: "opc.tcp://127.0.0.1:4840" }]);

    // Once the drag is over, the same text is only text.
    act(() => workspace.publish(state()));
    fireEvent.drop(table, textDrag("ns=1;i=1301"));
    expect(workspace.actions).toHaveLength(1);
  });
});

import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { fakeBridge, type FakeBridge } from "../bridge/tests/fake-bridge";
import { mountApplication } from "./bootstrap-datachange";
import { installFakeWorkspace, setWindowGlobal, type FakeWorkspace } from "./tests/fake-workspace";

let bridge: FakeBridge;
let root: HTMLElement;
let workspace: FakeWorkspace;
// The window's own root: unmounted before the test ends, so none of its work is left to run
// after the test page is gone.
let unmount: (() => void) | undefined;

beforeEach(() => {
  bridge = fakeBridge(0);
  setWindowGlobal("xqBridge", bridge);
  workspace = installFakeWorkspace("xqWorkspace");
  root = document.createElement("div");
  document.body.append(root);
});

afterEach(() => {
  act(() => unmount?.());
  unmount = undefined;
  cleanup();
  root.remove();
  setWindowGlobal("xqBridge", undefined);
  setWindowGlobal("xqWorkspace", undefined);
});

const state = (revision: number, label: string) => ({
  schemaVersion: 1,
  revision,
  connectionState: "connected",
  monitoringBusy: false,
  subscriptions: [{ resource: 10, subscriptionId: 7 }],
  dataChanges: [{ resource: 20, subscription: 10, nodeId: "ns=1;i=1302", attributeId: 13, label, browseName: "1:Temperature" }],
  defaultSubscription: 10,
  selectedNode: { nodeId: "i=85", browseName: "Objects", displayName: "Objects", nodeClass: 1 },
});

// The actions a user's change sends; the window's own requests for the current values aside.
const userActions = () => workspace.actions.filter((action) => (action as { type?: unknown }).type !== "requestState");

const valueRequests = () =>
  workspace.actions.filter((action): action is { type: string; token: string } => (action as { type?: unknown }).type === "requestState");

function setDocumentShown(shown: boolean) {
  Object.defineProperty(document, "visibilityState", { value: shown ? "visible" : "hidden", configurable: true });
  document.dispatchEvent(new Event("visibilitychange"));
}

describe("the Data Change window", () => {
  it("asks for the stored state, shows it in revision order and follows the values it receives", async () => {
    act(() => {
      unmount = mountApplication(root);
    });
    await waitFor(() => expect(workspace.requests()).toBe(1));
    act(() => workspace.publish(state(3, "Kettle temperature")));
    await screen.findByText("Kettle temperature");
    act(() => workspace.publish(state(2, "Older label")));
    expect(screen.queryByText("Older label")).toBeNull();
    expect(screen.queryByRole("region", { name: "Subscriptions" })).toBeNull();

    await act(async () => {
      bridge.notification([{ type: "dataChange", monitoredItem: 20, value: { UaType: 6, Value: 41 } }]);
      await Promise.resolve();
    });
    await screen.findByText("41");
  });

  it("shows the last value of a burst and keeps it when the main window publishes the items again", async () => {
    act(() => {
      unmount = mountApplication(root);
    });
    await waitFor(() => expect(workspace.listening()).toBe(true));
    act(() => workspace.publish(state(1, "Kettle temperature")));
    await screen.findByText("Kettle temperature");
    await act(async () => {
      bridge.notification([{ type: "dataChange", monitoredItem: 20, value: { UaType: 6, Value: 41 } }]);
      bridge.notification([{ type: "dataChange", monitoredItem: 20, value: { UaType: 6, Value: 42 } }]);
      await Promise.resolve();
    });
    await screen.findByText("42");
    expect(screen.queryByText("41")).toBeNull();
    // The publication carries no value of its own time: the one received stays.
    act(() => workspace.publish(state(2, "Boiler temperature")));
    await screen.findByText("Boiler temperature");
    expect(screen.getByText("42")).toBeTruthy();
  });

  it("sends a removal back to the main window as an action", async () => {
    act(() => {
      unmount = mountApplication(root);
    });
    await waitFor(() => expect(workspace.listening()).toBe(true));
    act(() => workspace.publish(state(1, "Kettle temperature")));
    (await screen.findByRole("button", { name: "Remove item" })).click();
    expect(userActions()).toEqual([{ type: "removeDataChange", resource: 20 }]);
  });

  // As WebKit shows a tree drag to this window: its NodeId as text, not the node's own type.
  it("adds the node the main window drags when its id is dropped as text, and no other text", async () => {
    act(() => {
      unmount = mountApplication(root);
    });
    await waitFor(() => expect(workspace.listening()).toBe(true));
    const level = { nodeId: "ns=1;i=1301", browseName: "1:Level", displayName: "Level", nodeClass: 2 };
    act(() => workspace.publish({ ...state(1, "Kettle temperature"), draggedNode: level }));
    const items = await screen.findByRole("region", { name: "DataChange MonitoredItems" });
    const textDrag = (text: string) => ({ dataTransfer: { types: ["text/plain"], getData: () => text, dropEffect: "none" } });
    fireEvent.dragOver(items, textDrag("ns=1;i=1301"));
    expect(items.getAttribute("data-dragging")).toBe("true");
    fireEvent.drop(items, textDrag("ns=1;i=9999"));
    fireEvent.drop(items, textDrag("ns=1;i=1301"));
    expect(userActions()).toEqual([
      { type: "addDataChange", settings: expect.objectContaining({ nodeId: "ns=1;i=1301", label: "Level" }), answer: expect.any(String) },
    ]);

    // Once the drag is over, the same text is only text.
    act(() => workspace.publish(state(2, "Kettle temperature")));
    fireEvent.drop(items, textDrag("ns=1;i=1301"));
    expect(userActions()).toHaveLength(1);
  });

  // The stored state has the values of the last change of the items: a value that arrived
  // before the window opened, or while it was hidden, and does not change again is only in the
  // main window's answer.
  it("shows the current values from the main window's answer when it opens and when it shows again", async () => {
    const withValue = (revision: number, Value: number, answers?: string) => ({
      ...state(revision, "NoHistory"),
      dataChanges: [{ ...state(revision, "NoHistory").dataChanges[0], value: { UaType: 11, Value } }],
      ...(answers ? { answers } : {}),
    });
    act(() => {
      unmount = mountApplication(root);
    });
    await waitFor(() => expect(valueRequests()).toHaveLength(1));
    const [opened] = valueRequests();
    act(() => workspace.publish(state(1, "NoHistory")));
    act(() => workspace.publish(withValue(2, 1.5, opened.token)));
    await screen.findByText("1.5");

    try {
      act(() => setDocumentShown(false));
      act(() => setDocumentShown(true));
      await waitFor(() => expect(valueRequests()).toHaveLength(2));
      const shownAgain = valueRequests()[1];
      expect(shownAgain.token).not.toBe(opened.token);
      // The stored answer to the earlier request comes first, then the answer to this one.
      act(() => workspace.publish(withValue(2, 1.5, opened.token)));
      act(() => workspace.publish(withValue(3, 3.5, shownAgain.token)));
      await screen.findByText("3.5");
      expect(screen.queryByText("1.5")).toBeNull();
    } finally {
      setDocumentShown(true);
    }
  });

  // The main window answers the dialog's item with its state: a refusal leaves the dialog
  // open with what was typed and says why here.
  it("keeps the item dialog open with its entries until the main window's answer, and tells a refusal", async () => {
    act(() => {
      unmount = mountApplication(root);
    });
    await waitFor(() => expect(workspace.listening()).toBe(true));
    act(() => workspace.publish(state(1, "Kettle temperature")));
    const apply = async () => {
      const dialog = await screen.findByRole("dialog", { name: "Add DataChange MonitoredItem" });
      const button = within(dialog).getByRole("button", { name: "Apply" });
      await waitFor(() => expect(button).toHaveProperty("disabled", false));
      fireEvent.click(button);
      await waitFor(() => expect(button).toHaveProperty("disabled", true));
      return { dialog, button, asked: userActions().at(-1) as { type: string; answer: string; settings: { nodeId: string } } };
    };
    fireEvent.click(await screen.findByRole("button", { name: "Add item" }));
    const nodeId = within(await screen.findByRole("dialog", { name: "Add DataChange MonitoredItem" })).getByRole("textbox", { name: "NodeId" });
    fireEvent.change(nodeId, { target: { value: "ns=1;s=NoSuchNode" } });

    const refused = await apply();
    expect(refused.asked).toMatchObject({ type: "addDataChange", settings: { nodeId: "ns=1;s=NoSuchNode" } });
    // Another item's answer is none of this dialog's.
    act(() => workspace.publish({ ...state(2, "Kettle temperature"), answered: { token: "other", applied: true } }));
    expect(refused.dialog.isConnected).toBe(true);
    act(() => workspace.publish({ ...state(3, "Kettle temperature"), answered: { token: refused.asked.answer, applied: false, error: "BadNodeIdUnknown" } }));
    await waitFor(() => expect(refused.button).toHaveProperty("disabled", false));
    expect(nodeId).toHaveProperty("value", "ns=1;s=NoSuchNode");
    expect(await screen.findByText("Add monitored item failed")).toBeTruthy();
    // The note stands under the dialog in this narrow window: the dialog says it too.
    expect(within(refused.dialog).getByRole("alert").textContent).toBe("BadNodeIdUnknown");

    fireEvent.change(nodeId, { target: { value: "ns=1;i=1302" } });
    expect(within(refused.dialog).queryByRole("alert")).toBeNull();
    const made = await apply();
    expect(made.asked.answer).not.toBe(refused.asked.answer);
    act(() => workspace.publish({ ...state(6, "Kettle temperature"), answered: { token: made.asked.answer, applied: true } }));
    await waitFor(() => expect(made.dialog.isConnected).toBe(false));
  });
});

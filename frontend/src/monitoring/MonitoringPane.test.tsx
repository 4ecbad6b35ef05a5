import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { loadDataTable } from "../shared/components";
import { nodeDragType } from "../address-space";
import { ItemValues } from "./item-values";
import { MonitoringPane, type MonitoringPaneProps } from "./MonitoringPane";
import { indexRangeSyntaxMessage } from "./monitoring-pane-model";

// How often each item's NodeId cell was drawn: a row drawn again draws it again.
const nodeIdDraws = vi.hoisted(() => new Map<string, number>());
vi.mock("../shared/components", async (importOriginal) => {
  const original = await importOriginal<typeof import("../shared/components")>();
  function NodeIdCell(props: Parameters<typeof original.NodeIdCell>[0]) {
    const key = String(props.value);
    nodeIdDraws.set(key, (nodeIdDraws.get(key) ?? 0) + 1);
    return original.NodeIdCell(props);
  }
  return { ...original, NodeIdCell };
});

// The tables here are read as the grid draws them, not its placeholder.
beforeAll(async () => {
  await loadDataTable();
});

afterEach(cleanup);

const subscription = {
  resource: 10,
  subscriptionId: 7,
  publishingEnabled: true,
  publishingInterval: 500,
  lifetimeCount: 10000,
  maxKeepAliveCount: 10,
  maxNotificationsPerPublish: 0,
  priority: 0,
};

const item = {
  resource: 20,
  subscription: 10,
  monitoredItemId: 3,
  nodeId: "ns=2;s=Temperature",
  indexRange: "",
  browseName: "2:Temperature",
  label: "Kettle temperature",
  nodeClass: 2,
  attributeId: 13,
  samplingInterval: 250,
  queueSize: 1,
  discardOldest: true,
  deadbandType: 0,
  deadbandValue: 0,
  timestampsToReturn: 2,
  monitoringMode: 2,
};

function pane(props: Partial<MonitoringPaneProps> = {}) {
  const callbacks = {
    onAddDataChange: vi.fn(),
    onDropDataChange: vi.fn(),
    onRemoveDataChange: vi.fn(),
    onCreateHandled: vi.fn(),
  };
  const all: MonitoringPaneProps = { subscriptions: [], dataChanges: [], enabled: true, mode: "data-change", ...callbacks, ...props };
  const view = render(<MonitoringPane {...all} />);
  return { ...callbacks, rerender: (next: Partial<MonitoringPaneProps>) => view.rerender(<MonitoringPane {...all} {...next} />) };
}

function drop(node: object) {
  const data = new Map([[nodeDragType, JSON.stringify(node)]]);
  const dataTransfer = { types: [nodeDragType], getData: (type: string) => data.get(type) ?? "", dropEffect: "none" };
  const target = screen.getByRole("region", { name: "DataChange MonitoredItems" });
  fireEvent.dragOver(target, { dataTransfer });
  fireEvent.drop(target, { dataTransfer });
}

describe("MonitoringPane", () => {
  it("asks for a node while the items table is empty and adds a dropped Variable at once", () => {
    const { onDropDataChange } = pane();
    expect(screen.getByText("Drag node here")).toBeTruthy();
    drop({ nodeId: "ns=2;s=Temperature", browseName: "2:Temperature", displayName: "Temperature", nodeClass: 2 });
    expect(onDropDataChange).toHaveBeenCalledWith(expect.objectContaining({ nodeId: "ns=2;s=Temperature" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("opens the Add dialog for a dropped Object, on its DisplayName", async () => {
    const { onAddDataChange } = pane({ subscriptions: [subscription], defaultSubscription: 10 });
    drop({ nodeId: "ns=2;s=Kettle", browseName: "2:Kettle", displayName: "Kettle", nodeClass: 1 });
    const dialog = screen.getByRole("dialog", { name: "Add DataChange MonitoredItem" });
    expect(within(dialog).getByRole("combobox", { name: "Attribute" }).textContent).toBe("DisplayName");
    expect(within(dialog).getByRole("combobox", { name: "Subscription" }).textContent).toBe("#7 (Default)");
    fireEvent.click(within(dialog).getByRole("button", { name: "Apply" }));
    expect(onAddDataChange).toHaveBeenCalledWith(expect.objectContaining({ nodeId: "ns=2;s=Kettle", attributeId: 4, subscription: 10, label: "Kettle" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it("ignores drops while disconnected", () => {
    const { onDropDataChange } = pane({ enabled: false });
    drop({ nodeId: "ns=2;s=Temperature", browseName: "", displayName: "", nodeClass: 2 });
    expect(onDropDataChange).not.toHaveBeenCalled();
  });

  it.each([
    ["connected and idle with a selection", { enabled: true, busy: false, selectedDataChange: 20 }, [true, true, true]],
    ["without a selection", { enabled: true, busy: false }, [true, false, false]],
    ["busy", { enabled: true, busy: true, selectedDataChange: 20 }, [false, false, false]],
    ["disconnected", { enabled: false, selectedDataChange: 20 }, [false, false, false]],
  ])("enables the item buttons when %s", (_case, props, expected) => {
    pane({ subscriptions: [subscription], dataChanges: [item], ...props });
    const enabled = ["Add item", "Modify item", "Remove item"].map(
      (name) => !(screen.getByRole("button", { name }) as HTMLButtonElement).disabled,
    );
    expect(enabled).toEqual(expected);
  });

  it("shows an item's typed value and the subscription's server id", () => {
    pane({ subscriptions: [subscription], dataChanges: [{ ...item, value: { UaType: 11, Value: 21.5, Status: 0 } }] });
    const row = screen.getByText("Kettle temperature").closest('[role="row"]') as HTMLElement;
    expect(within(row).getByText("21.5").getAttribute("title")).toContain("Value: 21.5");
    expect(within(row).getByText("7")).toBeTruthy();
    expect(within(row).getByText("Value")).toBeTruthy();
    fireEvent.doubleClick(within(row).getByText("21.5"));
    expect(screen.getByRole("dialog", { name: "DataValue Details" })).toBeTruthy();
  });

  it("copies a value too large for the page from the item's node, as the item reads it", async () => {
    const page = globalThis as unknown as Record<string, unknown>;
    const posted: Record<string, unknown>[] = [];
    page.xqPlatform = "linux";
    page.xqWindow = {
      postMessage(message: string) {
        const request = JSON.parse(message.slice("binary-clipboard:".length)) as Record<string, unknown>;
        posted.push(request);
        queueMicrotask(() => (page.__xqBinaryClipboardReceive as (raw: unknown) => void)({ id: request.id, success: true, base64: "" }));
      },
    };
    try {
      const bridge = { sendOperations: vi.fn(async () => []), subscribeNotifications: () => () => undefined, subscribeNotificationBatches: () => () => undefined } as unknown as MonitoringPaneProps["bridge"];
      const large = { ...item, indexRange: "0:19999", value: { UaType: 11, Value: Array.from({ length: 20000 }, (_, i) => i), Status: 0 } };
      pane({ bridge, subscriptions: [subscription], dataChanges: [large] });
      const row = screen.getByText("Kettle temperature").closest('[role="row"]') as HTMLElement;
      fireEvent.doubleClick(within(row).getByRole("gridcell", { name: /Double\[20000\]|0, 1, 2/ }));
      const dialog = screen.getByRole("dialog", { name: "DataValue Details" });
      fireEvent.click(within(dialog).getByRole("button", { name: "Copy" }));
      fireEvent.click(await screen.findByRole("menuitem", { name: "Raw value as JSON" }));
      expect(await within(dialog).findByText("Copied")).toBeTruthy();
      expect(posted).toEqual([
        expect.objectContaining({ action: "copyValue", nodeId: "ns=2;s=Temperature", attributeId: 13, indexRange: "0:19999", format: "raw", encoding: "json" }),
      ]);
    } finally {
      delete page.xqPlatform;
      delete page.xqWindow;
    }
  });

  it("follows each item's values while the rows stay, and opens the value that came last", async () => {
    const other = { ...item, resource: 21, monitoredItemId: 4, label: "Kettle level", value: { UaType: 11, Value: 3, Status: 0 } };
    const { rerender } = pane({ subscriptions: [subscription], dataChanges: [item, other] });
    const rowOf = (label: string) => screen.getByText(label).closest('[role="row"]') as HTMLElement;
    const withValue = (value: number) => ({ ...item, value: { UaType: 11, Value: value, Status: 0 } });
    // The first value comes after the item was listed without one.
    act(() => rerender({ subscriptions: [subscription], dataChanges: [withValue(21.5), other] }));
    expect(await within(rowOf("Kettle temperature")).findByText("21.5")).toBeTruthy();
    act(() => rerender({ subscriptions: [subscription], dataChanges: [withValue(22.25), other] }));
    expect(await within(rowOf("Kettle temperature")).findByText("22.25")).toBeTruthy();
    expect(within(rowOf("Kettle level")).getByText("3")).toBeTruthy();
    // The row the grid keeps was listed without a value: the details open all the same.
    fireEvent.doubleClick(within(rowOf("Kettle temperature")).getByText("22.25"));
    expect(screen.getByRole("dialog", { name: "DataValue Details" })).toBeTruthy();
    // A change of the item itself still reaches its row, with the value it has.
    act(() => rerender({ subscriptions: [subscription], dataChanges: [{ ...withValue(22.25), label: "Kettle" }, other] }));
    await screen.findByText("Kettle");
    expect(within(rowOf("Kettle")).getByText("22.25")).toBeTruthy();
  });

  it("follows a live source's values while its rows keep older ones, and keeps its details open", async () => {
    const withValue = (value: number) => ({ ...item, value: { UaType: 11, Value: value, Status: 0 } });
    const rows = [withValue(1)];
    let current: MonitoringPaneProps["dataChanges"] = rows;
    const listeners = new Set<() => void>();
    const liveItems = {
      subscribe: (listener: () => void) => (listeners.add(listener), () => void listeners.delete(listener)),
      current: () => current,
    };
    const write = (value: number) => {
      current = [withValue(value)];
      for (const listener of [...listeners]) listener();
    };
    const { rerender } = pane({ subscriptions: [subscription], dataChanges: rows, liveItems });
    const row = () => screen.getByText("Kettle temperature").closest('[role="row"]') as HTMLElement;
    act(() => write(2.5));
    expect(await within(row()).findByText("2.5")).toBeTruthy();
    fireEvent.doubleClick(within(row()).getByText("2.5"));
    const dialog = screen.getByRole("dialog", { name: "DataValue Details" });
    act(() => write(3.75));
    expect(await within(row()).findByText("3.75")).toBeTruthy();
    expect(dialog.isConnected).toBe(true);
    // The pane drawn again for another reason, with the rows as they were: the newest value stays.
    act(() => rerender({ subscriptions: [subscription], dataChanges: rows, liveItems, selectedDataChange: 20 }));
    expect(within(row()).getByText("3.75")).toBeTruthy();
  });

  it("keeps each value cell's subscription while the values change", async () => {
    const withValue = (value: number) => ({ ...item, value: { UaType: 11, Value: value, Status: 0 } });
    let current: MonitoringPaneProps["dataChanges"] = [withValue(1)];
    const listeners = new Set<() => void>();
    const liveItems = {
      subscribe: (listener: () => void) => (listeners.add(listener), () => void listeners.delete(listener)),
      current: () => current,
    };
    pane({ subscriptions: [subscription], dataChanges: current, liveItems });
    const row = () => screen.getByText("Kettle temperature").closest('[role="row"]') as HTMLElement;
    await within(row()).findByText("1");
    const subscribe = vi.spyOn(ItemValues.prototype, "subscribe");
    for (const value of [2.5, 3.75, 4.125]) {
      current = [withValue(value)];
      act(() => listeners.forEach((listener) => listener()));
      expect(await within(row()).findByText(String(value))).toBeTruthy();
    }
    expect(subscribe).not.toHaveBeenCalled();
    subscribe.mockRestore();
  });

  it("leaves the rows alone when the mark, the subscriptions or the connection change, and shows the change in the cells", async () => {
    const listed = Array.from({ length: 3 }, (_, index) => ({
      ...item,
      resource: 30 + index,
      monitoredItemId: 30 + index,
      label: `Item ${index}`,
      nodeId: `ns=2;s=Item${index}`,
      value: { UaType: 11, Value: index + 0.5, Status: 0 },
    }));
    // The owner makes the mark anew each time it draws the pane.
    const silent = (since = "2026-12-28T21:00:00.000Z") => ({ reason: "silent" as const, lastAnswerAt: since });
    const { rerender } = pane({ subscriptions: [subscription], dataChanges: listed, stale: silent() });
    await screen.findByText("ns=2;s=Item2");
    const rowOf = (label: string) => screen.getByText(label).closest('[role="row"]') as HTMLElement;

    nodeIdDraws.clear();
    act(() => rerender({ subscriptions: [subscription], dataChanges: listed, stale: silent() }));
    act(() => rerender({ subscriptions: [{ ...subscription, publishingInterval: 1000 }], dataChanges: listed, stale: silent() }));
    expect([...nodeIdDraws.keys()]).toEqual([]);

    // What the cells show does change them, the rows staying as they were: the mark's time, the
    // subscription's server id, the mark gone and the connection back.
    act(() => rerender({ subscriptions: [{ ...subscription, publishingInterval: 1000 }], dataChanges: listed, stale: silent("2026-12-28T21:05:00.000Z") }));
    expect(within(rowOf("Item 0")).getByText("Stale").closest("[title]")?.getAttribute("title")).toContain("21:05:00");
    act(() => rerender({ subscriptions: [{ ...subscription, subscriptionId: 9 }], dataChanges: listed, stale: null }));
    expect(within(rowOf("Item 1")).getByText("9")).toBeTruthy();
    expect(within(rowOf("Item 1")).queryByText("Stale")).toBeNull();
    const defaultBox = () => screen.getByRole<HTMLInputElement>("checkbox", { name: "Default subscription #9" });
    act(() => rerender({ subscriptions: [{ ...subscription, subscriptionId: 9 }], dataChanges: listed, stale: null, enabled: false }));
    expect(defaultBox().disabled).toBe(true);
    act(() => rerender({ subscriptions: [{ ...subscription, subscriptionId: 9 }], dataChanges: listed, stale: null, enabled: true, defaultSubscription: 10 }));
    expect(defaultBox().disabled).toBe(false);
    expect(defaultBox().checked).toBe(true);
    expect([...nodeIdDraws.keys()]).toEqual([]);
  });

  it("removes the selected item", () => {
    const { onRemoveDataChange } = pane({ subscriptions: [subscription], dataChanges: [item], selectedDataChange: 20 });
    fireEvent.click(screen.getByRole("button", { name: "Remove item" }));
    expect(onRemoveDataChange).toHaveBeenCalledWith(20);
  });

  it("opens a monitor request once and closes its dialog when the connection goes", () => {
    const request = { revision: 3, node: { nodeId: "ns=2;s=Level", browseName: "2:Level", displayName: "Level", nodeClass: 2 }, attributeId: 14 };
    const { onCreateHandled, rerender } = pane({ createRequest: request });
    const dialog = screen.getByRole("dialog", { name: "Add DataChange MonitoredItem" });
    expect(within(dialog).getByRole("combobox", { name: "Attribute" }).textContent).toBe("DataType");
    // With no subscription yet, the one choice is shown as chosen.
    expect(within(dialog).getByRole("combobox", { name: "Subscription" }).textContent).toBe("Create default");
    expect(onCreateHandled).toHaveBeenCalledWith(3);
    act(() => rerender({ createRequest: request, enabled: false }));
    expect(screen.queryByRole("dialog", { name: "Add DataChange MonitoredItem" })).toBeNull();
  });

  it("hides the Subscriptions table in the Data Change window", () => {
    pane({ showSubscriptions: false });
    expect(screen.queryByRole("region", { name: "Subscriptions" })).toBeNull();
    expect(screen.queryByRole("separator", { name: "Resize monitoring tables" })).toBeNull();
  });
});

describe("the item dialog", () => {
  const node = { nodeId: "ns=2;s=Levels", browseName: "2:Levels", displayName: "Levels", nodeClass: 2 };
  const field = (dialog: HTMLElement, name: string) => within(dialog).getByRole<HTMLInputElement>("textbox", { name });
  const apply = (dialog: HTMLElement) => within(dialog).getByRole<HTMLButtonElement>("button", { name: "Apply" });
  const type = (dialog: HTMLElement, name: string, text: string) => fireEvent.change(field(dialog, name), { target: { value: text } });

  it("refuses a malformed index range in the field, before anything is sent", () => {
    const { onAddDataChange } = pane({ node, subscriptions: [subscription], defaultSubscription: 10 });
    fireEvent.click(screen.getByRole("button", { name: "Add item" }));
    const dialog = screen.getByRole("dialog", { name: "Add DataChange MonitoredItem" });
    type(dialog, "Index range", "abc");
    expect(within(dialog).getByText(indexRangeSyntaxMessage)).toBeTruthy();
    expect(apply(dialog).disabled).toBe(true);
    type(dialog, "Index range", "5:2");
    expect(within(dialog).getByText("In 5:2 the first index must be lower than the second.")).toBeTruthy();
    expect(apply(dialog).disabled).toBe(true);
    type(dialog, "Index range", "2:5");
    expect(within(dialog).queryByText(/first index must be lower/)).toBeNull();
    fireEvent.click(apply(dialog));
    expect(onAddDataChange).toHaveBeenCalledTimes(1);
    expect(onAddDataChange).toHaveBeenCalledWith(expect.objectContaining({ nodeId: "ns=2;s=Levels", indexRange: "2:5" }));
  });

  it("modifies an item whatever range it was created with: that field is not the user's to mend", () => {
    const onModifyDataChange = vi.fn();
    pane({ subscriptions: [subscription], dataChanges: [{ ...item, indexRange: "abc" }], selectedDataChange: 20, onModifyDataChange });
    fireEvent.click(screen.getByRole("button", { name: "Modify item" }));
    const dialog = screen.getByRole("dialog", { name: "Modify DataChange MonitoredItem" });
    expect(within(dialog).queryByText(indexRangeSyntaxMessage)).toBeNull();
    fireEvent.click(apply(dialog));
    expect(onModifyDataChange).toHaveBeenCalledWith(20, expect.objectContaining({ indexRange: "abc" }));
  });

  // The callers report a refusal themselves and answer it with its sentence, or undefined when
  // nothing was made for no reason to tell; a change made answers true.
  it.each([
    ["adding", "Add item", "Add DataChange MonitoredItem", "onAddDataChange"],
    ["modifying", "Modify item", "Modify DataChange MonitoredItem", "onModifyDataChange"],
  ] as const)("waits for the server when %s, and keeps what the user typed when it refuses, saying why", async (_case, button, title, callback) => {
    const refusal = "Create monitored item failed with status BadNodeIdUnknown (0x80340000)";
    const answers: ((done: boolean | undefined | { refused: string }) => void)[] = [];
    const calls = vi.fn(() => new Promise<boolean | undefined | { refused: string }>((resolve) => answers.push(resolve)));
    pane({ node, subscriptions: [subscription], defaultSubscription: 10, dataChanges: [item], selectedDataChange: 20, [callback]: calls });
    fireEvent.click(screen.getByRole("button", { name: button }));
    const dialog = screen.getByRole("dialog", { name: title });
    type(dialog, "Label", "Level, upper half");
    if (callback === "onAddDataChange") type(dialog, "Index range", "9");
    fireEvent.click(apply(dialog));
    expect(calls).toHaveBeenCalledTimes(1);
    expect(apply(dialog).disabled).toBe(true);

    await act(async () => answers[0]({ refused: refusal }));
    expect(dialog.isConnected).toBe(true);
    expect(within(dialog).getByRole("alert").textContent).toBe(refusal);
    expect(field(dialog, "Label").value).toBe("Level, upper half");
    if (callback === "onAddDataChange") expect(field(dialog, "Index range").value).toBe("9");
    expect(apply(dialog).disabled).toBe(false);

    // Mending the settings clears the sentence; so does applying them again, the same refused
    // twice showing it again.
    type(dialog, "Label", "Level");
    expect(within(dialog).queryByRole("alert")).toBeNull();
    fireEvent.click(apply(dialog));
    await act(async () => answers[1]({ refused: refusal }));
    expect(within(dialog).getByRole("alert").textContent).toBe(refusal);
    fireEvent.click(apply(dialog));
    expect(within(dialog).queryByRole("alert")).toBeNull();
    await act(async () => answers[2](undefined));
    expect(dialog.isConnected).toBe(true);
    expect(within(dialog).queryByRole("alert")).toBeNull();

    fireEvent.click(apply(dialog));
    await act(async () => answers[3](true));
    expect(screen.queryByRole("dialog", { name: title })).toBeNull();
  });
});

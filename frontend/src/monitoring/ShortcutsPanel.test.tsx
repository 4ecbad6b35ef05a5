import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { loadDataTable } from "../shared/components";
import { trendWindowMilliseconds } from "./shortcut-trends";
import { nodeDragType } from "../address-space";
import { ShortcutsPanel, type ShortcutPanelRow } from "./ShortcutsPanel";

// The rows each table was handed, render by render.
const handedRows = vi.hoisted(() => [] as unknown[]);
vi.mock("../shared/components", async (importOriginal) => {
  const original = await importOriginal<typeof import("../shared/components")>();
  function DataTable(props: Parameters<typeof original.DataTable>[0]) {
    handedRows.push(props.rows);
    return original.DataTable(props);
  }
  return { ...original, DataTable };
});

// The tables here are read as the grid draws them, not its placeholder.
beforeAll(async () => {
  await loadDataTable();
});

afterEach(cleanup);

const temperature: ShortcutPanelRow = {
  nodeId: "ns=1;i=1302",
  browseName: "1:Temperature",
  displayName: "Temperature",
  nodeClass: 2,
  monitoredItem: 20,
  value: { UaType: 11, Value: 48.5 },
  lastUpdate: new Date(2026, 11, 19, 9, 5, 7, 42).getTime(),
};
const start: ShortcutPanelRow = { nodeId: "ns=1;i=2001", browseName: "1:Start", displayName: "Start", nodeClass: 4, objectId: "ns=1;i=1000" };

function panel(rows: readonly ShortcutPanelRow[], enabled = true) {
  const callbacks = { onAdd: vi.fn(), onRemove: vi.fn(), onCall: vi.fn(), onShowDataChange: vi.fn(), onPopOut: vi.fn() };
  render(<ShortcutsPanel rows={rows} enabled={enabled} {...callbacks} />);
  return callbacks;
}

describe("ShortcutsPanel", () => {
  it("adds a node dropped on the empty table while connected", () => {
    const { onAdd } = panel([]);
    expect(screen.getByText("Drag node here")).toBeTruthy();
    const node = { nodeId: "ns=1;i=1301", browseName: "1:Level", displayName: "Level", nodeClass: 2 };
    const dataTransfer = { types: [nodeDragType], getData: () => JSON.stringify(node), dropEffect: "none" };
    const table = screen.getByRole("region", { name: "Node Shortcuts" });
    fireEvent.dragOver(table, { dataTransfer });
    fireEvent.drop(table, { dataTransfer });
    expect(onAdd).toHaveBeenCalledWith(node);
  });

  it("shows a variable's value and update time, and calls a method on its object", () => {
    const { onCall, onRemove, onShowDataChange } = panel([temperature, start]);
    const row = screen.getByText("Temperature").closest('[role="row"]') as HTMLElement;
    expect(within(row).getByText("48.5")).toBeTruthy();
    expect(within(row).getByText("09:05:07.042")).toBeTruthy();
    fireEvent.click(within(row).getByRole("button", { name: "Show Temperature in DataChange" }));
    expect(onShowDataChange).toHaveBeenCalledWith("ns=1;i=1302");
    fireEvent.click(screen.getByRole("button", { name: "Call Start" }));
    expect(onCall).toHaveBeenCalledWith(expect.objectContaining({ nodeId: "ns=1;i=2001" }), "ns=1;i=1000");
    fireEvent.click(screen.getByRole("button", { name: "Remove Start shortcut" }));
    expect(onRemove).toHaveBeenCalledWith("ns=1;i=2001");
  });

  it("says Disconnected instead of a stale value", () => {
    panel([temperature], false);
    expect(screen.getByText("Disconnected")).toBeTruthy();
    expect(screen.queryByText("48.5")).toBeNull();
  });
});

describe("what a value change redraws", () => {
  const level: ShortcutPanelRow = { ...temperature, nodeId: "ns=1;i=1301", browseName: "1:Level", displayName: "Level", monitoredItem: 21 };
  const trend = { startedAt: 0, boolean: false, points: [{ time: 0, value: 1 }] };

  it("reads only the changed shortcut's trend, however often the host hands a new callback", () => {
    const read = vi.fn((_nodeId: string) => trend);
    const props = { enabled: true, monitoredNodeIds: [temperature.nodeId, level.nodeId] };
    const { rerender } = render(<ShortcutsPanel rows={[temperature, level]} readTrend={(nodeId) => read(nodeId)} {...props} />);
    expect(new Set(read.mock.calls.map(([nodeId]) => nodeId))).toEqual(new Set([temperature.nodeId, level.nodeId]));
    read.mockClear();
    const changed = { ...level, value: { UaType: 11, Value: 12.5 }, lastUpdate: level.lastUpdate! + 1000 };
    rerender(<ShortcutsPanel rows={[temperature, changed]} readTrend={(nodeId) => read(nodeId)} {...props} />);
    expect(screen.getByText("12.5")).toBeTruthy();
    expect(read.mock.calls.map(([nodeId]) => nodeId).every((nodeId) => nodeId === level.nodeId)).toBe(true);
    expect(read).toHaveBeenCalled();
  });
});

describe("what the panel hands the grid", () => {
  const level: ShortcutPanelRow = { ...temperature, nodeId: "ns=1;i=1301", browseName: "1:Level", displayName: "Level", monitoredItem: 21 };

  // The grid lays out and draws every row it is handed anew: a value must reach only its cells.
  it.each([
    ["a new value", { value: { UaType: 11, Value: 3 }, lastUpdate: 5000 }, false],
    ["an error", { error: "Monitoring stopped" }, false],
    ["a new name", { displayName: "Level 2" }, true],
    ["a monitored item gone", { monitoredItem: undefined }, true],
  ])("hands it new rows for %s only when the names, class or item changed", (_case, change, handedNew) => {
    const { rerender } = render(<ShortcutsPanel rows={[temperature, level]} enabled />);
    const before = handedRows[handedRows.length - 1];
    rerender(<ShortcutsPanel rows={[temperature, { ...level, ...change }]} enabled />);
    expect(handedRows[handedRows.length - 1] !== before).toBe(handedNew);
    const row = screen.getByText(handedNew && "displayName" in change ? "Level 2" : "Level").closest('[role="row"]') as HTMLElement;
    if ("value" in change) expect(within(row).getByText("3")).toBeTruthy();
    if ("error" in change) expect(within(row).getByText("Monitoring stopped")).toBeTruthy();
  });

  it("shows the values that changed while the rows stayed", () => {
    const { rerender } = render(<ShortcutsPanel rows={[temperature, level]} enabled />);
    const later = [{ ...temperature, value: { UaType: 11, Value: 50.25 } }, { ...level, value: { UaType: 11, Value: 7 } }];
    rerender(<ShortcutsPanel rows={later} enabled />);
    expect(screen.getByText("50.25")).toBeTruthy();
    expect(screen.getByText("7")).toBeTruthy();
    rerender(<ShortcutsPanel rows={later} enabled={false} />);
    expect(screen.getAllByText("Disconnected")).toHaveLength(2);
  });
});

describe("the sparklines' clock", () => {
  // A trend whose points all lie before its five minutes draws a flat line that time does not
  // move: its window keeps no timer.
  it.each([
    ["a point within the last five minutes", -1000, 1],
    ["every point older than five minutes", -trendWindowMilliseconds - 1000, 0],
  ])("runs for %s", (_case, age, timers) => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    try {
      const now = Date.now();
      const trend = { startedAt: now - 2 * trendWindowMilliseconds, boolean: false, points: [{ time: now + age, value: 1 }] };
      render(<ShortcutsPanel rows={[temperature]} enabled monitoredNodeIds={[temperature.nodeId]} readTrend={() => trend} />);
      expect(screen.getByRole("button", { name: "Trend of Temperature" })).toBeTruthy();
      expect(vi.getTimerCount()).toBe(timers);
      cleanup();
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });

  it("stops once the newest point leaves the five minutes", () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
    try {
      const now = Date.now();
      const trend = { startedAt: now - trendWindowMilliseconds, boolean: false, points: [{ time: now - trendWindowMilliseconds + 1500, value: 1 }] };
      render(<ShortcutsPanel rows={[temperature]} enabled monitoredNodeIds={[temperature.nodeId]} readTrend={() => trend} />);
      expect(vi.getTimerCount()).toBe(1);
      act(() => vi.advanceTimersByTime(3000));
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });
});

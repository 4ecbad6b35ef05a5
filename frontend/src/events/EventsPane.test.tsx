import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { loadDataTable } from "../shared/components";
import { PaneVisibility, PaneVisibilityProvider } from "../shared/pane-shown";
import type { BridgeNotification } from "../bridge/messages";
import { EventItemDialog, EventsPane } from "./EventsPane";
import { defaultEventItemSettings } from "./event-model";
import { EventItemsController } from "./events";

// How often each table (and the item dialog, as "dialog") was drawn, and the rows a table was
// last drawn with, by its name.
const tableDraws = vi.hoisted(() => new Map<string, number>());
const tableRows = vi.hoisted(() => new Map<string, readonly unknown[]>());
vi.mock("../shared/components", async (importOriginal) => {
  const original = await importOriginal<typeof import("../shared/components")>();
  function DataTable(props: Parameters<typeof original.DataTable>[0]) {
    const name = String(props["aria-label"] ?? "");
    tableDraws.set(name, (tableDraws.get(name) ?? 0) + 1);
    tableRows.set(name, props.rows ?? []);
    return original.DataTable(props);
  }
  function StandardDialog(props: Parameters<typeof original.StandardDialog>[0]) {
    tableDraws.set("dialog", (tableDraws.get("dialog") ?? 0) + 1);
    return original.StandardDialog(props);
  }
  return { ...original, DataTable, StandardDialog };
});

beforeAll(async () => {
  await loadDataTable();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  tableDraws.clear();
  tableRows.clear();
});

const shared = "This query shares subexpressions; keep it in Query mode to preserve those references";

// The native normalisation of a query that is valid as text but has no blocks.
function bridge() {
  const asked: string[] = [];
  return {
    asked,
    sendOperations: vi.fn(async (batch: readonly Record<string, unknown>[]) => {
      const operation = batch[0];
      asked.push(String(operation.operation));
      if (operation.operation !== "NormalizeEventWhere") return [{ serviceResult: 0, result: {} }];
      return [{ serviceResult: 0, result: { filterJson: '{"Elements":[]}', query: String(operation.query ?? ""), model: null, elementIds: [], visualError: shared, queryError: "" } }];
    }),
  };
}

describe("EventItemDialog", () => {
  it("keeps the refusal of a switch to Visual made right after typing, past the check of that typing", async () => {
    vi.useFakeTimers();
    const fake = bridge();
    render(
      <EventItemDialog
        state={{ mode: "add", settings: { ...defaultEventItemSettings(), whereMode: "query" } }}
        bridge={fake as never}
        subscriptions={[]}
        busy={false}
        onSave={async () => undefined}
        onClose={() => undefined}
      />,
    );
    fireEvent.change(screen.getByLabelText("Expression"), { target: { value: "$e0 FOR $e0 := (ISNULL /Message)" } });
    fireEvent.click(screen.getByRole("button", { name: "Visual" }));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1000);
    });
    expect(fake.asked).toContain("NormalizeEventWhere");
    expect(screen.getByRole("alert").textContent).toBe(shared);
    expect(screen.getByLabelText("Expression")).toHaveProperty("value", "$e0 FOR $e0 := (ISNULL /Message)");
  });
});

describe("EventItemDialog while typing", () => {
  it("draws only the Where-Clause for a key typed into its Expression, and the fields again when one of them changes", () => {
    // Every draw of the Subscription field reads its entry's handle.
    let fieldsDrawn = 0;
    const entry = { subscriptionId: 4 } as { resource: number; subscriptionId: number };
    Object.defineProperty(entry, "resource", { get: () => (fieldsDrawn++, 1) });
    render(
      <EventItemDialog
        state={{ mode: "add", settings: { ...defaultEventItemSettings(), whereMode: "query" }, subscription: 1 }}
        bridge={bridge() as never}
        subscriptions={[entry]}
        busy={false}
        onSave={async () => undefined}
        onClose={() => undefined}
      />,
    );
    const drawnBefore = fieldsDrawn;
    expect(drawnBefore).toBeGreaterThan(0);
    const expression = screen.getByLabelText("Expression");
    for (const text of ["/", "/S", "/Se"]) fireEvent.change(expression, { target: { value: text } });
    expect(expression).toHaveProperty("value", "/Se");
    expect(fieldsDrawn).toBe(drawnBefore);
    fireEvent.change(screen.getByLabelText("Label"), { target: { value: "Severe" } });
    expect(screen.getByLabelText("Label")).toHaveProperty("value", "Severe");
    expect(fieldsDrawn).toBeGreaterThan(drawnBefore);
    expect(expression).toHaveProperty("value", "/Se");
  });
});

describe("EventsPane made ahead", () => {
  // The pane as the main window makes it ahead: hidden, and first left out of the layout.
  function madeAhead() {
    const visibility = new PaneVisibility(false, false);
    const view = render(
      <PaneVisibilityProvider value={visibility}>
        <EventsPane subscriptionPane={<div>Subscriptions table</div>} />
      </PaneVisibilityProvider>,
    );
    const drawn = () => [
      screen.queryByText("Subscriptions table") !== null,
      // The items table, or the grid's own placeholder while its code comes, names its columns.
      screen.queryByText("Selected fields") !== null,
      screen.queryByRole("region", { name: "Event History" }) !== null,
    ];
    const slot = () => act(async () => void (await vi.advanceTimersByTimeAsync(100)));
    return { visibility, view, drawn, slot };
  }

  it("draws its tables one per idle slot once laid out, and none before, each step leaving the tables drawn before as they are", async () => {
    vi.useFakeTimers();
    const pane = madeAhead();
    await pane.slot();
    await pane.slot();
    expect(pane.drawn()).toEqual([false, false, false]);
    act(() => pane.visibility.setLaidOut(true));
    const seen = [];
    for (let slot = 0; slot < 4; slot += 1) {
      await pane.slot();
      seen.push([pane.drawn().filter(Boolean).length, pane.visibility.settled]);
    }
    // Settled, so that the next pane may be made ahead, only once the last table is drawn.
    expect(seen).toEqual([[1, false], [2, false], [3, true], [3, true]]);
    expect(tableDraws.get("Event MonitoredItems rows")).toBe(1);
  });

  it("draws every table at once when shown before they are all drawn", async () => {
    vi.useFakeTimers();
    const pane = madeAhead();
    act(() => pane.visibility.setLaidOut(true));
    await pane.slot();
    expect(pane.drawn()).toEqual([true, false, false]);
    act(() => pane.visibility.set(true));
    expect(pane.drawn()).toEqual([true, true, true]);
    expect(pane.visibility.settled).toBe(true);
  });
});

describe("EventsPane under a flood of events", () => {
  // A loaded page runs the batches that wait for it one after the other, each a task of its
  // own, before it draws the next frame.
  it("draws the history once for the batches that came before a frame, with every event of them, and not the open item dialog", async () => {
    vi.useFakeTimers();
    // With no Where-Clause nothing but the item's creation goes to the native side.
    const controller = new EventItemsController({
      allocateResourceHandle: () => 101,
      sendOperations: async () => [{ handle: 1, serviceResult: 0, result: { filterResult: {}, monitoredItemId: 7, queueSize: 500 } }],
    });
    controller.connection(true, [1]);
    const item = await controller.save({ ...defaultEventItemSettings(), fields: ["/Message"] }, 1);
    render(<EventsPane controller={controller} enabled subscriptions={[{ resource: 1 }]} />);
    await act(async () => void (await vi.advanceTimersByTimeAsync(100)));
    const draws = () => tableDraws.get("Event History rows") ?? 0;
    const before = draws();
    const event = { type: "event", monitoredItem: item!.resource, fields: [{ UaType: 12, Value: "flood" }], fieldNames: ["Message"] } as BridgeNotification;
    for (let batch = 0; batch < 20; batch += 1) act(() => controller.notifications([event, event, event]));
    expect(draws()).toBe(before);
    await act(async () => void (await vi.advanceTimersByTimeAsync(50)));
    expect(draws()).toBe(before + 1);
    expect(tableRows.get("Event History rows")).toHaveLength(60);

    // The item dialog open, the next frame's events draw the history and leave the dialog.
    fireEvent.click(screen.getByRole("button", { name: "Add event monitored item" }));
    await act(async () => void (await vi.advanceTimersByTimeAsync(500)));
    const dialogDraws = tableDraws.get("dialog") ?? 0;
    expect(dialogDraws).toBeGreaterThan(0);
    for (let batch = 0; batch < 5; batch += 1) act(() => controller.notifications([event]));
    await act(async () => void (await vi.advanceTimersByTimeAsync(50)));
    expect(tableRows.get("Event History rows")).toHaveLength(65);
    expect(tableDraws.get("dialog")).toBe(dialogDraws);
  });
});

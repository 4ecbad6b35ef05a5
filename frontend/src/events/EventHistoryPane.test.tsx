import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { eventFieldValue } from "./event-values";
import { EventHistoryPane, historyColumns } from "./EventHistoryPane";
import type { EventRecord } from "./events";
import type { SchemaRegistry } from "../values";

vi.mock("./event-values", async (original) => {
  const actual = await original<typeof import("./event-values")>();
  return { ...actual, eventFieldValue: vi.fn(actual.eventFieldValue) };
});

afterEach(cleanup);

const event = (id: number): EventRecord => ({
  id,
  item: 1,
  label: "Server",
  received: "2026-01-01T00:00:00.000Z",
  names: ["Time", "Severity", "SourceName", "EventType", "Message"],
  fields: ["2026-01-01T00:00:00Z", 100, "UiPeer", "i=2041", `tick ${id}`],
  bytes: 100,
});

describe("the Event History table", () => {
  it("writes the row of each arriving event once, and all of them again for new schemas", async () => {
    const pane = (records: EventRecord[], schemas?: SchemaRegistry) => (
      <EventHistoryPane records={records} limit={1000} dropped={0} onLimit={() => undefined} onClear={() => undefined} schemas={schemas} />
    );
    const records = [event(1), event(2), event(3)];
    vi.mocked(eventFieldValue).mockClear();
    const { rerender } = render(pane(records));
    await screen.findByText("tick 3");
    expect(eventFieldValue).toHaveBeenCalledTimes(3 * historyColumns.length);
    // One more event, the older ones the same records: only its row is written.
    const more = [...records.slice(1), event(4)];
    rerender(pane(more));
    await screen.findByText("tick 4");
    expect(screen.queryByText("tick 1")).toBeNull();
    expect(eventFieldValue).toHaveBeenCalledTimes(4 * historyColumns.length);
    rerender(pane(more, new Map() as SchemaRegistry));
    await waitFor(() => expect(eventFieldValue).toHaveBeenCalledTimes(7 * historyColumns.length));
    expect(screen.getByText("tick 2")).toBeTruthy();
  });
});

describe("sorting the Event History by Severity", () => {
  // Severities arrive as numbers and are shown as their text; the text order put 1000 between
  // 100 and 20.
  it("orders the severities as numbers both ways, an event without one after them", async () => {
    const severities: (number | undefined)[] = [20, 1000, undefined, 500, 100, 1];
    const records = severities.map((severity, index) => {
      const record = event(index + 1);
      return severity === undefined
        ? { ...record, names: record.names.filter((name) => name !== "Severity"), fields: record.fields.filter((_, at) => at !== 1) }
        : { ...record, fields: record.fields.map((field, at) => (at === 1 ? severity : field)) };
    });
    render(<EventHistoryPane records={records} limit={1000} dropped={0} onLimit={() => undefined} onClear={() => undefined} />);
    await screen.findByText("tick 6");
    const shown = () => [...document.querySelectorAll('[role="gridcell"][data-field="Severity"]')].map((cell) => cell.textContent);
    const header = screen.getByRole("columnheader", { name: "Severity" });
    fireEvent.click(header.querySelector(".MuiDataGrid-columnHeaderTitleContainer") ?? header);
    await waitFor(() => expect(shown()).toEqual(["1", "20", "100", "500", "1000", "—"]));
    fireEvent.click(header.querySelector(".MuiDataGrid-columnHeaderTitleContainer") ?? header);
    await waitFor(() => expect(shown()).toEqual(["—", "1000", "500", "100", "20", "1"]));
  });
});

describe("the History buffer field", () => {
  // Typing a number goes through the numbers of its first digits: each of them taken as the
  // limit would drop the events above it.
  it.each([
    ["Enter", (field: HTMLElement) => fireEvent.keyDown(field, { key: "Enter" })],
    ["leaving the field", (field: HTMLElement) => fireEvent.blur(field)],
  ])("applies the typed limit once, on %s, not on every keystroke", (_how, finish) => {
    const onLimit = vi.fn();
    render(<EventHistoryPane records={[event(1)]} limit={1000} dropped={0} onLimit={onLimit} onClear={() => undefined} />);
    const field = screen.getByRole("spinbutton", { name: "History buffer" });
    field.focus();
    for (const typed of ["5", "50", "500", "5000"]) fireEvent.change(field, { target: { value: typed } });
    expect(onLimit).not.toHaveBeenCalled();
    expect((field as HTMLInputElement).value).toBe("5000");
    finish(field);
    expect(onLimit).toHaveBeenCalledTimes(1);
    expect(onLimit).toHaveBeenCalledWith(5000);
  });

  it("applies nothing when the field is left with the limit it had or with no number", () => {
    const onLimit = vi.fn();
    render(<EventHistoryPane records={[]} limit={1000} dropped={0} onLimit={onLimit} onClear={() => undefined} />);
    const field = screen.getByRole("spinbutton", { name: "History buffer" });
    field.focus();
    fireEvent.change(field, { target: { value: "10" } });
    fireEvent.change(field, { target: { value: "1000" } });
    fireEvent.blur(field);
    fireEvent.change(field, { target: { value: "" } });
    fireEvent.blur(field);
    expect(onLimit).not.toHaveBeenCalled();
  });
});

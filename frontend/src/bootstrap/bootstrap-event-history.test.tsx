import { cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { EventRecord } from "../events";
import { encodeHistoryMessage, type HistoryMessage } from "../events/event-history-workspace";
import { EventHistoryWindow } from "./bootstrap-event-history";
import { installFakeWorkspace, setWindowGlobal, type FakeWorkspace } from "./tests/fake-workspace";

const event = (id: number): EventRecord => ({
  id,
  item: 1,
  label: "Server",
  received: "2026-01-01T00:00:00.000Z",
  names: ["Time", "Severity", "SourceName", "EventType", "Message"],
  fields: ["2026-01-01T00:00:00Z", 100, "Bench", "i=2041", `flood ${id}`],
  bytes: 100,
});

let workspace: FakeWorkspace;
let revision = 0;

// Publishes a message as the main window does: in chunks of one revision.
function publish(message: Omit<HistoryMessage, "limit" | "appearancePreference">) {
  revision += 1;
  const chunks = encodeHistoryMessage({ ...message, limit: 1000, appearancePreference: "system" });
  chunks.forEach((data, index) => workspace.publish({ revision, index, total: chunks.length, data }));
}

beforeEach(() => {
  workspace = installFakeWorkspace("xqEventWorkspace");
  revision = 0;
});

afterEach(() => {
  cleanup();
  setWindowGlobal("xqEventWorkspace", undefined);
});

describe("the detached Event History window", () => {
  it("shows the history sent while its table was being made, then the events sent after it", async () => {
    const newestRow = () =>
      [...document.querySelectorAll(".MuiDataGrid-row")].map((row) => row.getAttribute("data-id")).sort((a, b) => Number(a) - Number(b)).at(-1);
    // The rows the table's grid holds as it first comes into the page, and whether the pager's
    // style rules came into the page before the first rows: the grid's making and the
    // history's rows drawn in one task were the window's longest, and the pager's rules are
    // best not in the rows' task either.
    let rowsAtFirstGrid: number | undefined;
    let pagerRulesBeforeRows = false;
    let rowsShown = false;
    // The wait for the newest row is on the page's changes, bounded by the test's own limit
    // only: on a loaded machine the grid's making takes what it takes, and no deadline of this
    // wait tells a slow table from a missing row.
    let newestRowDrawn!: () => void;
    const newestRowIn = new Promise<void>((resolve) => (newestRowDrawn = resolve));
    const watch = new MutationObserver(() => {
      if (document.querySelector('[role="row"][data-id="1000"]')?.textContent?.includes("flood 1000")) newestRowDrawn();
      const grid = [...document.querySelectorAll(".MuiDataGrid-root")].find((root) => !root.closest('[aria-hidden="true"]'));
      if (!grid || rowsShown) return;
      const rows = grid.querySelectorAll('[role="row"][data-id]').length;
      rowsAtFirstGrid ??= rows;
      rowsShown = rows > 0;
      if (!rowsShown) pagerRulesBeforeRows ||= [...document.querySelectorAll("style")].some((style) => style.textContent?.includes("MuiTablePagination"));
    });
    watch.observe(document.body, { childList: true, subtree: true });
    render(<EventHistoryWindow workspace={window.xqEventWorkspace!} />);
    expect(workspace.actions).toEqual([{ type: "request" }]);
    // The main window answers at once, before the window's table is in.
    publish({ reset: true, firstId: 301, records: Array.from({ length: 700 }, (_unused, index) => event(301 + index)), dropped: 300 });
    await newestRowIn;
    watch.disconnect();
    expect(screen.getByText("flood 1000")).toBeTruthy();
    expect(rowsAtFirstGrid).toBe(0);
    expect(pagerRulesBeforeRows).toBe(true);
    expect(screen.getByText(/^300 events evicted or lost/)).toBeTruthy();
    expect(screen.getByRole("grid", { name: "Event History rows" }).getAttribute("aria-rowcount")).toBe("701");
    expect(newestRow()).toBe("1000");

    publish({ reset: false, firstId: 351, records: [event(1001), event(1002)], dropped: 350 });
    await screen.findByText("flood 1002");
    await waitFor(() => expect(screen.getByRole("grid", { name: "Event History rows" }).getAttribute("aria-rowcount")).toBe("653"));
    expect(screen.getByText(/^350 events evicted or lost/)).toBeTruthy();
  });
});

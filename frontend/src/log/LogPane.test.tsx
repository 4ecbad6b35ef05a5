import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { createElement } from "react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { loadDataTable } from "../shared/components";
import type { LogEntry } from "./log-history";
import { copyFailureMessage, LogPane } from "./LogPane";

// The grid's renders, counted: a log that receives rows its filters hide must not draw its grid.
// The most rows the grid was handed at once, whole or as the page it asked for.
const gridRenders = vi.hoisted(() => ({ count: 0, mostRowsHanded: 0 }));
vi.mock("../shared/components", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../shared/components")>();
  return {
    ...actual,
    DataTable: (props: Parameters<typeof actual.DataTable>[0]) => {
      gridRenders.count += 1;
      const hand = <T,>(rows: readonly T[] | undefined) => {
        gridRenders.mostRowsHanded = Math.max(gridRenders.mostRowsHanded, rows?.length ?? 0);
        return rows;
      };
      hand(props.rows);
      const pageRows = props.pageRows && { count: props.pageRows.count, slice: (start: number, end: number) => hand(props.pageRows!.slice(start, end))! };
      return createElement(actual.DataTable, { ...props, pageRows });
    },
  };
});

const entries: LogEntry[] = [
  { timestamp: "08:00:00.000", level: "info", category: "Client", message: "first" },
  { timestamp: "08:00:01.000", level: "debug", category: "Client", message: "hidden debug" },
  { timestamp: "08:00:02.000", level: "warning", category: "Session", message: "second" },
  { timestamp: "08:00:03.000", level: "error", category: "Custom", message: "=third" },
];

function renderPane() {
  const history = { logs: entries, maximumRows: 10000, updateMaximumRows: vi.fn(), clear: vi.fn() };
  render(<LogPane history={history} onOpenWindow={() => undefined} />);
  return history;
}

const row = (text: string) => screen.getByText(text).closest('[role="row"]') as HTMLElement;
const cell = (text: string) => screen.getByText(text);

// The log is read as the grid draws it, not its placeholder.
beforeAll(async () => {
  await loadDataTable();
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe("LogPane", () => {
  it("names its section, grid and controls", () => {
    const history = renderPane();
    const section = screen.getByRole("region", { name: "Application log" });
    expect(section.hasAttribute("data-xq-workbench")).toBe(true);
    expect(screen.getByRole("grid", { name: "Log History" }).getAttribute("aria-multiselectable")).toBe("true");
    const controls = screen.getByRole("group", { name: "Log controls" });
    for (const name of ["Minimum log level", "Log categories"]) {
      expect(within(controls).getByRole("combobox", { name })).toBeTruthy();
    }
    for (const name of ["Log settings", "Export CSV", "Clear", "Open Log Window"]) {
      expect(within(controls).getByRole("button", { name })).toBeTruthy();
    }
    expect(within(controls).getByRole("combobox", { name: "Log categories" }).textContent).toBe("All categories");
    fireEvent.click(within(controls).getByRole("button", { name: "Clear" }));
    expect(history.clear).toHaveBeenCalledOnce();
  });

  it("shows the rows at or above the level with their level's class", () => {
    renderPane();
    expect(screen.queryByText("hidden debug")).toBeNull();
    expect(row("second").classList.contains("xq-log-warning")).toBe(true);
    expect(cell("Warning")).toBeTruthy();
  });

  it("selects by click, control click and shift click, and exports the selection", () => {
    const posted: string[] = [];
    vi.stubGlobal("xqWindow", { postMessage: (message: string) => posted.push(message) });
    renderPane();
    fireEvent.click(cell("first"));
    fireEvent.click(cell("=third"), { shiftKey: true });
    expect(["first", "second", "=third"].map((text) => row(text).getAttribute("aria-selected"))).toEqual(["true", "true", "true"]);
    fireEvent.click(cell("second"), { ctrlKey: true });
    expect(row("second").getAttribute("aria-selected")).toBe("false");
    fireEvent.click(screen.getByRole("button", { name: "Export CSV" }));
    expect(posted).toEqual([
      "export-log-csv:\uFEFFLog Timestamp,Level,Category,Message\r\n" +
        "08:00:00.000,info,Client,first\r\n08:00:03.000,error,Custom,'=third\r\n",
    ]);
  });

  // The stack aligns its lines with tabs, which a native tooltip draws as wide gaps; the export
  // keeps the line as it came.
  it("shows and titles a cell without the padding that aligns the stack's lines", () => {
    const posted: string[] = [];
    vi.stubGlobal("xqWindow", { postMessage: (message: string) => posted.push(message) });
    const logs = [{ timestamp: "08:00:00.000", level: "warning", category: " SecureChannel ", message: "TCP 1\t| SC 0\t|  SecureChannel closed " }];
    render(<LogPane history={{ logs, maximumRows: 10000, updateMaximumRows: vi.fn(), clear: vi.fn() }} />);
    const shown = cell("TCP 1 | SC 0 | SecureChannel closed");
    expect(shown.getAttribute("title")).toBe("TCP 1 | SC 0 | SecureChannel closed");
    const cells = Array.from(shown.closest('[role="row"]')!.querySelectorAll('[role="gridcell"]'));
    expect(cells.map((element) => element.getAttribute("title"))).toEqual(["08:00:00.000", "Warning", "SecureChannel", "TCP 1 | SC 0 | SecureChannel closed"]);
    fireEvent.click(screen.getByRole("button", { name: "Export CSV" }));
    expect(posted[0]).toContain("08:00:00.000,warning, SecureChannel ,TCP 1\t| SC 0\t|  SecureChannel closed \r\n");
  });

  it("reports a refused clipboard below the grid and clears it on close", async () => {
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText: () => Promise.reject(new Error("denied")) } });
    renderPane();
    fireEvent.contextMenu(cell("second"));
    fireEvent.click(await screen.findByRole("menuitem", { name: "Copy" }));
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toContain(copyFailureMessage);
    fireEvent.click(within(alert).getByRole("button", { name: "Close" }));
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
  });

  it("opens on the newest of more entries than a page holds and keeps the older ones a page back", () => {
    const logs = Array.from({ length: 250 }, (_unused, index) => ({ ...entries[0]!, message: `entry ${index}` }));
    render(<LogPane history={{ logs, maximumRows: 10000, updateMaximumRows: vi.fn(), clear: vi.fn() }} />);
    expect(cell("entry 249")).toBeTruthy();
    expect(screen.queryByText("entry 199")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Go to previous page" }));
    expect(cell("entry 199")).toBeTruthy();
  });

  // A followed log of thousands of rows gets a row several times a second; a grid handed the
  // whole history rebuilds its tables of every row each time, and the page's memory climbs. The
  // grid gets the page it shows, and a history that passes into a new page, however it got
  // there, shows that page.
  const logOf = (count: number, name: string) =>
    Array.from({ length: count }, (_unused, index) => ({ ...entries[0]!, message: `${name} ${index}` }));
  it.each([
    { case: "one row opens a new page", histories: [logOf(2500, "entry"), [...logOf(2500, "entry"), { ...entries[0]!, message: "newest" }]] },
    { case: "a cleared log's first batch spans pages", histories: [logOf(2501, "old"), logOf(150, "kept"), [...logOf(349, "kept"), { ...entries[0]!, message: "newest" }]] },
  ])("hands its grid only the page it shows and follows it: $case", ({ histories }) => {
    const history = (rows: LogEntry[]) => ({ logs: rows, maximumRows: 10000, updateMaximumRows: vi.fn(), clear: vi.fn() });
    gridRenders.mostRowsHanded = 0;
    const { rerender } = render(<LogPane history={history(histories[0]!)} />);
    for (const rows of histories.slice(1)) rerender(<LogPane history={history(rows)} />);
    expect(cell("newest")).toBeTruthy();
    expect(gridRenders.mostRowsHanded).toBeGreaterThan(0);
    expect(gridRenders.mostRowsHanded).toBeLessThanOrEqual(100);
  });

  it("draws its grid again only when the rows it shows change", () => {
    const history = (logs: LogEntry[]) => ({ logs, maximumRows: 10000, updateMaximumRows: vi.fn(), clear: vi.fn() });
    const { rerender } = render(<LogPane history={history(entries)} />);
    const before = gridRenders.count;
    const debug = { timestamp: "08:00:04.000", level: "debug", category: "Client", message: "more debug" };
    const withDebug = [...entries, debug];
    rerender(<LogPane history={history(withDebug)} />);
    rerender(<LogPane history={history([...withDebug, { ...debug, message: "and more" }])} />);
    expect(gridRenders.count).toBe(before);
    rerender(<LogPane history={history([...withDebug, { ...debug, level: "info", message: "shown" }])} />);
    expect(gridRenders.count).toBeGreaterThan(before);
    expect(cell("shown")).toBeTruthy();
  });
});

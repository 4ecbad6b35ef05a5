import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { createElement } from "react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import type { LogEntry } from "./log-history";
import { copyFailureMessage, LogPane } from "./LogPane";

// The table's renders, counted: a log that receives rows its filters hide must not draw it.
const tableRenders = vi.hoisted(() => ({ count: 0 }));
vi.mock("./LogTable", async (importOriginal) => {
  const actual = await importOriginal<typeof import("./LogTable")>();
  return {
    ...actual,
    LogTable: (props: Parameters<typeof actual.LogTable>[0]) => {
      tableRenders.count += 1;
      return createElement(actual.LogTable, props);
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

// The table's view is 280 px high, ten rows; the document has no layout of its own.
beforeAll(() => {
  const height = Object.getOwnPropertyDescriptor(Element.prototype, "clientHeight")!;
  Object.defineProperty(HTMLElement.prototype, "clientHeight", {
    configurable: true,
    get(this: HTMLElement) {
      return this.classList.contains("xq-log-scroller") ? 280 : height.get!.call(this);
    },
  });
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

  const history = (logs: readonly LogEntry[]) => ({ logs, maximumRows: 10000, updateMaximumRows: vi.fn(), clear: vi.fn() });
  const logOf = (count: number, name: string, from = 0) =>
    Array.from({ length: count }, (_unused, index) => ({ ...entries[0]!, message: `${name} ${from + index}` }));
  const drawnRows = () => Array.from(document.querySelectorAll<HTMLElement>('.xq-log-body > [role="row"]'));
  const drawnTexts = () => drawnRows().map((element) => element.querySelector('[data-field="message"]')!.textContent);
  const scroller = () => document.querySelector<HTMLElement>(".xq-log-scroller")!;
  const scrollTo = (top: number) => {
    scroller().scrollTop = top;
    fireEvent.scroll(scroller());
  };

  it("opens on its newest row, counts every row for assistive technology and draws the older ones as the reader scrolls up", () => {
    render(<LogPane history={history(logOf(2500, "entry"))} />);
    const grid = screen.getByRole("grid", { name: "Log History" });
    expect(grid.getAttribute("aria-rowcount")).toBe("2501");
    expect(cell("entry 2499").closest('[role="row"]')!.getAttribute("aria-rowindex")).toBe("2501");
    expect(screen.queryByText("entry 2400")).toBeNull();
    scrollTo(28 * 100);
    expect(cell("entry 100").closest('[role="row"]')!.getAttribute("aria-rowindex")).toBe("102");
    expect(screen.queryByText("entry 2499")).toBeNull();
    expect(screen.queryByRole("button", { name: "Go to previous page" })).toBeNull();
  });

  // A followed log gets rows several times a second for hours: the rows it shows come from one
  // pool of nodes, none made or dropped as rows arrive, whether the history still grows or is
  // full and drops its oldest row for each new one.
  it.each([
    { case: "a growing history", next: (logs: LogEntry[], step: number) => [...logs, ...logOf(1, "new", step)] },
    { case: "a full history", next: (logs: LogEntry[], step: number) => [...logs.slice(1), ...logOf(1, "new", step)] },
  ])("follows its newest row from a fixed pool of row nodes: $case", ({ next }) => {
    let logs = logOf(2500, "entry");
    const { rerender } = render(<LogPane history={history(logs)} />);
    const pool = new Set(drawnRows());
    expect(pool.size).toBeGreaterThan(10);
    expect(pool.size).toBeLessThan(20);
    for (let step = 0; step < 30; step += 1) {
      logs = next(logs, step);
      rerender(<LogPane history={history(logs)} />);
      expect(drawnTexts()).toContain(`new ${step}`);
      expect(drawnRows().filter((element) => !pool.has(element)).map((element) => element.dataset.rowindex)).toEqual([]);
    }
    expect(drawnRows().length).toBe(pool.size);
  });

  it("keeps a reader who scrolled up on the rows they read, as new rows come and old ones are dropped", () => {
    let logs = logOf(2500, "entry");
    const { rerender } = render(<LogPane history={history(logs)} />);
    scrollTo(28 * 1000);
    const topRow = () => Math.floor(scroller().scrollTop / 28);
    expect(logs[topRow()]!.message).toBe("entry 1000");
    for (let step = 0; step < 5; step += 1) {
      logs = [...logs.slice(3), ...logOf(3, "new", step * 3)];
      rerender(<LogPane history={history(logs)} />);
    }
    expect(logs[topRow()]!.message).toBe("entry 1000");
    expect(drawnTexts()).toContain("entry 1000");
    expect(drawnTexts()).not.toContain("new 14");
    // Back at the end, the log follows again.
    scrollTo(28 * logs.length);
    logs = [...logs, ...logOf(1, "newest")];
    rerender(<LogPane history={history(logs)} />);
    expect(drawnTexts()).toContain("newest 0");
  });

  // WebKit sends the scroll event with the next frame; rows that come before it must not take
  // the reader back to the end.
  it("stays where the reader scrolled to when rows come before the scroll event", () => {
    let logs = logOf(200, "entry");
    const { rerender } = render(<LogPane history={history(logs)} />);
    scroller().scrollTop = 0;
    logs = [...logs, ...logOf(3, "new")];
    rerender(<LogPane history={history(logs)} />);
    expect(scroller().scrollTop).toBe(0);
    expect(drawnTexts()).toContain("entry 0");
    expect(drawnTexts()).not.toContain("new 2");
  });

  it("moves the focused cell and the selection by the keyboard", () => {
    render(<LogPane history={history(logOf(40, "entry"))} />);
    const focusedText = () => (document.activeElement as HTMLElement).closest('[role="row"]')?.querySelector('[data-field="message"]')?.textContent;
    const focusedField = () => (document.activeElement as HTMLElement).dataset.field;
    const selected = () => drawnRows().filter((element) => element.getAttribute("aria-selected") === "true").map((element) => element.querySelector('[data-field="message"]')!.textContent);
    const press = (key: string, modifiers: { shiftKey?: boolean; ctrlKey?: boolean } = {}) =>
      fireEvent.keyDown(document.activeElement!, { key, ...modifiers });
    cell("entry 39").focus();
    fireEvent.click(cell("entry 39"));
    // Each key, the focused row and column after it, and the selected rows of those drawn.
    const steps: [string, { shiftKey?: boolean; ctrlKey?: boolean }, string, string, string[] | null][] = [
      ["ArrowUp", {}, "entry 38", "message", ["entry 39"]],
      ["Home", {}, "entry 38", "timestamp", ["entry 39"]],
      ["ArrowRight", {}, "entry 38", "level", ["entry 39"]],
      ["PageUp", {}, "entry 28", "level", ["entry 39"]],
      [" ", {}, "entry 28", "level", ["entry 28"]],
      ["ArrowDown", { shiftKey: true }, "entry 29", "level", ["entry 28", "entry 29"]],
      ["ArrowDown", { shiftKey: true }, "entry 30", "level", ["entry 28", "entry 29", "entry 30"]],
      ["Home", { ctrlKey: true }, "entry 0", "timestamp", []],
      ["a", { ctrlKey: true }, "entry 0", "timestamp", null],
      ["End", { ctrlKey: true }, "entry 39", "message", null],
    ];
    for (const [key, modifiers, text, field, selection] of steps) {
      press(key, modifiers);
      expect([key, focusedText(), focusedField()]).toEqual([key, text, field]);
      expect(selected()).toEqual(selection ?? drawnTexts());
    }
    expect(drawnTexts()).toContain("entry 39");
  });

  it("resizes a column by dragging its header's edge, and the pane keeps the width", () => {
    render(<LogPane history={history(entries)} />);
    const header = () => screen.getByRole("columnheader", { name: /Category/ });
    expect(header().style.width).toBe("120px");
    const edge = header().querySelector(".xq-log-resizer")!;
    fireEvent.pointerDown(edge, { button: 0, clientX: 300, pointerId: 1 });
    fireEvent.pointerMove(edge, { clientX: 360, pointerId: 1 });
    expect(header().style.width).toBe("180px");
    fireEvent.pointerUp(edge, { clientX: 360, pointerId: 1 });
    expect(header().style.width).toBe("180px");
    expect((cell("second").closest('[role="row"]')!.querySelector('[data-field="category"]') as HTMLElement).style.width).toBe("180px");
  });

  it("says so when it has no rows", () => {
    render(<LogPane history={history([])} noRowsLabel="No MCP tool calls yet." />);
    expect(screen.getByRole("grid").textContent).toContain("No MCP tool calls yet.");
  });

  it("draws its table again only when the rows it shows change", () => {
    const { rerender } = render(<LogPane history={history(entries)} />);
    const before = tableRenders.count;
    const debug = { timestamp: "08:00:04.000", level: "debug", category: "Client", message: "more debug" };
    const withDebug = [...entries, debug];
    rerender(<LogPane history={history(withDebug)} />);
    rerender(<LogPane history={history([...withDebug, { ...debug, message: "and more" }])} />);
    expect(tableRenders.count).toBe(before);
    rerender(<LogPane history={history([...withDebug, { ...debug, level: "info", message: "shown" }])} />);
    expect(tableRenders.count).toBeGreaterThan(before);
    expect(cell("shown")).toBeTruthy();
  });
});

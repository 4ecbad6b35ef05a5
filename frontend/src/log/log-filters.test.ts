import { describe, expect, it } from "vitest";
import {
  categoryList,
  categorySummary,
  emptyLogSelection,
  extendToNeighbour,
  filterLogEntries,
  hiddenAfterSelection,
  isCompactWidth,
  keepSameEntries,
  knownLogCategories,
  levelChoiceLabel,
  leastContentWidth,
  minimumContentWidth,
  pruneSelection,
  selectForContextMenu,
  selectRow,
  type LogSelection,
} from "./log-filters";

const entry = (level: string, category = "Client") => ({ level, category, message: `${level} ${category}` });

describe("filterLogEntries", () => {
  const entries = [entry("debug"), entry("info"), entry("warning", "Session"), entry("fatal"), entry("trace")];
  it.each([
    ["debug", [], ["debug Client", "info Client", "warning Session", "fatal Client", "trace Client"]],
    ["info", [], ["info Client", "warning Session", "fatal Client"]],
    ["error", [], ["fatal Client"]],
    ["info", ["Client"], ["warning Session"]],
    ["fatal", ["Client"], []],
  ])("minimum %s hiding %j", (minimum, hidden, expected) => {
    expect(filterLogEntries(entries, minimum, new Set(hidden)).map((e) => e.message)).toEqual(expected);
  });

  it("labels each level with what it includes", () => {
    expect((["debug", "info", "warning", "error", "fatal"] as const).map(levelChoiceLabel)).toEqual([
      "Debug+",
      "Info+",
      "Warning+",
      "Error+",
      "Fatal",
    ]);
  });
});

describe("categories", () => {
  it("lists the known categories first, then the others sorted once each", () => {
    const list = categoryList([entry("info", "Zeta"), entry("info", "Client"), entry("info", "Alpha"), entry("info", "Zeta")], knownLogCategories);
    expect(list).toEqual([...knownLogCategories, "Alpha", "Zeta"]);
  });

  it.each([
    ["an array", ["Client", "Session"], ["Network", "Server"]],
    ["a text split at commas", "Client,Session", ["Network", "Server"]],
    ["nothing chosen", [], ["Network", "Client", "Session", "Server"]],
  ])("a selection given as %s hides the rest", (_name, value, hidden) => {
    expect([...hiddenAfterSelection(["Network", "Client", "Session", "Server"], value)]).toEqual(hidden);
  });

  it.each([
    [[], "All categories"],
    [["a", "b", "c"], "No categories"],
    [["a", "b"], "c"],
    [["a"], "2 categories"],
  ])("hiding %j reads %j", (hidden, text) => {
    expect(categorySummary(["a", "b", "c"], new Set(hidden))).toBe(text);
  });
});

describe("width", () => {
  it.each([
    [0, undefined, false],
    [759, undefined, true],
    [760, undefined, false],
    // Columns that need less than 760 px in full change nothing.
    [759, 724, true],
    [760, 724, false],
    // The MCP log's five columns need 1,004 px in full: a 892 px pane is compact.
    [892, 1004, true],
    [1004, 1004, false],
    [0, 1004, false],
  ])("a pane %d px wide whose columns need %s px in full is compact: %s", (width, full, compact) => {
    expect(isCompactWidth(width, full)).toBe(compact);
  });

  const columns = [
    { field: "timestamp", width: 130 },
    { field: "level", minWidth: 60 },
    { field: "category" },
    { field: "message", width: 999, minWidth: 500 },
  ];
  it.each([
    [false, {}, 130 + 60 + 100 + 400 + 24],
    [true, {}, 130 + 60 + 100 + 190 + 24],
    [false, { timestamp: 200, message: 50 }, 200 + 60 + 100 + 400 + 24],
  ])("compact %s with user widths %j needs %d px", (compact, widths, width) => {
    expect(minimumContentWidth(columns, "message", compact, widths)).toBe(width);
  });

  // A column with a minimum below its width gives up room before the pane scrolls sideways; the
  // compact layout is still chosen by its full width.
  const shrinking = [...columns, { field: "tool", width: 170, minWidth: 96 }];
  it.each([
    [false, {}, 130 + 60 + 100 + 400 + 96 + 24, 130 + 60 + 100 + 400 + 170 + 24],
    [true, {}, 130 + 60 + 100 + 190 + 96 + 24, 130 + 60 + 100 + 190 + 170 + 24],
    [true, { tool: 150 }, 130 + 60 + 100 + 190 + 150 + 24, 130 + 60 + 100 + 190 + 150 + 24],
  ])("compact %s with user widths %j scrolls sideways below %d px and needs %d px in full", (compact, widths, least, full) => {
    expect(leastContentWidth(shrinking, "message", compact, widths)).toBe(least);
    expect(minimumContentWidth(shrinking, "message", compact, widths)).toBe(full);
  });
});

describe("selection", () => {
  const shown = [10, 11, 12, 13, 14];
  const state = (selected: number[], anchor: number | null): LogSelection => ({ selected: new Set(selected), anchor });
  const plain = { shift: false, toggle: false };

  it.each([
    ["a click selects the row alone", state([10, 11], 10), 13, plain, [13], 13],
    ["a control click adds a row", state([10], 10), 13, { shift: false, toggle: true }, [10, 13], 13],
    ["a control click removes a selected row", state([10, 13], 10), 13, { shift: false, toggle: true }, [10], 13],
    ["a shift click selects the range", state([14], 11), 13, { shift: true, toggle: false }, [11, 12, 13], 11],
    ["upwards too", state([], 13), 11, { shift: true, toggle: false }, [11, 12, 13], 13],
    ["control adds the range", state([14], 11), 12, { shift: true, toggle: true }, [14, 11, 12], 11],
    ["shift without an anchor selects the row", emptyLogSelection, 12, { shift: true, toggle: false }, [12], 12],
    ["shift with a hidden anchor selects the row", state([99], 99), 12, { shift: true, toggle: false }, [12], 12],
  ])("%s", (_name, before, row, modifiers, selected, anchor) => {
    const after = selectRow(before, shown, row, modifiers);
    expect([...after.selected]).toEqual(selected);
    expect(after.anchor).toBe(anchor);
  });

  it("shift + arrow extends from the anchor and stops at the ends", () => {
    const down = extendToNeighbour(state([11], 11), shown, 11, 1, false)!;
    expect([...down.selection.selected]).toEqual([11, 12]);
    expect(down.focusId).toBe(12);
    expect(extendToNeighbour(state([14], 14), shown, 14, 1, false)).toBeNull();
  });

  it("a right click keeps a selection that holds the row, else selects the row", () => {
    const selection = state([11, 12], 11);
    expect(selectForContextMenu(selection, 12)).toBe(selection);
    expect(selectForContextMenu(selection, 14)).toEqual(state([14], 14));
  });

  it("drops rows no longer shown and is untouched when none go", () => {
    const selection = state([11, 99], 99);
    expect(pruneSelection(selection, shown)).toEqual(state([11], 99));
    const kept = state([11, 12], 11);
    expect(pruneSelection(kept, shown)).toBe(kept);
  });
});

describe("keepSameEntries", () => {
  const [a, b, c] = [entry("info"), entry("warning"), entry("error")];
  it.each([
    ["the same entries in a new array", [a, b], [a, b], true],
    ["one entry more", [a, b], [a, b, c], false],
    ["another entry in the same place", [a, b], [a, c], false],
    ["equal but distinct entries", [a], [{ ...a }], false],
  ])("%s", (_case, previous, next, kept) => {
    expect(keepSameEntries(previous, next) === previous).toBe(kept);
    if (!kept) expect(keepSameEntries(previous, next)).toBe(next);
  });
});

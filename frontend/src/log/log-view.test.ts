import { describe, expect, it } from "vitest";
import {
  columnWidths,
  followAfterScroll,
  keptRowIndex,
  movedCell,
  pooledRows,
  rowPoolSize,
  rowWindow,
  scrollTopShowing,
  type CellMoveKey,
} from "./log-view";

const rowHeight = 28;
const range = (from: number, to: number) => Array.from({ length: to - from }, (_unused, index) => from + index);

describe("the rows a view draws", () => {
  // A 280 px view shows ten rows whole; an offset inside a row touches one more.
  it.each([
    { case: "an empty log", top: 0, count: 0, first: 0, end: 0 },
    { case: "fewer rows than the view holds", top: 0, count: 4, first: 0, end: 4 },
    { case: "the top of a long log", top: 0, count: 1000, first: 0, end: 13 },
    { case: "an offset inside a row", top: 28 * 100 + 14, count: 1000, first: 97, end: 114 },
    { case: "the bottom of a long log", top: 28 * 990, count: 1000, first: 987, end: 1000 },
    { case: "an offset past the end, as a shrunk log leaves it", top: 28 * 5000, count: 1000, first: 987, end: 1000 },
    { case: "a negative offset", top: -50, count: 1000, first: 0, end: 13 },
  ])("$case", ({ top, count, first, end }) => {
    expect(rowWindow(top, 280, rowHeight, count)).toEqual({ first, end });
  });

  it("never draws more rows than the pool has nodes, and draws every row the view touches", () => {
    for (const height of [0, 27, 28, 29, 280, 761]) {
      const pool = rowPoolSize(height, rowHeight);
      for (let top = 0; top < 28 * 60; top += 7) {
        const { first, end } = rowWindow(top, height, rowHeight, 50);
        expect(end - first).toBeLessThanOrEqual(pool);
        const shownTop = Math.max(0, Math.min(top, 50 * 28 - height));
        for (let index = Math.floor(shownTop / 28); index < Math.min(50, Math.ceil((shownTop + height) / 28)); index += 1) {
          expect(index >= first && index < end).toBe(true);
        }
      }
    }
  });
});

describe("the row pool", () => {
  const slotsOf = (rows: { id: number; slot: number }[]) => new Map(rows.map((row) => [row.id, row.slot]));
  const ids = range(0, 1000);
  const pool = rowPoolSize(280, rowHeight);

  // The nodes whose row changed between two draws.
  const changedNodes = (before: { id: number; slot: number }[], after: { id: number; slot: number }[]) => {
    const shownBefore = new Map(before.map((row) => [row.slot, row.id]));
    return after.filter((row) => shownBefore.get(row.slot) !== row.id).length;
  };

  it("gives every drawn row its own node within the pool", () => {
    const rows = pooledRows(new Map(), ids, rowWindow(28 * 400, 280, rowHeight, ids.length), pool);
    expect(new Set(rows.map((row) => row.slot)).size).toBe(rows.length);
    expect(rows.every((row) => row.slot >= 0 && row.slot < pool)).toBe(true);
    expect(rows.map((row) => row.id)).toEqual(rows.map((row) => ids[row.index]));
  });

  it.each([
    { case: "scrolled down by a row", from: 28 * 400, to: 28 * 401, changed: 1 },
    { case: "scrolled up by a row", from: 28 * 401, to: 28 * 400, changed: 1 },
    { case: "scrolled by three rows", from: 28 * 400, to: 28 * 403, changed: 3 },
    { case: "scrolled within a row", from: 28 * 400 + 4, to: 28 * 400 + 20, changed: 0 },
  ])("keeps a row on its node while it stays drawn: $case", ({ from, to, changed }) => {
    const before = pooledRows(new Map(), ids, rowWindow(from, 280, rowHeight, ids.length), pool);
    const after = pooledRows(slotsOf(before), ids, rowWindow(to, 280, rowHeight, ids.length), pool);
    expect(changedNodes(before, after)).toBe(changed);
    expect(new Set(after.map((row) => row.slot)).size).toBe(after.length);
  });

  it("hands one node the new row when a full followed log drops its oldest row for it", () => {
    const bottom = (count: number) => count * rowHeight - 280;
    let shown = range(0, 10000);
    let drawn = pooledRows(new Map(), shown, rowWindow(bottom(shown.length), 280, rowHeight, shown.length), pool);
    for (let arrival = 0; arrival < 50; arrival += 1) {
      shown = [...shown.slice(1), 10000 + arrival];
      const next = pooledRows(slotsOf(drawn), shown, rowWindow(bottom(shown.length), 280, rowHeight, shown.length), pool);
      expect(changedNodes(drawn, next)).toBe(1);
      expect(next.at(-1)!.id).toBe(10000 + arrival);
      drawn = next;
    }
  });

  // A view that shrank (its pool with it) draws fewer rows on more scattered nodes: a row coming
  // into it takes a node a row leaving it gave up, not one never drawn.
  it("takes a given-up node before an unused one", () => {
    const tall = pooledRows(new Map(), ids, rowWindow(28 * 990, 720, rowHeight, ids.length), rowPoolSize(720, rowHeight));
    const short = pooledRows(slotsOf(tall), ids, rowWindow(28 * 990, 280, rowHeight, ids.length), pool);
    const later = pooledRows(slotsOf(short), [...ids, 1000], rowWindow(28 * 991, 280, rowHeight, ids.length + 1), pool);
    expect(new Set(later.map((row) => row.slot))).toEqual(new Set(short.map((row) => row.slot)));
  });

  it("reuses the pool's nodes, and no others, after a jump across the log", () => {
    const before = pooledRows(new Map(), ids, rowWindow(28 * 100, 280, rowHeight, ids.length), pool);
    const after = pooledRows(slotsOf(before), ids, rowWindow(28 * 900, 280, rowHeight, ids.length), pool);
    expect(after.map((row) => row.index)).toEqual(range(897, 913));
    expect(new Set(after.map((row) => row.slot))).toEqual(new Set(before.map((row) => row.slot)));
  });
});

describe("following the newest row", () => {
  // A view of 280 px over 1000 rows: the end is at 27720.
  it.each([
    { case: "at the end", atEnd: false, lastTop: 0, top: 27720, follows: true },
    { case: "within a row of the end", atEnd: false, lastTop: 0, top: 27700, follows: true },
    { case: "scrolled up by the reader", atEnd: true, lastTop: 27720, top: 27000, follows: false },
    // Rows came and the view has not caught up yet: its offset did not fall.
    { case: "short of the end as rows arrive", atEnd: true, lastTop: 27000, top: 27000, follows: true },
    { case: "scrolled down short of the end", atEnd: false, lastTop: 100, top: 500, follows: false },
  ])("$case", ({ atEnd, lastTop, top, follows }) => {
    expect(followAfterScroll({ atEnd, lastTop }, top, 280, 28000, rowHeight)).toEqual({ atEnd: follows, lastTop: top });
  });
});

describe("the reader's rows after the shown rows changed", () => {
  it.each([
    { case: "older rows dropped before it", ids: range(3, 103), expected: 7 },
    { case: "nothing dropped", ids: range(0, 100), expected: 10 },
    { case: "rows before it hidden by a filter", ids: [1, 5, 9, 10, 11], expected: 3 },
    { case: "rows before it shown again by a filter", ids: [0, 0.5, ...range(1, 90)], expected: 11 },
    { case: "the row itself dropped", ids: range(20, 120), expected: null },
    { case: "the log cleared", ids: [], expected: null },
  ])("$case", ({ ids, expected }) => {
    expect(keptRowIndex(10, 10, ids)).toBe(expected);
  });
});

describe("the keyboard's moves", () => {
  // The focus at row 5, column 1 of 20 rows and 4 columns, with views of 10 rows.
  it.each<[CellMoveKey, boolean, { row: number; column: number }]>([
    ["ArrowUp", false, { row: 4, column: 1 }],
    ["ArrowDown", false, { row: 6, column: 1 }],
    ["ArrowLeft", false, { row: 5, column: 0 }],
    ["ArrowRight", false, { row: 5, column: 2 }],
    ["Home", false, { row: 5, column: 0 }],
    ["End", false, { row: 5, column: 3 }],
    ["Home", true, { row: 0, column: 0 }],
    ["End", true, { row: 19, column: 3 }],
    ["PageUp", false, { row: 0, column: 1 }],
    ["PageDown", false, { row: 15, column: 1 }],
  ])("%s (control %s)", (key, control, expected) => {
    expect(movedCell(key, control, { row: 5, column: 1 }, 20, 4, 10)).toEqual(expected);
  });

  it("stays within the table at its edges", () => {
    expect(movedCell("ArrowUp", false, { row: 0, column: 0 }, 20, 4, 10)).toEqual({ row: 0, column: 0 });
    expect(movedCell("ArrowLeft", false, { row: 0, column: 0 }, 20, 4, 10)).toEqual({ row: 0, column: 0 });
    expect(movedCell("ArrowDown", false, { row: 19, column: 3 }, 20, 4, 10)).toEqual({ row: 19, column: 3 });
    expect(movedCell("ArrowRight", false, { row: 19, column: 3 }, 20, 4, 10)).toEqual({ row: 19, column: 3 });
    expect(movedCell("PageDown", false, { row: 15, column: 2 }, 20, 4, 10)).toEqual({ row: 19, column: 2 });
  });

  it.each([
    { case: "above the view", index: 3, expected: 84 },
    { case: "in the view", index: 12, expected: 280 },
    { case: "partly below the view", index: 20, expected: 308 },
    { case: "below the view", index: 30, expected: 588 },
  ])("brings the focused row into view: $case", ({ index, expected }) => {
    expect(scrollTopShowing(index, rowHeight, 280, 280)).toBe(expected);
  });
});

describe("the columns' widths", () => {
  // The MCP log's columns give up room down to their minimums before the table runs past a
  // narrow view; the fill column keeps its minimum.
  const shrinking = [
    { field: "timestamp", width: 100, minWidth: 86 },
    { field: "tool", width: 170, minWidth: 96 },
    { field: "fixed", width: 50 },
    { field: "result", minWidth: 200 },
  ];
  it.each<{ case: string; user: Record<string, number>; available: number; widths: number[] }>([
    { case: "room for every width", user: {}, available: 600, widths: [100, 170, 50, 280] },
    { case: "just room for every width", user: {}, available: 510, widths: [100, 170, 50, 190] },
    { case: "some room short", user: {}, available: 466, widths: [93, 133, 50, 190] },
    { case: "at the minimums", user: {}, available: 422, widths: [86, 96, 50, 190] },
    { case: "narrower than the minimums", user: {}, available: 300, widths: [86, 96, 50, 190] },
    { case: "a width of the user's stays", user: { tool: 150 }, available: 466, widths: [86, 150, 50, 190] },
  ])("shrink to fit: $case", ({ user, available, widths }) => {
    const shown = columnWidths(shrinking, "result", 190, user, available);
    expect(shown).toEqual(widths);
    if (available >= 422) expect(shown.reduce((sum, width) => sum + width, 0)).toBeLessThanOrEqual(Math.max(available, 510));
  });

  const columns = [
    { field: "timestamp", width: 130 },
    { field: "level", width: 70 },
    { field: "named", minWidth: 90 },
    { field: "plain" },
    { field: "message", width: 300, minWidth: 400 },
  ];
  it.each<{ case: string; user: Record<string, number>; available: number; widths: number[] }>([
    { case: "the fill column takes the rest", user: {}, available: 1000, widths: [130, 70, 90, 100, 610] },
    { case: "the fill column keeps its minimum", user: {}, available: 500, widths: [130, 70, 90, 100, 400] },
    { case: "the user's width wins, but not over the fill column", user: { level: 150, message: 50 }, available: 1000, widths: [130, 150, 90, 100, 530] },
    { case: "before the view is measured", user: {}, available: 0, widths: [130, 70, 90, 100, 400] },
  ])("$case", ({ user, available, widths }) => {
    expect(columnWidths(columns, "message", 400, user, available)).toEqual(widths);
  });
});

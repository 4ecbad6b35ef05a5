import { describe, expect, it } from "vitest";
import { applyLogBatch, clampMaximumLogRows, truncateLogRows, type LogEntry } from "./log-history";

const entry = (message: string): LogEntry => ({
  timestamp: "12:00:00.000",
  level: "info",
  category: "Client",
  message,
});
const log = (message: string) => ({ type: "log", ...entry(message) });
const debug = (message: string) => ({ type: "log", ...entry(message), level: "debug" });
const cleared = { type: "logHistoryCleared" };
const messages = (rows: readonly LogEntry[]) => rows.map((row) => row.message);

describe("applyLogBatch", () => {
  it.each([
    ["appends log rows after the kept ones", ["a"], [log("b"), log("c")], 10, ["a", "b", "c"]],
    ["keeps only the rows after a clearing", ["a"], [log("b"), cleared, log("c")], 10, ["c"]],
    ["uses the last clearing", ["a"], [cleared, log("b"), cleared, log("c")], 10, ["c"]],
    ["empties on a clearing at the end", ["a"], [log("b"), cleared], 10, []],
    ["skips other notifications", ["a"], [{ type: "dataChange" }, log("b")], 10, ["a", "b"]],
    ["keeps the newest rows", ["a", "b"], [log("c"), log("d")], 3, ["b", "c", "d"]],
    ["keeps the newest of one large batch", [], [log("a"), log("b"), log("c")], 2, ["b", "c"]],
    // Each level class has the limit for itself: a Debug flood keeps the Info rows.
    ["keeps the other rows under a Debug flood", ["a"], [debug("d1"), debug("d2"), debug("d3"), log("b")], 2, ["a", "d2", "d3", "b"]],
    ["drops the oldest other row past its own limit", ["a", "b"], [debug("d1"), log("c")], 2, ["b", "d1", "c"]],
  ])("%s", (_name, before, batch, maximumRows, after) => {
    expect(messages(applyLogBatch(before.map(entry), maximumRows, batch))).toEqual(after);
  });

  it("keeps the same array when nothing in the batch concerns the log", () => {
    const rows = [entry("a")];
    expect(applyLogBatch(rows, 10, [{ type: "clientState" }])).toBe(rows);
  });

  it("copies only the entry's fields, not the notification", () => {
    const [row] = applyLogBatch([], 10, [log("a")]);
    expect(row).toEqual(entry("a"));
  });
});

describe("clampMaximumLogRows", () => {
  it.each([
    [50, 100],
    [0, 100],
    [Number.NaN, 100],
    [250000, 100000],
    [100, 100],
    [100000, 100000],
    [5000, 5000],
    [-3, 100],
    [Number.POSITIVE_INFINITY, 100000],
    [1234.7, 1234],
  ])("%d becomes %d", (requested, expected) => {
    expect(clampMaximumLogRows(requested)).toBe(expected);
  });
});

it("cutting the rows keeps the newest", () => {
  expect(messages(truncateLogRows(["a", "b", "c"].map(entry), 2))).toEqual(["b", "c"]);
});

import { describe, expect, it } from "vitest";
import { arrayShapeProblem, changeDimensionCount, pageWindow, resizeArray, visibleColumnCount } from "./array-shape";
import type { ValueConstraint } from "./typed-value";

const rank = (valueRank: number, arrayDimensions: number[] = [], fixedDimensions = false): ValueConstraint => ({
  dataTypeId: "i=11",
  valueRank,
  arrayDimensions,
  fixedDimensions,
});

describe("arrayShapeProblem", () => {
  it.each([
    // count, sizes, current length, current count, constraint, message
    ["1", ["10000"], 5, 1, rank(1), undefined],
    ["1", ["20000"], 5, 1, rank(1), "Resize to at most 10,000 elements at a time"],
    ["1", ["20000"], 10000, 1, rank(1), "Resize to at most 10,000 elements at a time"],
    ["1", ["20000"], 50000, 1, rank(1), undefined],
    ["0", [], 0, 1, rank(-2), "Dimension count must be a positive integer (up to 64 in this editor)"],
    ["65", [], 0, 1, rank(-2), "Dimension count must be a positive integer (up to 64 in this editor)"],
    ["2", ["1", "1"], 1, 1, rank(1), "ValueRank requires 1 dimension"],
    ["1", ["1"], 1, 1, rank(3), "ValueRank requires 3 dimensions"],
    ["1", ["-1"], 1, 1, rank(1), "Each dimension size must be a non-negative UInt32 integer"],
    ["1", ["4294967296"], 1, 1, rank(1), "Each dimension size must be a non-negative UInt32 integer"],
    ["2", ["4", "1"], 0, 2, rank(2, [3, 0]), "Dimension 1 supports at most 3 elements"],
    ["2", ["2", "0"], 0, 2, rank(2), undefined],
  ])("count %s sizes %j over %i elements", (count, sizes, length, currentCount, constraint, message) => {
    expect(arrayShapeProblem(count, sizes, length, currentCount, constraint)).toBe(message);
  });
});

describe("resizing", () => {
  it("folds removed sizes into the last kept one and adds sizes of 1", () => {
    expect(changeDimensionCount(["2", "3", "4"], 1)).toEqual(["24"]);
    expect(changeDimensionCount(["2", "3", "4"], 2)).toEqual(["2", "12"]);
    expect(changeDimensionCount(["2"], 3)).toEqual(["2", "1", "1"]);
  });

  it("keeps the first elements and appends defaults", () => {
    expect(resizeArray([1, 2, 3], [2, 2], () => 0)).toEqual([1, 2, 3, 0]);
    expect(resizeArray([1, 2, 3], [2], () => 0)).toEqual([1, 2]);
  });

  it.each([
    [100000, 0, { start: 0, end: 20, pages: 5000 }],
    [100000, 4999, { start: 99980, end: 100000, pages: 5000 }],
    [100000, 9999, { start: 99980, end: 100000, pages: 5000 }],
    [0, 0, { start: 0, end: 0, pages: 1 }],
  ])("page window of %i elements at page %i", (length, page, expected) => {
    expect(pageWindow(length, page)).toEqual(expected);
  });

  it.each([
    [100, 1],
    [400, 2],
    [3000, 12],
  ])("fits %i pixels with %i columns", (width, columns) => {
    expect(visibleColumnCount(width)).toBe(columns);
  });
});

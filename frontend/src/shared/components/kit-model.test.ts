import { describe, expect, it } from "vitest";
import {
  bandedRowClassName,
  choiceColumnsTemplate,
  fillingColumnWidth,
  isValidNumberDraft,
  needsPager,
  nextTablePage,
  tablePageCount,
  withFillColumn,
} from "./kit-model";

describe("choiceColumnsTemplate", () => {
  it.each([
    [[{ choices: [] }], true, "max-content repeat(1, minmax(0, 1fr))"],
    [[{ choices: [1] }, { choices: [1, 2, 3] }], true, "max-content repeat(3, minmax(0, 1fr))"],
    [[], true, "max-content repeat(1, minmax(0, 1fr))"],
    [[{ choices: [1, 2] }], false, "1fr"],
  ])("rows %j with row labels %s", (rows, labels, template) => {
    expect(choiceColumnsTemplate(rows, labels)).toBe(template);
  });
});

describe("the filling column", () => {
  const header = "xq-filling-column-header";
  it.each([
    ["a width, before the table is measured", { field: "m", width: 300 }, undefined, { field: "m", width: 300, minWidth: 300, resizable: false, headerClassName: header }],
    ["a width, once measured", { field: "m", width: 300 }, 420, { field: "m", width: 420, minWidth: 300, resizable: false, headerClassName: header }],
    ["a minimum and a flex, given less than it", { field: "m", width: 300, minWidth: 120, flex: 2, headerClassName: "own" }, 90, { field: "m", width: 120, minWidth: 120, resizable: false, headerClassName: `own ${header}` }],
    ["neither width nor minimum", { field: "m" }, undefined, { field: "m", width: 100, minWidth: 100, resizable: false, headerClassName: header }],
  ])("is rewritten from %s", (_name, column, width, expected) => {
    const [other, filled] = withFillColumn([{ field: "a", width: 50 }, column], "m", width);
    expect(other).toEqual({ field: "a", width: 50 });
    expect(filled).toEqual(expected);
  });

  it("leaves every column as it is without a filling column", () => {
    const columns = [{ field: "a", width: 50 }];
    expect(withFillColumn(columns, undefined)[0]).toBe(columns[0]);
  });

  // What the others leave, the scrollbar's 16 px kept free, down to the column's least.
  it.each([
    ["beside the others as laid out", 1600, 610, 300, 974],
    ["beside a column widened", 1600, 700, 300, 884],
    ["narrower than its least", 876, 670, 250, 250],
    ["at a fraction of a pixel", 876.6, 610, 100, 250],
    ["before the table is laid out", 0, 610, 300, 300],
  ])("takes the room %s", (_name, available, others, least, width) => {
    expect(fillingColumnWidth(available, others, least)).toBe(width);
  });
});

it.each([
  [0, undefined, ""],
  [1, undefined, "xq-banded-row"],
  [3, "xq-log-error", "xq-banded-row xq-log-error"],
  [2, "xq-log-info", "xq-log-info"],
  [1, "", "xq-banded-row"],
])("row %d with the caller's class %j reads %j", (index, own, classes) => {
  expect(bandedRowClassName(index, own)).toBe(classes);
});

describe("isValidNumberDraft", () => {
  it.each([
    ["12", {}, true],
    ["", {}, false],
    ["  ", {}, false],
    ["abc", {}, false],
    ["Infinity", {}, false],
    ["2.5", {}, true],
    ["2.5", { integer: true }, false],
    ["3", { integer: true }, true],
    ["99", { min: 100 }, false],
    ["100", { min: 100, max: 100 }, true],
    ["101", { max: 100 }, false],
    ["-1", { min: -1 }, true],
  ])("%j with %j is %s", (draft, limits, valid) => {
    expect(isValidNumberDraft(draft, limits)).toBe(valid);
  });
});

describe("table paging", () => {
  it.each([
    [0, 1, false],
    [100, 1, false],
    [101, 2, true],
    [10000, 100, true],
    [10001, 101, true],
  ])("%i rows make %i pages, pager %s", (rows, pages, pager) => {
    expect(tablePageCount(rows)).toBe(pages);
    expect(needsPager(rows)).toBe(pager);
  });

  it.each([
    ["a following table opens on the last page", 0, 0, 250, true, 2],
    ["a following table moves along from the last page", 1, 150, 201, true, 2],
    ["a following table keeps an earlier page", 0, 150, 201, true, 0],
    ["a following table returns to the last page when it shrinks below the page", 5, 600, 120, true, 1],
    ["a table keeps its page as rows arrive", 1, 150, 450, false, 1],
    ["a table clamps its page when rows go", 4, 500, 230, false, 2],
    ["a cleared table shows its only page", 3, 400, 0, true, 0],
  ])("%s", (_case, page, before, after, follow, expected) => {
    expect(nextTablePage(page, before, after, follow)).toBe(expected);
  });
});

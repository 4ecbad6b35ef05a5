import { describe, expect, it } from "vitest";
import { bandedRowClassName, choiceColumnsTemplate, isValidNumberDraft, withFillColumn } from "./kit-model";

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

describe("withFillColumn", () => {
  it.each([
    ["a width and no minimum", { field: "m", width: 300 }, { field: "m", minWidth: 300, flex: 1, resizable: false, headerClassName: "xq-filling-column-header" }],
    ["a minimum and a flex", { field: "m", width: 300, minWidth: 120, flex: 2, headerClassName: "own" }, { field: "m", minWidth: 120, flex: 2, resizable: false, headerClassName: "own xq-filling-column-header" }],
  ])("rewrites the filling column with %s", (_name, column, expected) => {
    const [other, filled] = withFillColumn([{ field: "a", width: 50 }, column], "m");
    expect(other).toEqual({ field: "a", width: 50 });
    expect(filled).toEqual(expected);
  });

  it("leaves every column as it is without a filling column", () => {
    const columns = [{ field: "a", width: 50 }];
    expect(withFillColumn(columns, undefined)[0]).toBe(columns[0]);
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

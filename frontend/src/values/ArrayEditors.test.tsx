import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { stubResizeObservers, type LayOut } from "../shared/resize-observer-stub";
import { ArrayValueTable } from "./ArrayEditors";
import { typedValueDocument } from "./typed-value";
import { pointSchema, typedValueResult } from "./typed-value-fixture";
import { TypedValueEditor } from "./TypedValueEditor";
import type { ValueSchema } from "./value-schema";

// How often the element table and the shape editor above it were drawn: each works out its page
// window, or its shape's problem, once per draw.
const draws = vi.hoisted(() => ({ table: 0, shape: 0 }));
vi.mock("./array-shape", async (importOriginal) => {
  const original = await importOriginal<typeof import("./array-shape")>();
  return {
    ...original,
    pageWindow: (...args: Parameters<typeof original.pageWindow>) => {
      draws.table += 1;
      return original.pageWindow(...args);
    },
    arrayShapeProblem: (...args: Parameters<typeof original.arrayShapeProblem>) => {
      draws.shape += 1;
      return original.arrayShapeProblem(...args);
    },
  };
});

const fieldNames = ["A", "B", "C", "D", "E", "F"];
// A structure of six fields: more than 500 px hold.
const point: ValueSchema = {
  ...pointSchema,
  fields: fieldNames.map((name) => ({ name, dataTypeId: "i=11", isArray: false, isOptional: false })),
};
const element = Object.fromEntries(fieldNames.map((name, index) => [name, index]));

let layOut: LayOut;
beforeEach(() => {
  layOut = stubResizeObservers();
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe("ArrayValueTable", () => {
  // 500 px hold two structure columns, the 800 px assumed before the table is laid out four.
  it.each([
    ["has elements from the start", [element, element]],
    ["starts empty and is given elements", []],
  ])("pages the structure's columns by the table's own width when the array %s", (_, initial) => {
    const table = (elements: unknown[]) => (
      <ArrayValueTable label="Points" elements={elements} schema={point} registry={new Map([[point.id, point]])} onChange={() => {}} />
    );
    const { rerender } = render(table(initial));
    if (initial.length === 0) {
      expect(screen.getByText("Empty array")).toBeTruthy();
      rerender(table([element, element]));
    }
    expect(screen.getByText("Columns 1–4 of 6")).toBeTruthy();
    layOut(500);
    expect(screen.getByText("Columns 1–2 of 6")).toBeTruthy();
  });
});

describe("the array editor as it opens", () => {
  const doubles = JSON.stringify({ UaType: 11, Value: Array.from({ length: 1000 }, (_, index) => index / 4) });
  const points = `{"UaType":22,"Value":[${Array.from({ length: 100 }, () => '{"UaTypeId":"ns=2;i=3001","X":1.0,"Y":2}').join(",")}]}`;
  const open = (json: string, dataTypeId: string) => {
    draws.table = 0;
    draws.shape = 0;
    render(
      <TypedValueEditor
        document={typedValueDocument(typedValueResult(json, dataTypeId, { valueKind: "variant", constraint: { valueRank: 1 } }))}
        onChange={() => {}}
      />,
    );
    expect(screen.getByRole("table", { name: "Value array" })).toBeTruthy();
  };

  it("draws the table and its shape once, and sizes its shape from the value", () => {
    open(doubles, "i=11");
    expect(draws).toEqual({ table: 1, shape: 1 });
    expect((screen.getByRole("textbox", { name: "Size 1" }) as HTMLInputElement).value).toBe("1000");
  });

  // The Point has two fields: 240 px hold one column, 760 px as many as the 800 px assumed.
  it.each([
    ["Doubles at any width", doubles, "i=11", 310, 0, undefined],
    ["structures whose fields fit as before", points, "ns=2;i=3001", 760, 0, undefined],
    ["structures whose fields no longer fit", points, "ns=2;i=3001", 240, 1, "Columns 1–1 of 2"],
  ])("of %s draws the table again, once measured, only for another page of columns", (_case, json, dataTypeId, width, redraws, columns) => {
    open(json, dataTypeId);
    const before = draws.table;
    layOut(width);
    expect(draws.table - before).toBe(redraws);
    if (columns) expect(screen.getByText(columns)).toBeTruthy();
    else expect(screen.queryByText(/^Columns /)).toBeNull();
  });
});

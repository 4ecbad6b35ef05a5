import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { stubResizeObservers, type LayOut } from "../shared/resize-observer-stub";
import { ArrayValueTable } from "./ArrayEditors";
import { pointSchema } from "./typed-value-fixture";
import type { ValueSchema } from "./value-schema";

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

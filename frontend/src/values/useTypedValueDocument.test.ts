import { renderHook, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { numberText } from "../bridge/value-json-transport";
import { isIdleWorkFree } from "../shared/idle-work";
import { opensInSteps, stepwiseValueJsonCharacters, useTypedValueDocument } from "./useTypedValueDocument";

const doubles = (count: number, first = "0.1") => `{"UaType":11,"Value":[${first}${",0.25".repeat(count - 1)}]}`;
const answer = (valueJson: unknown) => ({ valueJson, schemas: [], dataTypeId: "i=11", runtimeDataTypeId: "i=11", schemaComplete: false });
// The smallest array whose text is over the bound.
const largeCount = Math.ceil(stepwiseValueJsonCharacters / 5) + 1;

describe("opensInSteps", () => {
  it.each([
    ["no answer", undefined, false],
    ["an answer without a value's text", {}, false],
    ["a value's text that is no string", answer(5), false],
    ["a small array", answer(doubles(10)), false],
    ["a text of exactly the bound", answer("x".repeat(stepwiseValueJsonCharacters)), false],
    ["a text one over the bound", answer("x".repeat(stepwiseValueJsonCharacters + 1)), true],
  ])("%s: %s", (_name, result, expected) => {
    expect(opensInSteps(result)).toBe(expected);
  });
});

describe("useTypedValueDocument", () => {
  it("gives a small value's document in the render that brings it", () => {
    const { result } = renderHook(() => useTypedValueDocument(answer(doubles(3))));
    expect(result.current?.value.Value).toEqual([0.1, 0.25, 0.25]);
  });

  it("gives a large value's document in a later render, with the digits it was written with", async () => {
    const large = answer(doubles(largeCount, "1.10"));
    const { result } = renderHook(() => useTypedValueDocument(large));
    expect(result.current).toBeUndefined();
    await waitFor(() => expect(result.current).toBeDefined());
    const elements = result.current?.value.Value as number[];
    expect(elements).toHaveLength(largeCount);
    expect(numberText(elements, 0)).toBe("1.10");
  });

  it("drops a large document whose answer was replaced before it was made", async () => {
    const { result, rerender } = renderHook(({ given }: { given: unknown }) => useTypedValueDocument(given), {
      initialProps: { given: answer(doubles(largeCount)) as unknown },
    });
    rerender({ given: answer(doubles(2, "7")) });
    expect(result.current?.value.Value).toEqual([7, 0.25]);
    // Had the first answer's document come after all, it would stand here now.
    const later = answer(doubles(largeCount, "3"));
    rerender({ given: later });
    await waitFor(() => expect(result.current).toBeDefined());
    expect((result.current?.value.Value as number[])[0]).toBe(3);
  });

  it("holds the page's idle work back until a document is there, and no longer", async () => {
    const { result, rerender, unmount } = renderHook(({ given }: { given: unknown }) => useTypedValueDocument(given), {
      initialProps: { given: undefined as unknown },
    });
    expect(isIdleWorkFree()).toBe(false);
    rerender({ given: answer(doubles(3)) });
    expect(isIdleWorkFree()).toBe(true);
    rerender({ given: answer(doubles(largeCount)) });
    expect(isIdleWorkFree()).toBe(false);
    await waitFor(() => expect(result.current).toBeDefined());
    expect(isIdleWorkFree()).toBe(true);
    rerender({ given: undefined });
    unmount();
    expect(isIdleWorkFree()).toBe(true);
  });
});

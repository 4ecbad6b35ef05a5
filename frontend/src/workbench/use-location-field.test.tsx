import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { useLocationField, type LocationFieldOwner } from "./use-location-field";

afterEach(cleanup);

const start = "opc.tcp://localhost:4840#";

// An owner that keeps the field's text as the connection flow does in the store, and records
// what it was asked.
function owner() {
  const calls: string[][] = [];
  let location = start;
  const flow: LocationFieldOwner = {
    type: (text) => {
      calls.push(["type", text]);
      location = text;
    },
    commit: async (text) => void calls.push(["commit", text]),
    syncField: () => {
      calls.push(["sync"]);
      location = start;
    },
  };
  return { flow, calls, location: () => location };
}

function field() {
  const waits: number[] = [];
  const view = renderHook(
    ({ flow, shown }: { flow: LocationFieldOwner | undefined; shown: string }) =>
      useLocationField(flow, shown, () => waits.push(1)),
    { initialProps: { flow: undefined as LocationFieldOwner | undefined, shown: start } },
  );
  return { view, waits };
}

type Step = ["change" | "commit", string] | ["cancel"];

describe("useLocationField before its owner is in", () => {
  it.each<[string, Step[], string, string[][]]>([
    ["keeps typed text and hands it over", [["change", "opc.tcp://pl"], ["change", "opc.tcp://plant:4840#"]], "opc.tcp://plant:4840#", [["type", "opc.tcp://plant:4840#"]]],
    [
      "runs an Enter once, with the text it was pressed on",
      [["change", "opc.tcp://plant:4840#"], ["commit", "opc.tcp://plant:4840#"], ["commit", "opc.tcp://plant:4840#"]],
      "opc.tcp://plant:4840#",
      [["type", "opc.tcp://plant:4840#"], ["commit", "opc.tcp://plant:4840#"]],
    ],
    [
      "keeps what was typed after an Enter",
      [["commit", "opc.tcp://plant:4840#"], ["change", "opc.tcp://other:4840#"]],
      "opc.tcp://other:4840#",
      [["type", "opc.tcp://plant:4840#"], ["commit", "opc.tcp://plant:4840#"], ["type", "opc.tcp://other:4840#"]],
    ],
    ["drops typed text on Escape", [["change", "opc.tcp://pl"], ["cancel"]], start, []],
    ["drops a waiting Enter on Escape", [["commit", "opc.tcp://plant:4840#"], ["cancel"]], start, []],
  ])("%s", (_name, steps, shownBefore, handedOver) => {
    const { view, waits } = field();
    for (const step of steps) {
      act(() => {
        if (step[0] === "cancel") view.result.current.cancel();
        else view.result.current[step[0]](step[1]);
      });
    }
    expect(view.result.current.location).toBe(shownBefore);
    expect(waits).toHaveLength(steps.filter((step) => step[0] === "commit").length);

    const arrived = owner();
    view.rerender({ flow: arrived.flow, shown: start });
    expect(arrived.calls).toEqual(handedOver);
    // Once handed over, the field shows the owner's text, and nothing is handed over twice.
    view.rerender({ flow: arrived.flow, shown: arrived.location() });
    expect(view.result.current.location).toBe(arrived.location());
    expect(arrived.calls).toEqual(handedOver);
  });
});

describe("useLocationField with its owner", () => {
  it("hands every change, Enter and Escape to the owner at once", () => {
    const { view, waits } = field();
    const arrived = owner();
    view.rerender({ flow: arrived.flow, shown: start });
    act(() => view.result.current.change("opc.tcp://plant:4840#"));
    act(() => view.result.current.commit("opc.tcp://plant:4840#"));
    act(() => view.result.current.cancel());
    expect(arrived.calls).toEqual([["type", "opc.tcp://plant:4840#"], ["commit", "opc.tcp://plant:4840#"], ["sync"]]);
    expect(waits).toEqual([]);
    expect(view.result.current.location).toBe(start);
  });
});

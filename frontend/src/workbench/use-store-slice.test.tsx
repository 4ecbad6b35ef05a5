import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { createStore } from "./store";
import { useStoreSlice } from "./use-store-slice";

afterEach(cleanup);

interface State {
  location: string;
  sessionInfo: { token: string } | undefined;
  nodes: readonly string[];
}

function renderCounted(store: ReturnType<typeof createStore<State>>) {
  const renders = { count: 0 };
  function Location() {
    renders.count += 1;
    // A fresh object on every call: the hook must hand back the equal one it already gave.
    const slice = useStoreSlice(store, (state) => ({ location: state.location, count: state.nodes.length }));
    return <span data-testid="location">{`${slice.location} ${slice.count}`}</span>;
  }
  render(<Location />);
  return renders;
}

describe("useStoreSlice", () => {
  it.each([
    ["a field it does not read", { sessionInfo: { token: "masked" } }, 1, "opc.tcp://a# 0"],
    ["an empty write", {}, 1, "opc.tcp://a# 0"],
    ["a new list of the same length", { nodes: [] }, 1, "opc.tcp://a# 0"],
    ["its own field", { location: "opc.tcp://b#" }, 2, "opc.tcp://b# 0"],
    ["what its slice derives", { nodes: ["i=85"] }, 2, "opc.tcp://a# 1"],
  ])("re-renders the reader after a write of %s only when its slice changed", (_case, write, renders, shown) => {
    const store = createStore<State>({ location: "opc.tcp://a#", sessionInfo: undefined, nodes: [] });
    const counted = renderCounted(store);
    act(() => store.set(write as Partial<State>));
    expect(counted.count).toBe(renders);
    expect(screen.getByTestId("location").textContent).toBe(shown);
  });

  it("compares with the given equality", () => {
    const store = createStore<State>({ location: "opc.tcp://a#", sessionInfo: undefined, nodes: ["i=85"] });
    let renders = 0;
    function Nodes() {
      renders += 1;
      const nodes = useStoreSlice(store, (state) => state.nodes, (first, second) => first.join() === second.join());
      return <span>{nodes.join()}</span>;
    }
    render(<Nodes />);
    act(() => store.set({ nodes: ["i=85"] }));
    expect(renders).toBe(1);
    act(() => store.set({ nodes: ["i=85", "i=86"] }));
    expect(renders).toBe(2);
  });
});

import { describe, expect, it } from "vitest";
import { createWorkbenchStore, initialWorkbenchState, sliceOf, sliceWriter, stateSlices } from "./workbench-state";

describe("state slices", () => {
  it("give every member of the state exactly one owner", () => {
    const members = Object.keys(initialWorkbenchState(280)).sort();
    const owned = Object.values(stateSlices).flat().sort();
    expect(owned).toEqual(members);
    for (const member of members) expect(sliceOf(member)).toBeDefined();
  });

  it("let a slice's writer change its own members and refuse another slice's", () => {
    const store = createWorkbenchStore(280);
    const panes = sliceWriter(store, "panes");
    panes((state) => ({ treeWidth: state.treeWidth + 20 }));
    expect(store.get().treeWidth).toBe(300);

    const monitoring = sliceWriter(store, "monitoring");
    const foreign = { monitoringBusy: true, activePane: "graph" } as unknown as Parameters<typeof monitoring>[0];
    expect(() => monitoring(foreign)).toThrow("The monitoring slice does not hold activePane");
    expect(store.get()).toMatchObject({ monitoringBusy: false, activePane: "node" });
  });
});

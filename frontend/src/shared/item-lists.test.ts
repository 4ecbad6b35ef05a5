import { describe, expect, it } from "vitest";
import { sameItemsExceptValues } from "./item-lists";

const item = { resource: 1, label: "Level", nodeId: "ns=1;s=Level" };
const other = { resource: 2, label: "Flow", nodeId: "ns=1;s=Flow" };

describe("sameItemsExceptValues", () => {
  it.each([
    ["a new value", [item, other], [{ ...item, value: 1 }, other], true],
    ["another value", [{ ...item, value: 1 }, other], [{ ...item, value: 2 }, other], true],
    ["a value gone", [{ ...item, value: 1 }], [item], true],
    ["a changed label", [item], [{ ...item, label: "Tank level" }], false],
    ["a member added", [item], [{ ...item, indexRange: "1" }], false],
    ["a member removed", [{ ...item, indexRange: "1" }], [item], false],
    // As many members as before: the value came, the label went.
    ["a member traded for a value", [item], [{ resource: 1, nodeId: item.nodeId, value: 3 }], false],
    ["another order", [item, other], [other, item], false],
    ["an item removed", [item, other], [item], false],
  ])("%s", (_case, before, after, same) => {
    expect(sameItemsExceptValues(after, before)).toBe(same);
  });
});

import { describe, expect, it, vi } from "vitest";
import { referenceOrder, referenceRow, type ReferenceEntry } from "./reference-rows";

const organizes = "i=35";
const hasTypeDefinition = "i=40";
const names = { [organizes]: "Organizes", [hasTypeDefinition]: "HasTypeDefinition" };

// The order as the grid's own sort gives it: a stable sort of the cell texts by the same
// collator, reversed comparisons for a descending sort.
function gridOrder(references: ReferenceEntry[], field: string, sort: "asc" | "desc"): number[] {
  const collator = new Intl.Collator();
  const text = (index: number) => String(referenceRow(references[index], index, names)[field as "type"]);
  const sign = sort === "desc" ? -1 : 1;
  return references.map((_, index) => index).sort((a, b) => sign * collator.compare(text(a), text(b)));
}

const references: ReferenceEntry[] = [
  { nodeId: "ns=1;s=b", browseName: "1:beta", referenceTypeId: organizes, isForward: true, nodeClass: 2 },
  { nodeId: "i=61", browseName: "FolderType", referenceTypeId: hasTypeDefinition, isForward: true, nodeClass: 8 },
  { nodeId: "ns=1;s=Parent", browseName: "1:Parent", referenceTypeId: organizes, isForward: false, nodeClass: 1 },
  { nodeId: "ns=1;s=a", browseName: "1:Alpha", referenceTypeId: organizes, isForward: true, nodeClass: 2 },
  { nodeId: "ns=1;s=A", browseName: "1:alpha", referenceTypeId: "ns=1;i=9", isForward: true, nodeClass: 1 },
  { nodeId: "ns=1;s=c", browseName: "1:Ä", isForward: true },
  { nodeId: "ns=1;s=d", browseName: "1:a-b", referenceTypeId: organizes, isForward: true, nodeClass: 2 },
];

describe("referenceOrder", () => {
  it.each(["type", "direction", "browseName", "nodeId", "nodeClass"].flatMap((field) => [[field, "asc"] as const, [field, "desc"] as const]))(
    "orders by %s %s as the grid's own sort does, ties in browse order",
    (field, sort) => {
      expect(referenceOrder(references, names, [{ field, sort }])).toEqual(gridOrder(references, field, sort));
    },
  );

  it.each([
    ["no sort", []],
    ["a field the table does not have", [{ field: "other", sort: "asc" as const }]],
  ])("keeps the browse order for %s", (_case, sort) => {
    expect(referenceOrder(references, names, sort)).toEqual([0, 1, 2, 3, 4, 5, 6]);
  });

  // A page's first collator loads the engine's collation data: the empty table of the first
  // screen must not make one, neither when the module loads nor when it orders no rows.
  it("makes no collator for a table of fewer than two rows and orders it as it stands", async () => {
    vi.resetModules();
    const Original = Intl.Collator;
    let made = 0;
    const madeCollator = function (...args: ConstructorParameters<typeof Intl.Collator>) {
      made += 1;
      return new Original(...args);
    };
    vi.spyOn(Intl, "Collator").mockImplementation(madeCollator as unknown as typeof Intl.Collator);
    try {
      const fresh = await import("./reference-rows");
      const sort = [{ field: "browseName", sort: "desc" as const }];
      expect(fresh.referenceOrder([], names, sort)).toEqual([]);
      expect(fresh.referenceOrder(references.slice(0, 1), names, sort)).toEqual([0]);
      expect(made).toBe(0);
      expect(fresh.referenceOrder(references.slice(0, 2), names, sort)).toEqual([0, 1]);
      expect(made).toBe(1);
    } finally {
      vi.restoreAllMocks();
    }
  });

  it("orders a folder of 20,000 by direction with the parent last and the rest in browse order", () => {
    const folder: ReferenceEntry[] = Array.from({ length: 20000 }, (_, index) => ({
      nodeId: `ns=1;s=Child${index}`,
      browseName: `1:Child${index}`,
      referenceTypeId: organizes,
      isForward: index !== 7,
    }));
    const order = referenceOrder(folder, names, [{ field: "direction", sort: "asc" }]);
    expect(order[19999]).toBe(7);
    expect(order.slice(0, 9)).toEqual([0, 1, 2, 3, 4, 5, 6, 8, 9]);
  });
});

describe("referenceRow", () => {
  it("shows the type's name, or its id without namespace 0 while the name is unknown", () => {
    expect(referenceRow(references[0], 0, names)).toMatchObject({ id: "0", type: "Organizes", direction: "Forward", browseName: "1:beta", nodeId: "ns=1;s=b", nodeClass: "Variable" });
    expect(referenceRow({ referenceTypeId: "ns=0;i=47", browseName: "Plain", isForward: false }, 3, {})).toMatchObject({ id: "3", type: "i=47", direction: "Inverse", browseName: "0:Plain", nodeClass: "" });
  });
});

import { describe, expect, it } from "vitest";
import {
  attributeGroups,
  authenticationTokenMask,
  defaultReferenceSort,
  mergeTableLayout,
  referenceColumns,
  secureChannelRows,
  sessionRows,
} from "./node-detail-model";

const ids = [1, 2, 3, 4, 5, 6, 7, 13, 14, 15, 16, 17, 18, 19, 20, 21, 24, 25, 26, 27];
const definitions = ids.map((attributeId) => ({ attributeId, name: "A" + attributeId }));
const summary = (nodeClass: number, available = definitions) =>
  attributeGroups(nodeClass, available).map((group) => [
    group.title,
    group.attributes.map((entry) => entry.attributeId),
    group.expanded,
  ]);

describe("attributeGroups", () => {
  it("splits a Variable into value, constraint, other and access-right groups", () => {
    expect(summary(2)).toEqual([
      ["Base Attributes", [1, 2, 3, 4, 5], true],
      ["Value Attribute", [13], true],
      ["Value Constraint Attributes", [14, 15, 16], false],
      ["Other Variable Attributes", [19, 20, 21], false],
      ["Access Rights", [6, 7, 17, 18, 24, 25, 26, 27], false],
    ]);
  });

  it.each([
    [4, "Method", true],
    [1, "Object Attributes", true],
    [16, "Other Variable Attributes", false],
    [300, "NodeClass 300 Attributes", true],
  ])("class %i names its other group %s", (nodeClass, title, expanded) => {
    const other = attributeGroups(nodeClass, definitions).find((group) => group.title === title);
    expect(other?.expanded).toBe(expanded);
  });

  it("keeps an empty group, which the pane shows as having no additional attributes", () => {
    expect(summary(1, definitions.slice(0, 5))).toEqual([
      ["Base Attributes", [1, 2, 3, 4, 5], true],
      ["Object Attributes", [], true],
      ["Access Rights", [], false],
    ]);
  });
});

describe("mergeTableLayout", () => {
  const merge = (stored: unknown) => mergeTableLayout(stored, referenceColumns, defaultReferenceSort);

  it("keeps the stored order, clamps widths, ignores unknown columns and appends new ones", () => {
    const layout = merge({
      columns: [
        { field: "nodeId", width: 10000, visible: false },
        { field: "gone", width: 50, visible: true },
        { field: "type", width: 10, visible: true },
        { field: "browseName", width: "wide", visible: false },
        { field: "type", width: 300, visible: true },
      ],
      sort: [
        { field: "gone", sort: "asc" },
        { field: "nodeId", sort: "desc" },
        { field: "type", sort: "asc" },
      ],
    });
    expect(layout.columns).toEqual([
      { field: "nodeId", width: 4096, visible: false },
      { field: "type", width: 150, visible: true },
      { field: "browseName", width: 210, visible: true },
      { field: "direction", width: 130, visible: true },
      { field: "nodeClass", width: 155, visible: true },
    ]);
    expect(layout.sort).toEqual([{ field: "nodeId", sort: "desc" }]);
  });

  it.each([undefined, null, "text", { columns: "x" }])("falls back to the definitions for %j", (stored) => {
    const layout = merge(stored);
    expect(layout.columns.map((column) => column.field)).toEqual(referenceColumns.map((column) => column.field));
    expect(layout.sort).toEqual(defaultReferenceSort);
  });
});

describe("info rows", () => {
  it("gives absent state and status their closed defaults and leaves the rest empty", () => {
    const rows = secureChannelRows(undefined);
    expect(rows).toHaveLength(16);
    expect(rows.slice(0, 3).map((row) => row.value)).toEqual(["Closed", "Good (0x00000000)", ""]);
    expect(secureChannelRows({ channelId: 7, state: "Open" }).find((row) => row.label === "Channel ID")?.value).toBe("7");
  });

  it.each([
    ["a token is masked and not copyable", "secret-token", authenticationTokenMask],
    ["no token shows nothing", "", ""],
  ])("%s", (_name, token, shown) => {
    const row = sessionRows({ sessionId: "ns=1;i=5", authenticationToken: token }).find(
      (entry) => entry.label === "Authentication Token",
    )!;
    expect(row).toEqual({ label: "Authentication Token", value: shown, copyable: false });
  });
});

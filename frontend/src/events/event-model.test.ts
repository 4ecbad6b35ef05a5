import { describe, expect, it } from "vitest";
import {
  applyFieldSelection,
  changeOperator,
  copyWithNewIds,
  newBlock,
  newBlockId,
  paletteAt,
  toggleCommonField,
  type FieldSelection,
  type WhereBlock,
} from "./event-model";
import { literalJson, comparedFieldType } from "./WhereEditor";

const field = (browsePath: unknown[], type = "i=2041", extra: Partial<FieldSelection["operand"]> = {}): FieldSelection => ({
  text: "/" + browsePath.join("/"),
  suffix: "/" + browsePath.join("/"),
  operand: { TypeDefinitionId: type, BrowsePath: browsePath, AttributeId: 13, IndexRange: "", ...extra },
  typeName: "BaseEventType",
});

describe("field selections", () => {
  it("keeps common buttons and additional fields disjoint", () => {
    // A picked field equal to a common one turns its button on instead.
    expect(applyFieldSelection(["/Time"], [], field(["Severity"], "ns=0;i=2041"))).toEqual({ fields: ["/Time", "/Severity"], selectedFields: [] });
    // Turning a button on removes the equal additional field.
    const severityLater = { ...field(["Severity"]), operand: { ...field(["Severity"]).operand, IndexRange: "" } };
    expect(toggleCommonField([], [severityLater, field(["Custom"])], "/Severity").selectedFields.map((entry) => entry.text)).toEqual(["/Custom"]);
    expect(toggleCommonField(["/Severity"], [], "/Severity").fields).toEqual([]);
  });

  it("replaces the edited field in place and any equal one", () => {
    const a = field(["A"], "i=2130");
    const b = field(["B"], "i=2130");
    const c = field(["C"], "i=2130");
    const bAgain = field(["B"], "ns=0;i=2130");
    const result = applyFieldSelection([], [a, b, c], { ...bAgain, text: "B2" }, a);
    expect(result.selectedFields.map((entry) => entry.text)).toEqual(["B2", "/C"]);
    // A different index range is a different field.
    expect(applyFieldSelection([], [a], field(["A"], "i=2130", { IndexRange: "0:1" })).selectedFields).toHaveLength(2);
  });
});

describe("visual blocks", () => {
  it("gives new blocks unique ids and the operands their operator needs", () => {
    expect(newBlockId(36 ** 3)).toMatch(/^b1000_\d+$/);
    const kinds = (block: WhereBlock) => block.operands.map((operand) => (operand.kind === "literal" ? operand.valueJson : operand.kind));
    expect(kinds(newBlock(0))).toEqual(["field", '{"UaType":12,"Value":""}']);
    expect(kinds(newBlock(8))).toEqual(["field", '{"UaType":12,"Value":""}', '{"UaType":12,"Value":""}']);
    expect(kinds(newBlock(14))).toEqual(['{"UaType":17,"Value":"i=2041"}']);
    expect(kinds(newBlock(12))).toEqual(["field", '{"UaType":17,"Value":"i=12"}']);
    expect(kinds(newBlock(10))).toEqual(["expression", "expression"]);
    // At the deepest level a nested block would break the limit; it becomes true instead.
    expect(kinds(newBlock(7, 8))).toEqual(['{"UaType":1,"Value":true}']);
    const copy = copyWithNewIds(newBlock(11));
    const ids = [copy.id, ...copy.operands.map((operand) => (operand.kind === "expression" ? operand.node.id : ""))];
    expect(new Set(ids).size).toBe(3);
  });

  it.each<[string, number, number, number]>([
    ["Equals to Between adds the missing operand", 0, 8, 3],
    ["Between to Equals keeps the first two", 8, 0, 2],
    ["Between to InList keeps all three", 8, 9, 3],
    ["Equals to Not keeps one", 0, 7, 1],
    ["Not to And keeps the operand and adds a block", 7, 10, 2],
  ])("%s", (_name, from, to, count) => {
    const block = newBlock(from);
    const changed = changeOperator(block, to);
    expect(changed.operator).toBe(to);
    expect(changed.operands).toHaveLength(count);
    expect(changed.id).toBe(block.id);
    expect(changed.operands[0]).toBe(block.operands[0]);
  });

  it("hides the bitwise operators at the top level", () => {
    expect(paletteAt(1).map((entry) => entry.id)).not.toContain(16);
    expect(paletteAt(2).map((entry) => entry.id)).toContain(17);
  });
});

describe("literals", () => {
  it.each<[number, string, string | undefined]>([
    [5, "500", '{"UaType":5,"Value":500}'],
    [5, "70000", undefined],
    [1, "true", '{"UaType":1,"Value":true}'],
    [1, "yes", undefined],
    [8, "-9007199254740993", '{"UaType":8,"Value":"-9007199254740993"}'],
    [11, "2.5", '{"UaType":11,"Value":2.5}'],
    [12, " a ", '{"UaType":12,"Value":" a "}'],
    [21, "tick", '{"UaType":21,"Value":{"Text":"tick"}}'],
  ])("type %i from %j", (uaType, text, json) => {
    expect(literalJson(uaType, text).valueJson).toBe(json);
  });

  it("suggests the data type of the compared common field", () => {
    const block = newBlock(2);
    expect(comparedFieldType(block)).toBe(5);
    expect(comparedFieldType(changeOperator(block, 6))).toBeUndefined();
  });
});

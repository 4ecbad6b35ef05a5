import { describe, expect, it } from "vitest";
import { argumentTooltip, argumentTypeText } from "./argument-text";

describe("method argument texts", () => {
  const schemas = [{ id: "i=11", name: "Double" }];
  it.each([
    [-1, "Double"],
    [-2, "Double (any shape)"],
    [-3, "Double (scalar or array)"],
    [0, "Double[]"],
    [1, "Double[]"],
    [2, "Double[2D]"],
    [3, "Double[3D]"],
  ])("value rank %i gives %s", (valueRank, text) => {
    expect(argumentTypeText({ name: "X", constraint: { dataTypeId: "i=11", valueRank } }, schemas)).toBe(text);
  });

  it("names an unknown data type by its id and explains an argument without description", () => {
    const argument = { name: "", constraint: { dataTypeId: "ns=2;i=3001", valueRank: 1 } };
    const type = argumentTypeText(argument, schemas);
    expect(type).toBe("ns=2;i=3001[]");
    expect(argumentTooltip(argument, 2, type)).toBe("Argument 2: ns=2;i=3001[]");
    expect(argumentTooltip({ ...argument, description: "Batch size" }, 2, type)).toBe("Batch size");
  });
});

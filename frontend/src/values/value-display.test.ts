import { describe, expect, it } from "vitest";
import { parseValueJson } from "../bridge/value-json-transport";
import { configSchema, fixtureSchemas, unionSchema } from "./typed-value-fixture";
import { byteStringPreview, compactValueText, dataValueRows, describeValue, indexLabel, prettyXml, valueSummary } from "./value-display";
import { registryOf, type ValueSchema } from "./value-schema";

const registry = registryOf(fixtureSchemas());
const builtIn = (n: number) => registry.get("i=" + n) as ValueSchema;

describe("describing values", () => {
  it.each([
    [{ value: undefined, schema: builtIn(6) }, "Absent"],
    [{ value: null, schema: builtIn(6) }, "Null"],
    [{ value: 0.1, schema: builtIn(11) }, ""],
    [{ value: 0.1, schema: builtIn(11), nativeText: "0.10000000000000001" }, "0.10000000000000001"],
    [{ value: "18446744073709551615", schema: builtIn(9) }, "18446744073709551615"],
    [{ value: {}, schema: builtIn(19) }, "Good (0x00000000)"],
    [{ value: { Code: 2156527616 }, schema: builtIn(19) }, "BadNotConnected (0x808A0000)"],
    [{ value: "AAECAw==", schema: builtIn(15) }, "4 bytes"],
    [{ value: "AA==", schema: builtIn(15) }, "1 byte"],
    [{ value: "%%", schema: builtIn(15) }, "Invalid base64"],
    [{ value: "", schema: builtIn(12) }, "Empty string"],
    [{ value: "ns=0;i=85", schema: builtIn(17) }, "i=85"],
    [{ value: 1, schema: registry.get("ns=2;i=3003") }, "On (1)"],
    [{ value: 9, schema: registry.get("ns=2;i=3003") }, "Unknown (9)"],
    [{ value: true, schema: builtIn(1) }, "True"],
  ])("%j reads %j", (slot, text) => {
    expect(valueSummary({ registry, ...slot })).toBe(text);
  });

  it.each([
    [{ Count: 3 }, "{ Count: 3 }"],
    [{}, "No active union member · {  }"],
    [{ SwitchField: 2 }, "{ Label: Default value (compact encoding) }"],
    [{ SwitchField: 1, Label: "x" }, "Invalid union selection · { Count: Default value (compact encoding), Label: x }"],
    [{ Count: 1, Label: "x" }, "Invalid union selection · { Count: 1, Label: x }"],
  ])("a union %j", (value, text) => {
    expect(valueSummary({ value, schema: unionSchema, registry })).toBe(text);
  });

  it("writes a structure's float members with the digits they were read with", () => {
    const value = parseValueJson('{"X":62.5,"Y":0.10000000000000001}') as Record<string, unknown>;
    expect(valueSummary({ value, schema: registry.get("ns=2;i=3001"), registry })).toBe("{ X: 62.5, Y: 0.10000000000000001 }");
    const nested = parseValueJson('{"Name":"a","Limit":1,"Origin":{"X":78,"Y":-0.5},"Mode":1,"Samples":[2.5]}');
    expect(valueSummary({ value: nested, schema: configSchema, registry })).toContain("Origin: { X: 78, Y: -0.5 }");
  });

  it("describes opaque bodies and Variants", () => {
    expect(describeValue({ value: { UaTypeId: "ns=2;i=3002", UaEncoding: 1, UaBody: "AA==" }, schema: builtIn(22), registry }).notice).toBe(
      "Binary (opaque)",
    );
    expect(valueSummary({ value: { UaType: 6, Value: [1, 2, 3] }, schema: builtIn(24), registry }, { arrayLimit: 2 })).toBe(
      "{ Value: [1, 2, … 1 more] }",
    );
    const decoded = describeValue({ value: { UaTypeId: "ns=2;i=3001", X: 1, Y: 2 }, schema: builtIn(22), registry });
    expect(decoded.name).toBe("Point");
  });

  it.each([
    [{ value: "x".repeat(200), schema: builtIn(12) }, "x".repeat(160) + "…"],
    [{ value: [1, 2, 3, 4, 5, 6], schema: builtIn(6), dimensions: [2, 3] }, "Int32[2 × 3]"],
    [{ value: [], schema: builtIn(6) }, "Int32[0]"],
    [{ value: { Name: "a" }, schema: configSchema }, "Config …"],
    [{ value: { Text: "hello", Locale: "en" }, schema: builtIn(21) }, "hello"],
  ])("compact text %#", (slot, text) => {
    expect(compactValueText({ registry, ...slot })).toBe(text);
  });
});

describe("display helpers", () => {
  it.each([
    [5, undefined, "[5]"],
    [5, [10], "[5]"],
    [5, [2, 3], "[1, 2]"],
    [23, [2, 3, 4], "[1, 2, 3]"],
  ])("indexLabel(%i, %j)", (index, dimensions, label) => {
    expect(indexLabel(index, dimensions)).toBe(label);
  });

  it("previews at most 128 bytes, 16 pairs a line", () => {
    const bytes = new Uint8Array(200).map((_, index) => index);
    const preview = byteStringPreview(btoa(String.fromCharCode(...bytes)));
    expect(preview).toMatchObject({ length: 200, truncated: true });
    expect(preview.lines).toHaveLength(8);
    expect(preview.lines[0]).toBe("00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F");
  });

  it("lists DataValue rows with picoseconds and empty timestamps", () => {
    expect(
      dataValueRows({ Value: 1, Status: {}, SourceTimestamp: "2024-01-01T00:00:00Z", SourcePicoseconds: 5, ServerTimestamp: "" }),
    ).toEqual([
      { label: "Value", value: "1" },
      { label: "Status", value: "Good (0x00000000)" },
      { label: "Source timestamp", value: "2024-01-01T00:00:00Z + 5 ps" },
      { label: "Server timestamp", value: "—" },
    ]);
  });

  it.each([
    ["<a><b>1</b><c/></a>", "<a>\n  <b>1</b>\n  <c/>\n</a>"],
    ["<a>text<b/></a>", "<a>text<b/></a>"],
    ["<!DOCTYPE a><a/>", "<!DOCTYPE a><a/>"],
    ["<a>", "<a>"],
  ])("prettyXml %s", (text, expected) => {
    expect(prettyXml(text)).toBe(expected);
  });
});

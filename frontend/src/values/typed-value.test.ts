import { describe, expect, it, vi } from "vitest";
import type { BridgeClient } from "../bridge/client";
import { deepCopyWithNumberTexts, numberText, parseValueJson } from "../bridge/value-json-transport";
import {
  configSchema,
  enumerationSchema,
  fixtureSchemas,
  optionSetSchema,
  pointSchema,
  typedValueResult,
  unionSchema,
} from "./typed-value-fixture";
import {
  allowedDataTypes,
  changeDataType,
  dataTypeCandidates,
  defaultValue,
  defaultValueFor,
  documentSummary,
  effectiveSchema,
  isPreviewResult,
  markSameValues,
  exportValueJson,
  frameDocument,
  parseScalarText,
  serializeForWrite,
  standaloneDocument,
  typedValueDocument,
  validateShape,
  validateTypedValue,
  validateValue,
  type JsonObject,
  type ScalarParse,
  type ValueConstraint,
} from "./typed-value";
import { completeBuiltInSchemas, builtInSchemas, registryOf, type ValueSchema } from "./value-schema";
import { typedValueLimitMessage, readTypedValue, writeTypedValue } from "./typed-value-requests";

const registry = registryOf(fixtureSchemas());
const effectiveSchemaId = (document: Parameters<typeof effectiveSchema>[0]) => effectiveSchema(document)?.id;
const builtIn = (n: number) => registry.get("i=" + n) as ValueSchema;
const constraintOf = (valueRank: number, arrayDimensions: number[] = [], extra: Partial<ValueConstraint> = {}): ValueConstraint => ({
  dataTypeId: "i=24",
  valueRank,
  arrayDimensions,
  ...extra,
});

describe("typedValueDocument", () => {
  it("builds a document that keeps the exact digits of 64-bit values", () => {
    const document = typedValueDocument(
      typedValueResult('{"UaType":8,"Value":"9223372036854775807","Status":{},"SourceTimestamp":"2024-01-01T00:00:00Z"}', "ns=0;i=8"),
    );
    expect(document.dataTypeId).toBe("i=8");
    expect(document.valueKind).toBe("dataValue");
    expect(document.schemaComplete).toBe(true);
    expect(document.writable).toBe(true);
    expect(document.constraint).toEqual({ dataTypeId: "i=8", valueRank: -1, arrayDimensions: [] });
    expect(serializeForWrite(document)).toContain('"Value":"9223372036854775807"');
  });

  it("marks a structure whose field type is missing as incomplete, whatever the native side said", () => {
    const schemas = fixtureSchemas().filter((schema) => schema.id !== "ns=2;i=3001");
    const document = typedValueDocument(typedValueResult('{"UaType":22,"Value":{}}', "ns=2;i=3002", { schemas }));
    expect(document.schemasById.get("ns=2;i=3002")?.complete).toBe(false);
    expect(document.schemaComplete).toBe(false);
    expect(document.writable).toBe(false);
  });

  const duplicateField = { ...pointSchema, fields: [pointSchema.fields![0], pointSchema.fields![0]] };
  const duplicateSwitch = { ...unionSchema, fields: unionSchema.fields!.map((field) => ({ ...field, unionSwitchValue: 1 })) };
  it.each([
    [{ valueJson: 5 }, "Typed value response has no reversible JSON payload"],
    [{ valueJson: "[1]" }, "Typed value payload is not reversible OPC UA JSON"],
    [{ valueJson: "{" }, "Typed value payload is not reversible OPC UA JSON"],
    [{ schemas: [{ id: "i=1" }] }, "Typed value response has an invalid schema registry"],
    [{ schemas: "[]" }, "Typed value response has an invalid schema registry"],
    [{ schemas: [pointSchema, pointSchema] }, "Typed value response contains duplicate schema ns=2;i=3001"],
    [{ schemas: [duplicateField] }, "Datatype schema ns=2;i=3001 contains duplicate field X"],
    [{ schemas: [duplicateSwitch] }, "Datatype schema ns=2;i=3004 contains duplicate union switch 1"],
  ])("refuses %j", (overrides, message) => {
    expect(() => typedValueDocument(typedValueResult('{"UaType":1,"Value":true}', "i=1", overrides))).toThrow(message);
  });
});

describe("parseScalarText", () => {
  it.each<[string, ValueSchema, ScalarParse]>([
    ["300", builtIn(3), { valid: false, error: "Integer is out of range" }],
    ["-5", builtIn(3), { valid: false, error: "Enter an unsigned integer" }],
    ["18446744073709551615", builtIn(9), { valid: true, value: "18446744073709551615" }],
    ["true", builtIn(1), { valid: true, value: true }],
    ["false", builtIn(1), { valid: true, value: false }],
    ...["True", "FALSE", "1", "", " true"].map((text): [string, ValueSchema, ScalarParse] => [text, builtIn(1), { valid: false, error: 'Enter "true" or "false"' }]),
    ["1", enumerationSchema, { valid: true, value: 1 }],
    ["not a guid", builtIn(14), { valid: false, error: "Expected a GUID" }],
    ["s=x", builtIn(17), { valid: true, value: "s=x" }],
  ])("%s as %s", (text, schema, expected) => {
    expect(parseScalarText(text, schema)).toEqual(expected);
  });
});

describe("validateShape", () => {
  it.each([
    [[1, 2, 3, 4, 5, 6], [2, 4], constraintOf(-2), ["Dimensions describe 8 elements but the value contains 6"]],
    [[1, 2, 3, 4], [4, 1], constraintOf(2, [3, 0]), ["Dimension 1 supports at most 3 elements"]],
    [[1, 2], [2, 1], constraintOf(2, [3, 1], { fixedDimensions: true }), ["Dimension 1 must contain exactly 3 elements"]],
    [[1, 2], undefined, constraintOf(2), ["This value requires exactly 2 dimensions"]],
    [[1, 2], [1, 2], constraintOf(-3), ["This value allows only a one-dimensional array"]],
    [[1], undefined, constraintOf(-1), ["This value must be a scalar"]],
    [1, undefined, constraintOf(1), ["This value must be an array"]],
    [1, [1], constraintOf(-2), ["A scalar value cannot have array dimensions"]],
    [[1], [-1], constraintOf(-2), ["Array dimensions must be an array of UInt32 sizes"]],
    [null, [2, 0], constraintOf(2), []],
    [[], [2, 0], constraintOf(2), []],
    ["abcdef", undefined, constraintOf(-1, [], { maxStringLength: 5 }), ["Text is limited to 5 characters"]],
  ])("%j with %j", (value, dimensions, constraint, errors) => {
    expect(validateShape(value, constraint, dimensions).errors).toEqual(errors);
  });
});

describe("validateValue for structures, unions and semantics", () => {
  const config = {
    Name: "line 1",
    Limit: "-9223372036854775808",
    Origin: { X: 1.5, Y: 2 },
    Mode: 1,
    Samples: [0.5, 1],
  };
  it.each([
    ["a complete structure without its optional field", configSchema, config, []],
    ["the optional field present", configSchema, { ...config, Note: "n" }, []],
    ["a required field missing", configSchema, { ...config, Origin: undefined }, ["Value.Origin: Required field is missing"]],
    ["a wrong nested field", configSchema, { ...config, Origin: { X: "1", Y: 2 } }, ["Value.Origin.X: Incorrect numeric representation"]],
    ["a wrong 64-bit field", configSchema, { ...config, Limit: 5 }, ["Value.Limit: Incorrect numeric representation"]],
    ["a wrong array element", configSchema, { ...config, Samples: [1, "x"] }, ["Value.Samples[1]: Incorrect numeric representation"]],
    ["a foreign type id", pointSchema, { UaTypeId: "ns=2;i=9", X: 1, Y: 2 }, ["Value: ExtensionObject datatype does not match Point"]],
    ["a non-object", pointSchema, 5, ["Value: Expected a structured value"]],
    ["a union with one member", unionSchema, { Label: "x" }, []],
    ["an empty union", unionSchema, {}, []],
    ["a union with two members", unionSchema, { Count: 1, Label: "x" }, ["Value: A union can contain only one active member"]],
    ["an enumeration out of Int32", enumerationSchema, 2 ** 31, ["Value: Expected an Int32 enumeration integer"]],
    ["an OptionSet within its width", optionSetSchema, 7, []],
    ["an OptionSet beyond its width", optionSetSchema, 256, ["Value: Value must fit in an unsigned 8-bit integer"]],
  ])("%s", (_, schema, value, errors) => {
    const body = JSON.parse(JSON.stringify(value ?? null));
    expect(validateValue(body, schema, registry, constraintOf(-1))).toEqual(errors);
  });

  it("validates nested Variants and DataValues by their tags", () => {
    expect(validateValue({ UaType: 6, Value: "x" }, builtIn(24), registry, constraintOf(-1))).toEqual([
      "Value.Value: Incorrect numeric representation",
    ]);
    expect(validateValue({ UaType: 7, Value: 1 }, builtIn(24), registry, constraintOf(-1))).toEqual([]);
    expect(validateValue({ UaType: 24, Value: { UaType: 1, Value: true } }, builtIn(24), registry, constraintOf(-1))).toContain(
      "Value: Variant payloads of type Variant must be arrays",
    );
    expect(validateValue({ Status: { Code: -1 }, SourcePicoseconds: 10000 }, builtIn(23), registry, constraintOf(-1))).toEqual([
      "Value.Status: Expected a StatusCode object",
      "Value.SourcePicoseconds: Expected an integer from 0 through 9999",
    ]);
  });
});

describe("validateTypedValue", () => {
  const document = (valueJson: string, dataTypeId: string, overrides: Record<string, unknown> = {}) =>
    typedValueDocument(typedValueResult(valueJson, dataTypeId, overrides));

  it.each([
    ['{"UaType":3,"Value":300}', "i=3", {}, ["Value: Error: Integer is out of range"]],
    ['{"UaType":6,"Value":1}', "i=3", {}, ["Variant datatype tag does not match Byte"]],
    ['{"Status":{"Code":2150891520}}', "i=3", {}, []],
    ['{"Dimensions":[1]}', "i=3", {}, ["An absent value cannot have array dimensions"]],
    ['{"UaType":11,"Value":[1,2,3,4,5,6],"Dimensions":[2,4]}', "i=11", { constraint: { valueRank: 2 } }, [
      "Value: Dimensions describe 8 elements but the value contains 6",
    ]],
    ['{"UaType":6,"Value":1}', "i=27", { runtimeDataTypeId: "i=6" }, []],
  ])("%s declared %s", (valueJson, dataTypeId, overrides, errors) => {
    expect(validateTypedValue(document(valueJson, dataTypeId, overrides)).errors).toEqual(errors);
  });

  it("refuses a changed type that the DataType attribute does not allow, while the type as read stays allowed", () => {
    const integer = document('{"UaType":6,"Value":1}', "i=28", { runtimeDataTypeId: "i=6" });
    expect(validateTypedValue(integer).errors).toEqual([]);
    const changed = { ...integer, runtimeDataTypeId: "i=12" };
    expect(validateTypedValue(changed, { UaType: 12, Value: "x" }).errors).toEqual([
      "Datatype String is not allowed by the DataType attribute",
    ]);
  });

  // The elements of a large number array that pass without a text are not walked; those that
  // do not take the full check, which names them as before.
  it.each([
    [11, [0.25, -0, 1e308, "NaN"], [Number.NaN, Infinity, "1.5", null], ["[2000]", "[2001]", "[2002]", "[2003]"]],
    [6, [0, -2147483648, 2147483647], [2147483648, 1.5, "7", true], ["[2000]", "[2001]", "[2002]", "[2003]"]],
    [3, [0, 255, 127], [256, -1], ["[2000]", "[2001]"]],
    [8, ["-9223372036854775808"], [5], ["[2000]"]],
  ])("checks the elements of a large array of type i=%i one by one", (dataType, good, bad, failing) => {
    const elements: unknown[] = Array.from({ length: 2000 }, (_, index) => good[index % good.length]);
    elements.push(...bad);
    const errors = validateValue(elements, builtIn(dataType), registry, constraintOf(1));
    expect(errors).toEqual(failing.map((index) => expect.stringMatching(new RegExp(`^Value\\${index.replace("]", "\\]")}: `))));
    // A hole is no element.
    const holes = new Array(3000);
    holes[10] = bad[0];
    expect(validateValue(holes, builtIn(dataType), registry, constraintOf(1))).toHaveLength(1);
  });

  it("validates a large structure array after edits as a fresh walk does", () => {
    const points = standaloneDocument(pointSchema, fixtureSchemas());
    const withElements = (elements: unknown[]) => ({ UaType: 22, Value: elements, Dimensions: [elements.length] });
    // A walk over objects never seen before: what every remembered verdict must equal.
    const fresh = (value: JsonObject) => validateTypedValue(points, structuredClone(value)).errors;
    let elements: unknown[] = Array.from({ length: 1500 }, (_, index) => ({ X: index, Y: 0 }));
    expect(validateTypedValue(points, withElements(elements)).errors).toEqual([]);

    const broken = { X: "wide", Y: 0 };
    elements = elements.map((element, index) => (index === 7 ? broken : element));
    const edited = withElements(elements);
    expect(validateTypedValue(points, edited).errors).toEqual(fresh(edited));
    expect(validateTypedValue(points, edited).errors.join()).toContain("Value[7]");

    // The same element object at another place is named by its new place.
    const moved = withElements([...elements.slice(0, 7), { X: 7, Y: 0 }, ...elements.slice(8, 1200), broken, ...elements.slice(1201)]);
    expect(validateTypedValue(points, moved).errors).toEqual(fresh(moved));
    expect(validateTypedValue(points, moved).errors.join()).toContain("Value[1200]");

    // A copy that only gained digits keeps the original's verdicts, errors included.
    const copy = deepCopyWithNumberTexts(moved);
    markSameValues(copy, moved);
    expect(validateTypedValue(points, copy).errors).toEqual(fresh(moved));

    const mended = withElements((moved.Value as unknown[]).map((element) => (element === broken ? { X: 1, Y: 0 } : element)));
    expect(validateTypedValue(points, mended).errors).toEqual([]);
  });

  it("accepts a null Variant only under BaseDataType", () => {
    const base = document("{}", "i=24", { valueKind: "variant", constraint: { valueRank: -2 } });
    expect(validateTypedValue(base).valid).toBe(true);
    expect(validateTypedValue(base, { Dimensions: [1] }).errors).toEqual(["A null Variant cannot have array dimensions"]);
  });
});

describe("default values", () => {
  it("fills required fields, nested structures and arrays, and leaves optional fields out", () => {
    expect(defaultValue(configSchema, registry)).toEqual({
      UaTypeId: "ns=2;i=3002",
      Name: "",
      Limit: "0",
      Origin: { X: 0, Y: 0 },
      Mode: 0,
      Samples: [],
    });
    expect(defaultValue(unionSchema, registry, 0, false)).toEqual({});
    expect(defaultValue(configSchema, registry, 8)).toEqual({ UaTypeId: "ns=2;i=3002" });
  });

  it.each([
    [1, false],
    [9, "0"],
    [11, 0],
    [13, "1970-01-01T00:00:00Z"],
    [14, "00000000-0000-0000-0000-000000000000"],
    [17, "i=0"],
    [19, {}],
    [21, { Locale: "", Text: "" }],
    [24, { UaType: 1, Value: false }],
  ])("built-in i=%i defaults to %j", (id, expected) => {
    expect(defaultValue(builtIn(id), registry)).toEqual(expected);
  });

  it("gives array defaults by the constraint", () => {
    expect(defaultValueFor(builtIn(11), registry, constraintOf(2, [2, 3], { fixedDimensions: true }))).toEqual({
      value: [0, 0, 0, 0, 0, 0],
      dimensions: [2, 3],
    });
    expect(defaultValueFor(builtIn(11), registry, constraintOf(1, [4]))).toEqual({ value: [], dimensions: [0] });
    expect(defaultValueFor(builtIn(11), registry, constraintOf(-2))).toEqual({ value: 0 });
  });

  it("changes the type of a document and drops the old native text", () => {
    const document = typedValueDocument(typedValueResult('{"UaType":11,"Value":0.1}', "i=24", { runtimeDataTypeId: "i=11", constraint: { valueRank: -2 } }));
    const next = changeDataType(document, document.value, builtIn(8));
    expect(next).toMatchObject({ UaType: 8, Value: "0" });
    expect(numberText(next, "Value")).toBeUndefined();
  });
});

describe("allowedDataTypes and candidates", () => {
  const schemas = fixtureSchemas();
  const ids = (constraint: ValueConstraint, runtime?: string) => allowedDataTypes(schemas, constraint, runtime).map((schema) => schema.id);
  it.each([
    ["i=27", ["i=2", "i=4", "i=6", "i=8", "ns=2;i=3003"]],
    ["i=28", ["i=3", "i=5", "i=7", "i=9", "ns=2;i=3005"]],
    ["i=29", ["ns=2;i=3003"]],
    ["i=22", ["i=22", "ns=2;i=3001", "ns=2;i=3002", "ns=2;i=3004"]],
  ])("abstract type %s", (dataTypeId, expected) => {
    expect(ids(constraintOf(-1, [], { dataTypeId }))).toEqual(expected);
  });

  it("honours noSubDataTypes and an explicit list", () => {
    expect(ids(constraintOf(-1, [], { dataTypeId: "i=27", noSubDataTypes: true }))).toEqual([]);
    expect(ids(constraintOf(-1, [], { dataTypeId: "i=26", allowedDataTypeIds: ["i=11"] }))).toEqual(["i=11"]);
  });

  it("sorts built-ins first for a node document and all by name when standalone", () => {
    const document = typedValueDocument(typedValueResult('{"UaType":6,"Value":1}', "i=26", { runtimeDataTypeId: "i=6" }));
    expect(dataTypeCandidates(document).map((schema) => schema.name)).toEqual([
      "SByte", "Byte", "Int16", "UInt16", "Int32", "UInt32", "Int64", "UInt64", "Float", "Double", "Flags", "Mode",
    ]);
    const standalone = standaloneDocument(pointSchema, schemas);
    expect(dataTypeCandidates(standalone)[0].name).toBe("Boolean");
  });
});

describe("values of a DataType the value does not carry itself", () => {
  // Typed reads as the native side answers them for variables declared with an abstract or a
  // derived DataType: the built-in schemas, and the declared type's own where the stack has it.
  const derived = (id: string, name: string, variantType: number): ValueSchema => ({
    ...builtIn(variantType),
    id,
    name,
  });
  const read = (valueJson: string, dataTypeId: string, runtimeDataTypeId: string, extra: ValueSchema[] = []) =>
    typedValueDocument(
      typedValueResult(valueJson, dataTypeId, {
        runtimeDataTypeId,
        schemas: [...completeBuiltInSchemas(), ...extra],
      }),
    );
  it.each([
    ["Integer holding an Int32", read('{"UaType":6,"Value":-7}', "i=27", "i=6"), "i=6", ["SByte", "Int16", "Int32", "Int64"], 8, "-9000000000"],
    ["UInteger holding a UInt32", read('{"UaType":7,"Value":7}', "i=28", "i=7"), "i=7", ["Byte", "UInt16", "UInt32", "UInt64"], 9, "18000000000"],
    [
      "Number holding a Double",
      read('{"UaType":11,"Value":2.5}', "i=26", "i=11"),
      "i=11",
      ["SByte", "Byte", "Int16", "UInt16", "Int32", "UInt32", "Int64", "UInt64", "Float", "Double"],
      8,
      "5",
    ],
    ["Duration holding a Double", read('{"UaType":11,"Value":250}', "i=290", "i=11", [derived("i=290", "Duration", 11)]), "i=11", ["Double", "Duration"], 11, 1500],
    [
      "UtcTime holding a DateTime",
      read('{"UaType":13,"Value":"2026-01-01T00:00:00Z"}', "i=294", "i=13", [derived("i=294", "UtcTime", 13)]),
      "i=13",
      ["DateTime", "UtcTime"],
      13,
      "2027-03-04T05:06:07Z",
    ],
  ])("%s is writable, starts at the value's type and offers what the DataType allows", (_name, document, start, names, chosen, entered) => {
    expect(document.writable).toBe(true);
    expect(effectiveSchemaId(document)).toBe(start);
    expect(dataTypeCandidates(document).map((schema) => schema.name)).toEqual(names);
    // The value as read and one of another offered type both pass; the write names the declared type.
    expect(validateTypedValue(document).errors).toEqual([]);
    const concrete = dataTypeCandidates(document).find((schema) => schema.variantType === chosen) as ValueSchema;
    const changed = { ...changeDataType(document, document.value, concrete), Value: entered };
    expect(validateTypedValue({ ...document, runtimeDataTypeId: concrete.id }, changed).errors).toEqual([]);
  });

  it("refuses a type outside the abstract type", () => {
    const document = read('{"UaType":6,"Value":-7}', "i=27", "i=6");
    const unsigned = { ...document.value, UaType: 9, Value: "1" };
    expect(validateTypedValue({ ...document, runtimeDataTypeId: "i=9" }, unsigned).errors.join(" · ")).toContain(
      "Datatype UInt64 is not allowed by the DataType attribute",
    );
  });
});

describe("serializeForWrite", () => {
  it.each([
    [1, '{"UaType":6,"Value":[]}'],
    [2, '{"UaType":6,"Value":[],"Dimensions":[0,0]}'],
  ])("a null Int32 array under valueRank %i", (valueRank, expected) => {
    const document = typedValueDocument(
      typedValueResult('{"UaType":6,"Value":null}', "i=6", { valueKind: "variant", constraint: { valueRank } }),
    );
    expect(serializeForWrite(document)).toBe(expected);
  });

  it("keeps native digits of untouched doubles", () => {
    const document = typedValueDocument(typedValueResult('{"UaType":11,"Value":[0.1,1e300,5.0]}', "i=11", { constraint: { valueRank: 1 } }));
    expect(serializeForWrite(document)).toBe('{"UaType":11,"Value":[0.1,1e300,5.0]}');
  });
});

describe("exportValueJson", () => {
  const document = typedValueDocument(
    typedValueResult('{"UaType":9,"Value":"18446744073709551615","Status":{},"ServerTimestamp":"2024-01-01T00:00:00Z"}', "i=9"),
  );
  it.each([
    ["raw", '"18446744073709551615"'],
    ["variant", '{"UaType":9,"Value":"18446744073709551615"}'],
    ["dataValue", '{"UaType":9,"Value":"18446744073709551615","Status":{},"ServerTimestamp":"2024-01-01T00:00:00Z"}'],
  ] as const)("%s", (format, expected) => {
    expect(exportValueJson(document, format)).toBe(expected);
  });

  it("keeps native number texts in the raw form and gives structures their type id", () => {
    const standalone = frameDocument(builtIn(11), fixtureSchemas(), 0);
    standalone.value = parseValueJson('{"UaType":11,"Value":1.10}') as Record<string, unknown>;
    expect(exportValueJson(standalone, "raw")).toBe("1.10");
    const point = standaloneDocument(pointSchema, fixtureSchemas());
    expect(exportValueJson(point, "raw")).toBe('{"X":0,"Y":0}');
    expect(exportValueJson(point, "variant")).toBe('{"UaType":22,"Value":{"UaTypeId":"ns=2;i=3001","X":0,"Y":0}}');
  });

  it("gives nothing but the envelope without a value", () => {
    const empty = typedValueDocument(typedValueResult('{"Status":{}}', "i=9"));
    expect(exportValueJson(empty, "raw")).toBeUndefined();
    expect(exportValueJson(empty, "dataValue")).toBe('{"Status":{}}');
  });
});

describe("documentSummary", () => {
  it("summarises arrays and structures", () => {
    const matrix = typedValueDocument(typedValueResult('{"UaType":6,"Value":[1,2,3,4],"Dimensions":[2,2]}', "i=6", { constraint: { valueRank: 2 } }));
    expect(documentSummary(matrix)).toBe("Int32[2×2] [1, 2, 3, 4]");
    const config = standaloneDocument(configSchema, fixtureSchemas());
    expect(documentSummary(config)).toBe('{ Name: Empty string, Limit: 0, Origin: { X: , Y:  }, Mode: Off (0), Samples: [], Note: Absent }');
  });
});

describe("a preview of a large value", () => {
  const first = Array.from({ length: 1000 }, (_, index) => index * 3);
  const bytes = "AAECAwQFBgcICQ==";
  it.each([
    [
      "an array: the native summary, 20 elements, the count of all others",
      typedValueResult(`{"UaType":6,"Value":[${first.join(",")}]}`, "i=6", { preview: { summary: "Int32[1000000]", length: 1000000, shown: 1000 } }),
      `Int32[1000000] [${first.slice(0, 20).join(", ")}, … 999980 more]`,
    ],
    [
      "a ByteString: the summary and the first part's text",
      typedValueResult(`{"UaType":15,"Value":"${bytes}"}`, "i=15", { preview: { summary: "ByteString, 16 MiB", length: 16777216, shown: 4096 } }),
      "ByteString, 16 MiB · 00 01 02 03 04 05 06 07 08 09 …",
    ],
  ])("%s", (_name, result, expected) => {
    const document = typedValueDocument(result);
    expect(document.preview?.summary).toBe(expected.split(/ [[·]/)[0]);
    expect(document.writable).toBe(false);
    expect(documentSummary(document).startsWith(expected)).toBe(true);
    expect(documentSummary(document).length).toBeLessThan(600);
  });

  it("writes a Double array's elements with the digits they came with", () => {
    const doubles = typedValueDocument(typedValueResult('{"UaType":11,"Value":[0.1,2.50,1e300]}', "i=11", { schemas: builtInSchemas }));
    expect(documentSummary(doubles)).toBe("Double[array] [0.1, 2.50, 1e300]");
    const large = typedValueDocument(
      typedValueResult('{"UaType":11,"Value":[0,0.25,0.5]}', "i=11", { schemas: builtInSchemas, preview: { summary: "Double[1000000]", length: 1000000, shown: 3 } }),
    );
    expect(documentSummary(large)).toBe("Double[1000000] [0, 0.25, 0.5, … 999997 more]");
  });

  it("is told from a whole value by its result alone, and a limit refusal says what to do", () => {
    expect(isPreviewResult(typedValueResult('{"UaType":11,"Value":[]}', "i=11", { preview: { summary: "Double[20000]", length: 20000, shown: 1000 } }))).toBe(true);
    expect(isPreviewResult(typedValueResult('{"UaType":11,"Value":[]}', "i=11"))).toBe(false);
    expect(isPreviewResult(undefined)).toBe(false);
    expect(typedValueLimitMessage(0x80080000)).toMatch(/larger than the 32 MiB .* index range/);
    expect(typedValueLimitMessage(0x80340000)).toBeUndefined();
  });
});

describe("readTypedValue and writeTypedValue", () => {
  const bridgeAnswering = (answer: unknown) => {
    const sendOperations = vi.fn().mockResolvedValue([answer]);
    return { bridge: { sendOperations } as unknown as BridgeClient, sendOperations };
  };

  it("reads and writes through the native operations", async () => {
    const { bridge, sendOperations } = bridgeAnswering({ handle: 1, serviceResult: 0, result: typedValueResult('{"UaType":7,"Value":5}', "i=7") });
    const document = await readTypedValue(bridge, "ns=2;s=Counter");
    expect(sendOperations).toHaveBeenCalledWith([{ operation: "ReadTypedValue", nodeId: "ns=2;s=Counter", attributeId: 13 }], 15000);
    sendOperations.mockResolvedValue([{ handle: 2, serviceResult: 0 }]);
    await writeTypedValue(bridge, "ns=2;s=Counter", document);
    expect(sendOperations).toHaveBeenLastCalledWith(
      [{ operation: "WriteTypedValue", nodeId: "ns=2;s=Counter", attributeId: 13, dataTypeId: "i=7", valueJson: '{"UaType":7,"Value":5}' }],
      15000,
    );
  });

  it.each([
    [{ handle: 1, serviceResult: 0x808a0000, result: {} }, "Typed value read failed: BadNotConnected (0x808A0000)"],
    [undefined, "Typed value read failed: BadUnexpectedError (0x80010000)"],
  ])("reports a failed read %j", async (answer, message) => {
    await expect(readTypedValue(bridgeAnswering(answer).bridge, "i=1")).rejects.toThrow(message);
  });

  it("refuses read-only and invalid documents before sending, and reports a refused write", async () => {
    const { bridge, sendOperations } = bridgeAnswering({ handle: 1, serviceResult: 0x803b0000 });
    const readOnly = typedValueDocument(typedValueResult('{"UaType":3,"Value":1}', "i=3", { writable: false }));
    await expect(writeTypedValue(bridge, "i=1", readOnly)).rejects.toThrow("This value is read-only because its schema is incomplete");
    const invalid = typedValueDocument(typedValueResult('{"UaType":3,"Value":300}', "i=3"));
    await expect(writeTypedValue(bridge, "i=1", invalid)).rejects.toThrow("Value: Error: Integer is out of range");
    expect(sendOperations).not.toHaveBeenCalled();
    const valid = typedValueDocument(typedValueResult('{"UaType":3,"Value":1}', "i=3"));
    await expect(writeTypedValue(bridge, "i=1", valid)).rejects.toThrow("Typed value write failed: BadNotWritable (0x803B0000)");
  });
});

describe("completeBuiltInSchemas", () => {
  it("describes the 25 built-in types with their ids", () => {
    const schemas = completeBuiltInSchemas();
    expect(schemas).toHaveLength(25);
    expect(schemas[7]).toEqual({ id: "i=8", name: "Int64", kind: "number", typeKind: 7, variantType: 8, complete: true });
  });
});

// A small server type system for tests: a structure with a nested structure, an optional field,
// a 64-bit integer and an enumeration; a union; an enumeration; an integer OptionSet.
import { completeBuiltInSchemas, type ValueSchema } from "./value-schema";

export const enumerationSchema: ValueSchema = {
  id: "ns=2;i=3003",
  name: "Mode",
  kind: "enum",
  typeKind: 26,
  variantType: 6,
  complete: true,
  enumValues: [
    { name: "Off", value: "0" },
    { name: "On", value: "1" },
  ],
};

export const pointSchema: ValueSchema = {
  id: "ns=2;i=3001",
  name: "Point",
  kind: "structure",
  typeKind: 27,
  variantType: 22,
  complete: true,
  fields: [
    { name: "X", dataTypeId: "i=11", isArray: false, isOptional: false },
    { name: "Y", dataTypeId: "i=11", isArray: false, isOptional: false },
  ],
};

export const configSchema: ValueSchema = {
  id: "ns=2;i=3002",
  name: "Config",
  kind: "optionalStructure",
  typeKind: 28,
  variantType: 22,
  complete: true,
  fields: [
    { name: "Name", dataTypeId: "i=12", isArray: false, isOptional: false },
    { name: "Limit", dataTypeId: "i=8", isArray: false, isOptional: false },
    { name: "Origin", dataTypeId: "ns=2;i=3001", isArray: false, isOptional: false },
    { name: "Mode", dataTypeId: "ns=2;i=3003", isArray: false, isOptional: false },
    { name: "Samples", dataTypeId: "i=11", isArray: true, isOptional: false },
    { name: "Note", dataTypeId: "i=12", isArray: false, isOptional: true },
  ],
};

export const unionSchema: ValueSchema = {
  id: "ns=2;i=3004",
  name: "Choice",
  kind: "union",
  typeKind: 29,
  variantType: 22,
  complete: true,
  fields: [
    { name: "Count", dataTypeId: "i=6", isArray: false, isOptional: false, unionSwitchValue: 1 },
    { name: "Label", dataTypeId: "i=12", isArray: false, isOptional: false, unionSwitchValue: 2 },
  ],
};

export const optionSetSchema: ValueSchema = {
  id: "ns=2;i=3005",
  name: "Flags",
  kind: "number",
  typeKind: 2,
  variantType: 3,
  complete: true,
  integerSemantic: {
    kind: "optionSet",
    name: "Flags",
    bitWidth: 8,
    signed: false,
    storage: "integer",
    options: [
      { name: "Ready", value: "1" },
      { name: "Busy", value: "2" },
    ],
  },
};

export function fixtureSchemas(): ValueSchema[] {
  return [...completeBuiltInSchemas(), enumerationSchema, pointSchema, configSchema, unionSchema, optionSetSchema];
}

/** A ReadTypedValue result as the native side sends it. */
export function typedValueResult(valueJson: string, dataTypeId: string, overrides: Record<string, unknown> = {}) {
  return {
    valueJson,
    dataTypeId,
    runtimeDataTypeId: dataTypeId,
    schemas: fixtureSchemas(),
    schemaComplete: true,
    writable: true,
    constraint: { dataTypeId, valueRank: -1, arrayDimensions: [], noSubDataTypes: false },
    valueKind: "dataValue",
    ...overrides,
  };
}

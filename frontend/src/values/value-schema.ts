// Data-type schemas as the native side describes them, the built-in types and the checks that
// turn an untrusted schema list into a registry the editors can rely on.
import { normalizeNodeId } from "../shared/node-id";

export type SchemaKind =
  | "boolean"
  | "number"
  | "string"
  | "dateTime"
  | "guid"
  | "byteString"
  | "xmlElement"
  | "nodeId"
  | "expandedNodeId"
  | "statusCode"
  | "qualifiedName"
  | "localizedText"
  | "extensionObject"
  | "dataValue"
  | "variant"
  | "diagnosticInfo"
  | "decimal"
  | "enum"
  | "structure"
  | "optionalStructure"
  | "union"
  | "bitfieldCluster";

export interface IntegerSemanticOption {
  name: string;
  /** Decimal text of the value or the mask. */
  value: string;
  description?: string;
}

export interface IntegerSemantic {
  kind: "enumeration" | "optionSet";
  name: string;
  bitWidth: number;
  signed: boolean;
  storage?: "integer" | "byteString";
  options: IntegerSemanticOption[];
}

export interface SchemaField {
  name: string;
  dataTypeId: string;
  isArray: boolean;
  isOptional: boolean;
  unionSwitchValue?: number;
  valueRank?: number;
  arrayDimensions?: number[];
  maxStringLength?: number;
  integerSemantic?: IntegerSemantic;
}

export interface EnumValue {
  name: string;
  value: string;
}

export interface ValueSchema {
  id: string;
  name: string;
  kind: SchemaKind | string;
  typeKind: number;
  variantType: number;
  complete: boolean;
  fields?: SchemaField[];
  enumValues?: EnumValue[];
  integerSemantic?: IntegerSemantic;
}

export type SchemaRegistry = ReadonlyMap<string, ValueSchema>;

/** The "kind" the native schemas carry for each stack type kind (app/datatype/data_type_schema.cpp). */
export const kindsByTypeKind: readonly SchemaKind[] = [
  "boolean",
  "number",
  "number",
  "number",
  "number",
  "number",
  "number",
  "number",
  "number",
  "number",
  "number",
  "string",
  "dateTime",
  "guid",
  "byteString",
  "xmlElement",
  "nodeId",
  "expandedNodeId",
  "statusCode",
  "qualifiedName",
  "localizedText",
  "extensionObject",
  "dataValue",
  "variant",
  "diagnosticInfo",
  // Decimal: the native side calls it a number; only its display tells it apart (by typeKind 25).
  "number",
  "enum",
  "structure",
  "optionalStructure",
  "union",
  "bitfieldCluster",
];

export const builtInTypeNames: readonly string[] = [
  "Boolean",
  "SByte",
  "Byte",
  "Int16",
  "UInt16",
  "Int32",
  "UInt32",
  "Int64",
  "UInt64",
  "Float",
  "Double",
  "String",
  "DateTime",
  "Guid",
  "ByteString",
  "XmlElement",
  "NodeId",
  "ExpandedNodeId",
  "StatusCode",
  "QualifiedName",
  "LocalizedText",
  "ExtensionObject",
  "DataValue",
  "Variant",
  "DiagnosticInfo",
];

export const structureKinds: ReadonlySet<string> = new Set(["structure", "optionalStructure", "union", "bitfieldCluster"]);

export function isStructureKind(kind: string | undefined): boolean {
  return kind !== undefined && structureKinds.has(kind);
}

export function isSupportedTypeKind(typeKind: number): boolean {
  return Number.isInteger(typeKind) && typeKind >= 0 && typeKind <= 30 && typeKind !== 25 && typeKind !== 30;
}

function builtInSchema(variantType: number, complete: boolean): ValueSchema {
  return {
    id: "i=" + variantType,
    name: builtInTypeNames[variantType - 1],
    kind: kindsByTypeKind[variantType - 1],
    typeKind: variantType - 1,
    variantType,
    complete,
  };
}

export const builtInSchemas: readonly ValueSchema[] = Object.freeze(
  builtInTypeNames.map((_, index) => Object.freeze(builtInSchema(index + 1, false))),
);

/** The built-in types as editable schemas, for documents the editors make themselves. */
export function completeBuiltInSchemas(): ValueSchema[] {
  return builtInTypeNames.map((_, index) => builtInSchema(index + 1, true));
}

export function builtInSchemaOf(id: string): ValueSchema | undefined {
  const match = /^i=([0-9]{1,2})$/.exec(normalizeNodeId(id));
  if (!match) return undefined;
  const number = Number(match[1]);
  return number >= 1 && number <= 25 ? builtInSchemas[number - 1] : undefined;
}

export function lookupSchema(registry: SchemaRegistry | undefined, id: string | undefined): ValueSchema | undefined {
  if (id === undefined || id === "") return undefined;
  const normalized = normalizeNodeId(id);
  return registry?.get(normalized) ?? builtInSchemaOf(normalized);
}

export function registryOf(schemas: readonly ValueSchema[]): Map<string, ValueSchema> {
  return new Map(schemas.map((schema) => [schema.id, schema]));
}

/** The schema of a Variant's "UaType" tag: the registry's entry for the type, else the built-in. */
export function schemaOfVariantType(registry: SchemaRegistry | undefined, uaType: unknown): ValueSchema | undefined {
  if (typeof uaType !== "number" || !Number.isInteger(uaType) || uaType < 1 || uaType > 25) return undefined;
  return lookupSchema(registry, "i=" + uaType);
}

// ---- Checking what the native side sent -------------------------------------------------

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

const isNonNegativeInteger = (value: unknown): value is number =>
  typeof value === "number" && Number.isSafeInteger(value) && value >= 0;

export function isIntegerSemantic(value: unknown): value is IntegerSemantic {
  if (!isRecord(value)) return false;
  if (value.kind !== "enumeration" && value.kind !== "optionSet") return false;
  if (typeof value.name !== "string" || !Number.isInteger(value.bitWidth) || typeof value.signed !== "boolean") return false;
  if (value.storage !== undefined && value.storage !== "integer" && value.storage !== "byteString") return false;
  if (!Array.isArray(value.options)) return false;
  return value.options.every(
    (option) =>
      isRecord(option) &&
      typeof option.name === "string" &&
      typeof option.value === "string" &&
      (option.description === undefined || typeof option.description === "string"),
  );
}

function isField(value: unknown): value is SchemaField {
  if (!isRecord(value)) return false;
  if (typeof value.name !== "string" || typeof value.dataTypeId !== "string") return false;
  if (typeof value.isArray !== "boolean" || typeof value.isOptional !== "boolean") return false;
  if (value.unionSwitchValue !== undefined && !(isNonNegativeInteger(value.unionSwitchValue) && value.unionSwitchValue > 0)) {
    return false;
  }
  if (value.valueRank !== undefined && !Number.isInteger(value.valueRank)) return false;
  if (value.arrayDimensions !== undefined && !(Array.isArray(value.arrayDimensions) && value.arrayDimensions.every(isNonNegativeInteger))) {
    return false;
  }
  if (value.maxStringLength !== undefined && !isNonNegativeInteger(value.maxStringLength)) return false;
  return value.integerSemantic === undefined || isIntegerSemantic(value.integerSemantic);
}

export function isValueSchema(value: unknown): value is ValueSchema {
  if (!isRecord(value)) return false;
  if (typeof value.id !== "string" || typeof value.name !== "string" || typeof value.kind !== "string") return false;
  if (typeof value.typeKind !== "number" || typeof value.variantType !== "number" || typeof value.complete !== "boolean") {
    return false;
  }
  if (value.fields !== undefined && !(Array.isArray(value.fields) && value.fields.every(isField))) return false;
  if (
    value.enumValues !== undefined &&
    !(
      Array.isArray(value.enumValues) &&
      value.enumValues.every((entry) => isRecord(entry) && typeof entry.name === "string" && typeof entry.value === "string")
    )
  ) {
    return false;
  }
  return value.integerSemantic === undefined || isIntegerSemantic(value.integerSemantic);
}

/** Normalises ids and withdraws the complete flag from a kind the editors cannot handle. */
export function normalizeSchema(schema: ValueSchema): ValueSchema {
  const normalized: ValueSchema = {
    ...schema,
    id: normalizeNodeId(schema.id),
    complete: schema.complete && isSupportedTypeKind(schema.typeKind),
  };
  if (schema.fields) {
    normalized.fields = schema.fields.map((field) => ({ ...field, dataTypeId: normalizeNodeId(field.dataTypeId) }));
  }
  return normalized;
}

/** Checks, normalises and cross-checks a schema list; throws with the user-facing reason. */
export function normalizeSchemaList(value: unknown): ValueSchema[] {
  if (!Array.isArray(value) || !value.every(isValueSchema)) {
    throw new Error("Typed value response has an invalid schema registry");
  }
  const schemas = value.map(normalizeSchema);
  const seen = new Set<string>();
  for (const schema of schemas) {
    if (seen.has(schema.id)) throw new Error(`Typed value response contains duplicate schema ${schema.id}`);
    seen.add(schema.id);
    const fieldNames = new Set<string>();
    const switches = new Set<number>();
    for (const field of schema.fields ?? []) {
      if (fieldNames.has(field.name)) throw new Error(`Datatype schema ${schema.id} contains duplicate field ${field.name}`);
      fieldNames.add(field.name);
      if (schema.kind === "union" && field.unionSwitchValue !== undefined) {
        if (switches.has(field.unionSwitchValue)) {
          throw new Error(`Datatype schema ${schema.id} contains duplicate union switch ${field.unionSwitchValue}`);
        }
        switches.add(field.unionSwitchValue);
      }
    }
  }
  return propagateIncompleteness(schemas);
}

/**
 * A structure is only as editable as the types of its fields: mark it incomplete when any field
 * type is missing or incomplete, until nothing changes.
 */
export function propagateIncompleteness(schemas: ValueSchema[], fallback?: SchemaRegistry): ValueSchema[] {
  const byId = new Map(schemas.map((schema) => [schema.id, schema]));
  const known = (id: string) => byId.get(id) ?? fallback?.get(id) ?? builtInSchemaOf(id);
  for (let round = 0; round <= schemas.length; round += 1) {
    let changed = false;
    for (const schema of byId.values()) {
      if (!schema.complete || !schema.fields) continue;
      const broken = schema.fields.some((field) => !known(field.dataTypeId)?.complete);
      if (broken) {
        byId.set(schema.id, { ...schema, complete: false });
        changed = true;
      }
    }
    if (!changed) break;
  }
  return schemas.map((schema) => byId.get(schema.id) as ValueSchema);
}

/** The semantic a schema gives its values: its own, or an enumeration built from its values. */
export function semanticOfSchema(schema: ValueSchema | undefined): IntegerSemantic | undefined {
  if (!schema) return undefined;
  if (schema.integerSemantic) return schema.integerSemantic;
  if (schema.kind !== "enum") return undefined;
  return {
    kind: "enumeration",
    name: schema.name,
    bitWidth: 32,
    signed: true,
    options: (schema.enumValues ?? []).map((entry) => ({ name: entry.name, value: entry.value })),
  };
}

// The typed value model: an OPC UA value as a document with the schemas of its types, the
// constraint of the node it belongs to and the exact native texts of its numbers. No React
// here; the editors build on it.
import {
  carryNumberTexts,
  copyNumberTexts,
  deepCopyWithNumberTexts,
  numberText,
  parseValueJson,
  removeNumberText,
  valueJsonTransport,
} from "../bridge/value-json-transport";
import { normalizeNodeId } from "../shared/node-id";
import { base64ToBytes, parseOptionSet, setEnumerationValue } from "./integer-semantic";
import {
  builtInSchemas,
  isIntegerSemantic,
  isStructureKind,
  lookupSchema,
  normalizeSchemaList,
  registryOf,
  schemaOfVariantType,
  semanticOfSchema,
  type IntegerSemantic,
  type SchemaField,
  type SchemaRegistry,
  type ValueSchema,
} from "./value-schema";
import { isBase64Text, isTimestampText, parseNumericText, plainNumberTest, scalarProblem } from "./value-text";
import { valueSummary, type ValueSlot } from "./value-display";
import { isJsonObject, previewOf } from "./typed-read-results";

export { isJsonObject, isPreviewResult } from "./typed-read-results";

export const maximumValidationDepth = 64;
export const maximumDefaultDepth = 8;

export type JsonObject = Record<string, unknown>;

export interface ValueConstraint {
  dataTypeId: string;
  valueRank: number;
  arrayDimensions: number[];
  fixedDimensions?: boolean;
  noSubDataTypes?: boolean;
  allowedDataTypeIds?: string[];
  maxStringLength?: number;
}

export interface TypedValueDocument {
  value: JsonObject;
  originalValueJson: string;
  valueJson?: string;
  valueKind: "variant" | "dataValue";
  dataTypeId: string;
  runtimeDataTypeId: string;
  readRuntimeDataTypeId: string;
  schemas: ValueSchema[];
  schemasById: Map<string, ValueSchema>;
  schemaComplete: boolean;
  writable: boolean;
  constraint: ValueConstraint;
  integerSemantic?: IntegerSemantic;
  standalone?: boolean;
  /** Set when `value` holds only the first part of a large value (the native side's preview). */
  preview?: ValuePreview;
}

/** What the native side tells of a value too large to cross whole. */
export interface ValuePreview {
  /** "ByteString, 16 MiB", "Double[1000000]". */
  summary: string;
  /** Bytes of a string-like value, elements of an array. */
  length: number;
  /** How many of them the first part holds. */
  shown: number;
}

export interface ValidationResult {
  valid: boolean;
  errors: string[];
  dimensions?: number[];
}

const isUInt32 = (value: unknown): value is number =>
  typeof value === "number" && Number.isInteger(value) && value >= 0 && value <= 4294967295;

// ---- Constraints --------------------------------------------------------------------------

export function normalizeConstraint(raw: unknown, fallbackDataTypeId: string): ValueConstraint {
  const source = isJsonObject(raw) ? raw : {};
  const constraint: ValueConstraint = {
    dataTypeId: typeof source.dataTypeId === "string" && source.dataTypeId !== "" ? normalizeNodeId(source.dataTypeId) : normalizeNodeId(fallbackDataTypeId),
    valueRank: typeof source.valueRank === "number" && Number.isInteger(source.valueRank) ? source.valueRank : -2,
    arrayDimensions: Array.isArray(source.arrayDimensions)
      ? source.arrayDimensions.map((entry) => (typeof entry === "number" && Number.isSafeInteger(entry) && entry >= 0 ? entry : 0))
      : [],
  };
  if (source.fixedDimensions === true) constraint.fixedDimensions = true;
  if (source.noSubDataTypes === true) constraint.noSubDataTypes = true;
  if (Array.isArray(source.allowedDataTypeIds)) {
    constraint.allowedDataTypeIds = source.allowedDataTypeIds.filter((id): id is string => typeof id === "string").map(normalizeNodeId);
  }
  if (typeof source.maxStringLength === "number" && Number.isSafeInteger(source.maxStringLength) && source.maxStringLength >= 0) {
    constraint.maxStringLength = source.maxStringLength;
  }
  return constraint;
}

export const scalarAllowed = (constraint: ValueConstraint | undefined): boolean =>
  !constraint || constraint.valueRank === -1 || constraint.valueRank === -2 || constraint.valueRank === -3;

export const arrayAllowed = (constraint: ValueConstraint | undefined): boolean =>
  !constraint || constraint.valueRank >= 0 || constraint.valueRank === -2 || constraint.valueRank === -3;

export function fieldConstraint(field: SchemaField): ValueConstraint {
  const constraint: ValueConstraint = {
    dataTypeId: field.dataTypeId,
    valueRank: field.valueRank ?? (field.isArray ? 1 : -1),
    arrayDimensions: field.arrayDimensions ?? [],
  };
  if (field.maxStringLength !== undefined) constraint.maxStringLength = field.maxStringLength;
  return constraint;
}

// ---- Building documents -------------------------------------------------------------------

/** `parsed`: the answer's value JSON already parsed with parseValueJson (or in slices). */
export function typedValueDocument(result: unknown, parsed?: unknown): TypedValueDocument {
  const source = isJsonObject(result) ? result : {};
  if (typeof source.valueJson !== "string") throw new Error("Typed value response has no reversible JSON payload");
  let value: unknown;
  try {
    value = parsed ?? parseValueJson(source.valueJson);
  } catch {
    throw new Error("Typed value payload is not reversible OPC UA JSON");
  }
  if (!isJsonObject(value)) throw new Error("Typed value payload is not reversible OPC UA JSON");
  const schemas = normalizeSchemaList(source.schemas);
  const schemasById = registryOf(schemas);
  const dataTypeId = normalizeNodeId(typeof source.dataTypeId === "string" ? source.dataTypeId : "");
  const runtimeDataTypeId = normalizeNodeId(typeof source.runtimeDataTypeId === "string" ? source.runtimeDataTypeId : "");
  const valueSchema = schemasById.get(runtimeDataTypeId) ?? schemasById.get(dataTypeId);
  const schemaComplete = source.schemaComplete === true && valueSchema?.complete === true;
  const document: TypedValueDocument = {
    value,
    originalValueJson: source.valueJson,
    valueJson: source.valueJson,
    valueKind: source.valueKind === "dataValue" ? "dataValue" : "variant",
    dataTypeId,
    runtimeDataTypeId,
    readRuntimeDataTypeId: runtimeDataTypeId,
    schemas,
    schemasById,
    schemaComplete,
    writable: source.writable === true && schemaComplete,
    constraint: normalizeConstraint(source.constraint, dataTypeId),
  };
  if (isIntegerSemantic(source.integerSemantic)) document.integerSemantic = source.integerSemantic;
  const preview = previewOf(source.preview);
  if (preview) {
    // A first part is never written back, whatever the flags said.
    document.preview = preview;
    document.writable = false;
  }
  return document;
}

/** A value the editors make without a node behind it, of one schema. */
export function standaloneDocument(schema: ValueSchema, registry: SchemaRegistry | readonly ValueSchema[]): TypedValueDocument {
  const schemas = Array.isArray(registry) ? [...(registry as ValueSchema[])] : [...(registry as SchemaRegistry).values()];
  const schemasById = registryOf(schemas);
  if (!schemasById.has(schema.id)) {
    schemas.push(schema);
    schemasById.set(schema.id, schema);
  }
  const value: JsonObject = {
    UaType: schema.variantType,
    Value: schema.complete ? defaultValue(schema, schemasById, 0, false) : null,
  };
  const document: TypedValueDocument = {
    value,
    originalValueJson: valueJsonTransport(value),
    valueKind: "variant",
    dataTypeId: schema.id,
    runtimeDataTypeId: schema.id,
    readRuntimeDataTypeId: schema.id,
    schemas,
    schemasById,
    schemaComplete: schema.complete,
    writable: schema.complete,
    constraint: { dataTypeId: schema.id, valueRank: -2, arrayDimensions: [], noSubDataTypes: true },
    standalone: true,
  };
  const semantic = schema.integerSemantic;
  if (semantic) document.integerSemantic = semantic;
  return document;
}

/** The standalone document of a nested edit frame, holding the frame's draft. */
export function frameDocument(
  schema: ValueSchema,
  registry: SchemaRegistry | readonly ValueSchema[],
  draft: unknown,
  constraint?: ValueConstraint,
): TypedValueDocument {
  const document = standaloneDocument(schema, registry);
  const value: JsonObject = { UaType: schema.variantType };
  if (draft !== undefined) value.Value = deepCopyWithNumberTexts(draft);
  document.value = value;
  document.constraint = constraint ?? {
    dataTypeId: schema.id,
    valueRank: Array.isArray(draft) ? 1 : -1,
    arrayDimensions: [],
    noSubDataTypes: true,
  };
  return document;
}

/** A read-only document for a DataValue that arrived outside a typed read. */
export function dataValueDocument(dataValue: unknown, registry?: SchemaRegistry | readonly ValueSchema[]): TypedValueDocument {
  const received = isJsonObject(dataValue) ? dataValue : {};
  // A data change of a large value holds its first part and, as "preview", its summary.
  const preview = previewOf(received.preview);
  const value = preview ? copyNumberTexts(received, withoutMember(received, "preview")) : received;
  const uaType = value.UaType;
  const builtIn = typeof uaType === "number" && Number.isInteger(uaType) && uaType >= 1 && uaType <= 25;
  const id = builtIn ? "i=" + uaType : "";
  const schemas: ValueSchema[] = builtIn ? [builtInSchemas[(uaType as number) - 1], ...builtInSchemas.filter((schema) => schema.id !== id)] : [];
  const schemasById = registryOf(schemas);
  const extra = registry ? (Array.isArray(registry) ? (registry as ValueSchema[]) : [...(registry as SchemaRegistry).values()]) : [];
  for (const schema of extra) schemasById.set(schema.id, schema);
  return {
    value,
    originalValueJson: valueJsonTransport(value),
    valueKind: "dataValue",
    dataTypeId: id,
    runtimeDataTypeId: id,
    readRuntimeDataTypeId: id,
    schemas: [...schemasById.values()],
    schemasById,
    schemaComplete: false,
    writable: false,
    constraint: normalizeConstraint(undefined, id),
    ...(preview ? { preview } : {}),
  };
}

function withoutMember(object: JsonObject, name: string): JsonObject {
  const copy: JsonObject = {};
  for (const key of Object.keys(object)) {
    if (key !== name) Object.defineProperty(copy, key, { value: object[key], enumerable: true, configurable: true, writable: true });
  }
  return copy;
}

/** True when a received DataValue holds only the first part of a large value. */
export function isPreviewDataValue(dataValue: unknown): boolean {
  return isJsonObject(dataValue) && previewOf(dataValue.preview) !== undefined;
}

// ---- Schemas of a document ----------------------------------------------------------------

export function documentSchema(document: TypedValueDocument, id: string | undefined): ValueSchema | undefined {
  return lookupSchema(document.schemasById, id);
}

export function effectiveSchema(document: TypedValueDocument): ValueSchema | undefined {
  const declared = documentSchema(document, document.dataTypeId);
  const runtime = documentSchema(document, document.runtimeDataTypeId);
  if (declared && (declared.kind === "enum" || (declared.kind === "extensionObject" && !document.constraint.noSubDataTypes))) {
    return declared;
  }
  if (runtime && isStructureKind(runtime.kind)) return runtime;
  if (declared && isStructureKind(declared.kind) && declared.fields) return declared;
  return runtime ?? declared;
}

const builtInIdPattern = /^i=([0-9]+)$/;

function builtInNumber(id: string): number | undefined {
  const match = builtInIdPattern.exec(normalizeNodeId(id));
  if (!match) return undefined;
  const number = Number(match[1]);
  return number >= 1 && number <= 25 ? number : undefined;
}

function passesAbstractRule(schema: ValueSchema, constraintTypeId: string): boolean {
  const variantType = schema.variantType;
  switch (normalizeNodeId(constraintTypeId)) {
    case "i=24":
      return variantType >= 1 && variantType <= 24;
    case "i=26":
      return schema.kind === "number" || schema.kind === "enum";
    case "i=27":
      return [2, 4, 6, 8].includes(variantType) || schema.kind === "enum";
    case "i=28":
      return [3, 5, 7, 9].includes(variantType);
    case "i=29":
      return schema.kind === "enum";
    case "i=22":
      return isStructureKind(schema.kind);
    default:
      return false;
  }
}

export function allowedDataTypes(
  schemas: readonly ValueSchema[],
  constraint: ValueConstraint,
  runtimeDataTypeId?: string,
): ValueSchema[] {
  const constraintType = normalizeNodeId(constraint.dataTypeId);
  const runtime = runtimeDataTypeId ? normalizeNodeId(runtimeDataTypeId) : undefined;
  const allowed = constraint.allowedDataTypeIds ?? [];
  return schemas.filter((schema) => {
    if (!schema.complete) return false;
    if (schema.id === constraintType) return true;
    if (constraint.noSubDataTypes) return false;
    if (schema.id === runtime) {
      return builtInNumber(constraintType) === undefined || passesAbstractRule(schema, constraintType);
    }
    if (allowed.length > 0) return allowed.includes(schema.id);
    return passesAbstractRule(schema, constraintType);
  });
}

export function dataTypeCandidates(document: TypedValueDocument): ValueSchema[] {
  const schemas = [...document.schemasById.values()];
  if (document.standalone) return schemas.sort((a, b) => a.name.localeCompare(b.name));
  let candidates = schemas.filter(
    (schema) =>
      schema.complete &&
      schema.variantType >= 1 &&
      schema.variantType <= 24 &&
      !(document.valueKind === "dataValue" && schema.variantType === 23) &&
      !(schema.variantType === 24 && !arrayAllowed(document.constraint)),
  );
  candidates = allowedDataTypes(candidates, document.constraint, document.readRuntimeDataTypeId);
  const isBuiltIn = (schema: ValueSchema) => builtInNumber(schema.id) === schema.variantType;
  return candidates.sort((a, b) => {
    const aBuiltIn = isBuiltIn(a);
    const bBuiltIn = isBuiltIn(b);
    if (aBuiltIn && bBuiltIn) return a.variantType - b.variantType;
    if (aBuiltIn !== bBuiltIn) return aBuiltIn ? -1 : 1;
    return a.name.localeCompare(b.name);
  });
}

/** A union member's switch value: its declared one, else its position counted from 1. */
export function unionSwitchValue(field: SchemaField, position: number): number {
  return field.unionSwitchValue ?? position + 1;
}

// ---- Default values -----------------------------------------------------------------------

function base64Zeros(length: number): string {
  return btoa("\0".repeat(length));
}

export function defaultValue(schema: ValueSchema, registry: SchemaRegistry, depth = 0, envelope = true): unknown {
  const semantic = semanticOfSchema(schema);
  if (semantic?.kind === "optionSet" && semantic.storage === "byteString") {
    const zeros = base64Zeros(Math.ceil(semantic.bitWidth / 8));
    return { Value: zeros, ValidBits: zeros };
  }
  switch (schema.kind) {
    case "boolean":
      return false;
    case "statusCode":
      return {};
    case "number":
      return schema.typeKind === 7 || schema.typeKind === 8 ? "0" : 0;
    case "enum": {
      const first = schema.enumValues?.[0]?.value;
      if (first === undefined) return 0;
      const number = Number(first);
      return /^-?[0-9]+$/.test(first) && Number.isSafeInteger(number) ? number : first;
    }
    case "dateTime":
      return "1970-01-01T00:00:00Z";
    case "guid":
      return "00000000-0000-0000-0000-000000000000";
    case "nodeId":
    case "expandedNodeId":
      return "i=0";
    case "qualifiedName":
      return "";
    case "localizedText":
      return { Locale: "", Text: "" };
    case "dataValue":
      return {};
    case "variant":
      return { UaType: 1, Value: false };
    case "diagnosticInfo":
    case "extensionObject":
      return {};
    default:
      break;
  }
  if (isStructureKind(schema.kind)) {
    const result: JsonObject = {};
    if (envelope && schema.variantType === 22) result.UaTypeId = schema.id;
    if (depth >= maximumDefaultDepth || schema.kind === "union") return result;
    for (const field of schema.fields ?? []) {
      if (field.isOptional) continue;
      result[field.name] = defaultFieldValue(field, registry, depth);
    }
    return result;
  }
  return "";
}

export function defaultFieldValue(field: SchemaField, registry: SchemaRegistry, depth: number): unknown {
  if (field.isArray || (field.valueRank !== undefined && field.valueRank >= 0)) return [];
  const fieldSchema = lookupSchema(registry, field.dataTypeId);
  return fieldSchema ? defaultValue(fieldSchema, registry, depth + 1, false) : null;
}

export function defaultDimensions(constraint: ValueConstraint, given?: readonly number[]): number[] {
  const rank = Math.max(1, given?.length ?? 0, constraint.valueRank);
  return Array.from({ length: rank }, (_, index) => {
    const size = constraint.arrayDimensions[index] ?? 0;
    return constraint.fixedDimensions && size > 0 ? size : 0;
  });
}

export function defaultValueFor(
  schema: ValueSchema,
  registry: SchemaRegistry,
  constraint: ValueConstraint,
): { value: unknown; dimensions?: number[] } {
  if (scalarAllowed(constraint) && schema.kind !== "variant") return { value: defaultValue(schema, registry) };
  const rank = constraint.valueRank > 0 ? constraint.valueRank : 1;
  const dimensions = Array.from({ length: rank }, (_, index) => {
    const size = constraint.arrayDimensions[index] ?? 0;
    return constraint.fixedDimensions && size > 0 ? size : 0;
  });
  const count = constraint.fixedDimensions ? dimensions.reduce((product, size) => product * size, 1) : 0;
  const elements = Array.from({ length: count }, () => defaultValue(schema, registry));
  return { value: elements, dimensions };
}

export function changeDataType(document: TypedValueDocument, value: JsonObject, schema: ValueSchema): JsonObject {
  const next: JsonObject = deepCopyWithNumberTexts(value);
  next.UaType = schema.variantType;
  removeNumberText(next, "Value");
  if (document.standalone) {
    next.Value = defaultValue(schema, document.schemasById, 0, false);
    delete next.Dimensions;
    return next;
  }
  const { value: fresh, dimensions } = defaultValueFor(schema, document.schemasById, { ...document.constraint, dataTypeId: schema.id });
  next.Value = fresh;
  if (dimensions && dimensions.length > 0) next.Dimensions = dimensions;
  else delete next.Dimensions;
  return next;
}

// ---- Scalar text --------------------------------------------------------------------------

export type ScalarParse = { valid: true; value: unknown } | { valid: false; error: string };

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// Only the two texts the field itself writes; "True", "1" or "yes" are refused rather than read as false.
function booleanText(text: string): boolean {
  if (text === "true") return true;
  if (text === "false") return false;
  throw new Error('Enter "true" or "false"');
}

export function parseScalarText(
  text: string,
  schema: ValueSchema,
  semantic?: IntegerSemantic,
  current?: unknown,
): ScalarParse {
  let value: unknown;
  try {
    if (semantic?.kind === "enumeration") value = setEnumerationValue(text, current ?? 0, semantic);
    else if (schema.kind === "number") value = parseNumericText(text, schema.typeKind);
    else if (schema.kind === "enum") value = parseNumericText(text, 5);
    else if (schema.kind === "boolean") value = booleanText(text);
    else value = text;
  } catch (error) {
    return { valid: false, error: messageOf(error) };
  }
  const problem = semantic?.kind === "optionSet" ? undefined : scalarProblem(value, schema.kind, schema.typeKind);
  return problem ? { valid: false, error: problem } : { valid: true, value };
}

/** The text an input field starts from. */
export function scalarText(value: unknown, schema: ValueSchema | undefined, nativeText?: string): string {
  if (value === null || value === undefined) return "";
  if (typeof value === "number") {
    if (nativeText !== undefined) return nativeText;
    return schema && (schema.typeKind === 9 || schema.typeKind === 10) ? "" : String(value);
  }
  if (typeof value === "boolean") return value ? "true" : "false";
  if (typeof value === "string") return value;
  return valueJsonTransport(value);
}

// ---- Validation ---------------------------------------------------------------------------

function dimensionsOf(value: unknown, dimensions: readonly number[] | undefined): number[] {
  if (dimensions && dimensions.length > 0) return [...dimensions];
  return Array.isArray(value) ? [value.length] : [];
}

/** Checks the array shape; returns the messages, and whether a null stands for an empty array. */
export function validateShape(
  value: unknown,
  constraint: ValueConstraint | undefined,
  dimensions?: unknown,
): { errors: string[]; nullArray: boolean } {
  const errors: string[] = [];
  if (dimensions !== undefined && !(Array.isArray(dimensions) && dimensions.every(isUInt32))) {
    return { errors: ["Array dimensions must be an array of UInt32 sizes"], nullArray: false };
  }
  const given = (dimensions as number[] | undefined) ?? [];
  if (value !== null && !Array.isArray(value) && given.length > 0) return { errors: ["A scalar value cannot have array dimensions"], nullArray: false };
  if (value === null && arrayAllowed(constraint) && (!scalarAllowed(constraint) || given.length > 0)) {
    return { errors, nullArray: true };
  }
  if (Array.isArray(value) && !arrayAllowed(constraint)) return { errors: ["This value must be a scalar"], nullArray: false };
  if (!Array.isArray(value) && !scalarAllowed(constraint)) return { errors: ["This value must be an array"], nullArray: false };
  if (Array.isArray(value)) {
    const shape = dimensionsOf(value, given);
    const rank = constraint?.valueRank ?? -2;
    if (rank > 0 && shape.length !== rank) errors.push(`This value requires exactly ${rank} dimensions`);
    if (rank === -3 && shape.length !== 1) errors.push("This value allows only a one-dimensional array");
    const product = shape.reduce((total, size) => total * size, 1);
    if (!Number.isFinite(product) || product > 2147483647) errors.push("The array exceeds the OPC UA element limit");
    else if (product !== value.length) errors.push(`Dimensions describe ${product} elements but the value contains ${value.length}`);
    shape.forEach((size, index) => {
      const limit = constraint?.arrayDimensions[index] ?? 0;
      if (limit <= 0) return;
      if (constraint?.fixedDimensions && size !== limit) errors.push(`Dimension ${index + 1} must contain exactly ${limit} elements`);
      else if (!constraint?.fixedDimensions && size > limit) errors.push(`Dimension ${index + 1} supports at most ${limit} elements`);
    });
  }
  const maxLength = constraint?.maxStringLength ?? 0;
  if (maxLength > 0 && typeof value === "string" && [...value].length > maxLength) {
    errors.push(`Text is limited to ${maxLength} characters`);
  }
  return { errors, nullArray: false };
}

function payloadSchema(registry: SchemaRegistry, envelope: JsonObject): ValueSchema | undefined {
  const payload = envelope.Value;
  if (isJsonObject(payload) && typeof payload.UaTypeId === "string") {
    const byTypeId = lookupSchema(registry, payload.UaTypeId);
    if (byTypeId) return byTypeId;
  }
  return schemaOfVariantType(registry, envelope.UaType);
}

interface ValidationContext {
  registry: SchemaRegistry;
  errors: string[];
}

// The elements of a large array are walked again only when they are new objects: an edit
// replaces one element and keeps the others, so validating after it costs one element, not
// ten thousand. This holds because the editors never change a value in place; every edit
// builds new objects for what it changed.
const largeArrayLength = 1000;

interface ElementVerdict {
  schema: ValueSchema;
  registry: SchemaRegistry;
  constraint: ValueConstraint | undefined;
  semantic: IntegerSemantic | undefined;
  path: string;
  depth: number;
  insideDataValue: boolean;
  errors: string[];
}

const elementVerdicts = new WeakMap<object, ElementVerdict>();
const sameValues = new WeakMap<object, object>();

/**
 * Declares that `copy` holds the same values as `original` at every level (only the native
 * digits of its numbers differ), so that its elements keep the verdicts of the original's.
 */
export function markSameValues(copy: unknown, original: unknown, depth = 0): void {
  if (depth > maximumValidationDepth || typeof copy !== "object" || copy === null || typeof original !== "object" || original === null) return;
  if (copy === original) return;
  sameValues.set(copy, sameValues.get(original) ?? original);
  if (Array.isArray(copy)) {
    if (!Array.isArray(original)) return;
    for (let index = 0; index < copy.length; index += 1) markSameValues(copy[index], original[index], depth + 1);
    return;
  }
  for (const key of Object.keys(copy)) {
    if (Object.prototype.hasOwnProperty.call(original, key)) markSameValues((copy as JsonObject)[key], (original as JsonObject)[key], depth + 1);
  }
}

function validateInto(
  context: ValidationContext,
  value: unknown,
  schema: ValueSchema | undefined,
  constraint: ValueConstraint | undefined,
  dimensions: unknown,
  path: string,
  depth: number,
  semantic: IntegerSemantic | undefined,
  insideDataValue = false,
): void {
  const report = (message: string) => context.errors.push(`${path}: ${message}`);
  const shape = validateShape(value, constraint, dimensions);
  shape.errors.forEach(report);
  if (depth > maximumValidationDepth) {
    report("Validation is limited to 64 nested levels");
    return;
  }
  if (!schema || shape.nullArray) return;
  if (Array.isArray(value)) {
    const elementConstraint: ValueConstraint = { ...(constraint ?? { dataTypeId: schema.id, arrayDimensions: [] }), valueRank: -1, arrayDimensions: [] };
    // Arrays of plain scalars run to 100,000 elements: an element that passes the scalar check
    // needs no path of its own, and only the others take the full walk that names them.
    const plain = plainScalarSchema(schema, semantic) && depth + 1 <= maximumValidationDepth;
    const limitedText = (elementConstraint.maxStringLength ?? 0) > 0;
    const remember = value.length >= largeArrayLength;
    const passes = plain && schema.kind === "number" ? plainNumberTest(schema.typeKind) : undefined;
    for (let index = 0; index < value.length; index += 1) {
      const element: unknown = value[index];
      if (passes !== undefined && passes(element)) continue;
      // A hole is no element (as forEach skips it).
      if (!(index in value)) continue;
      if (plain && !Array.isArray(element) && !(limitedText && typeof element === "string") && scalarProblem(element, schema.kind, schema.typeKind) === undefined) {
        continue;
      }
      const elementPath = `${path}[${index}]`;
      if (!remember || typeof element !== "object" || element === null) {
        validateInto(context, element, schema, elementConstraint, undefined, elementPath, depth + 1, semantic, insideDataValue);
        continue;
      }
      const key = sameValues.get(element) ?? element;
      const kept = elementVerdicts.get(key);
      if (
        kept &&
        kept.schema === schema &&
        kept.registry === context.registry &&
        kept.constraint === constraint &&
        kept.semantic === semantic &&
        kept.path === elementPath &&
        kept.depth === depth &&
        kept.insideDataValue === insideDataValue
      ) {
        context.errors.push(...kept.errors);
        continue;
      }
      const before = context.errors.length;
      validateInto(context, element, schema, elementConstraint, undefined, elementPath, depth + 1, semantic, insideDataValue);
      elementVerdicts.set(key, { schema, registry: context.registry, constraint, semantic, path: elementPath, depth, insideDataValue, errors: context.errors.slice(before) });
    }
    return;
  }
  const effectiveSemantic = semantic ?? schema.integerSemantic;
  if (effectiveSemantic?.kind === "optionSet") {
    try {
      parseOptionSet(value, effectiveSemantic);
    } catch (error) {
      report(messageOf(error));
    }
    return;
  }
  if (isStructureKind(schema.kind)) {
    validateStructure(context, value, schema, path, depth);
    return;
  }
  if (schema.kind === "variant" || schema.kind === "dataValue") {
    if (value === null) return;
    if (!isJsonObject(value)) {
      report(`Expected a ${schema.kind} object`);
      return;
    }
    validateEnvelope(context, value, schema.kind === "dataValue", path, depth);
    return;
  }
  if (schema.kind === "extensionObject") {
    if (value === null) return;
    if (!isJsonObject(value)) {
      report("Expected an ExtensionObject");
      return;
    }
    if (typeof value.UaTypeId === "string") {
      const body = lookupSchema(context.registry, value.UaTypeId);
      if (body && !isStructureKind(body.kind)) report("ExtensionObject body must be a concrete structure or union");
      else if (body && value.UaEncoding === undefined) validateStructure(context, value, body, path, depth);
    }
    return;
  }
  if (schema.kind === "diagnosticInfo") {
    if (!isJsonObject(value)) {
      report("Expected a DiagnosticInfo object");
      return;
    }
    if (value.InnerStatusCode !== undefined) {
      const problem = scalarProblem(value.InnerStatusCode, "statusCode", 18);
      if (problem) context.errors.push(`${path}.InnerStatusCode: ${problem}`);
    }
    if (value.InnerDiagnosticInfo !== undefined) {
      validateInto(context, value.InnerDiagnosticInfo, schema, undefined, undefined, `${path}.InnerDiagnosticInfo`, depth + 1, undefined);
    }
    return;
  }
  if (effectiveSemantic?.kind === "enumeration" && schema.kind === "number") {
    const problem = scalarProblem(value, schema.kind, schema.typeKind);
    if (problem) report(problem);
    return;
  }
  const problem = scalarProblem(value, schema.kind, schema.typeKind);
  if (problem) report(problem);
}

/** A schema whose values are checked by the scalar check alone. */
function plainScalarSchema(schema: ValueSchema, semantic: IntegerSemantic | undefined): boolean {
  if ((semantic ?? schema.integerSemantic)?.kind === "optionSet") return false;
  return !isStructureKind(schema.kind) && !["variant", "dataValue", "extensionObject", "diagnosticInfo"].includes(schema.kind);
}

function validateStructure(context: ValidationContext, value: unknown, schema: ValueSchema, path: string, depth: number): void {
  if (!isJsonObject(value)) {
    context.errors.push(`${path}: Expected a structured value`);
    return;
  }
  const body = isJsonObject(value.UaBody) ? value.UaBody : value;
  if (typeof value.UaTypeId === "string" && normalizeNodeId(value.UaTypeId) !== schema.id) {
    context.errors.push(`${path}: ExtensionObject datatype does not match ${schema.name}`);
    return;
  }
  const fields = schema.fields ?? [];
  if (schema.kind === "union") {
    const present = fields.filter((field) => Object.prototype.hasOwnProperty.call(body, field.name));
    if (present.length > 1) {
      context.errors.push(`${path}: A union can contain only one active member`);
      return;
    }
  } else {
    for (const field of fields) {
      if (!field.isOptional && !Object.prototype.hasOwnProperty.call(body, field.name)) {
        context.errors.push(`${path}.${field.name}: Required field is missing`);
      }
    }
  }
  for (const field of fields) {
    if (!Object.prototype.hasOwnProperty.call(body, field.name)) continue;
    const fieldPath = `${path}.${field.name}`;
    const fieldSchema = lookupSchema(context.registry, field.dataTypeId);
    if (!fieldSchema) {
      context.errors.push(`${fieldPath}: Datatype schema ${field.dataTypeId} is unavailable`);
      continue;
    }
    validateInto(context, body[field.name], fieldSchema, fieldConstraint(field), undefined, fieldPath, depth + 1, field.integerSemantic);
  }
}

function validateEnvelope(context: ValidationContext, envelope: JsonObject, isDataValue: boolean, path: string, depth: number): void {
  if (Object.prototype.hasOwnProperty.call(envelope, "Value")) {
    const schema = payloadSchema(context.registry, envelope);
    const uaType = envelope.UaType;
    if (!schema) context.errors.push(`${path}: Variant datatype is unknown or unavailable`);
    else if (uaType !== schema.variantType) context.errors.push(`${path}: Variant datatype tag does not match ${schema.name}`);
    const hasDimensions = Array.isArray(envelope.Dimensions) && envelope.Dimensions.length > 0;
    if (uaType === 24 && !(Array.isArray(envelope.Value) || (envelope.Value === null && hasDimensions))) {
      context.errors.push(`${path}: Variant payloads of type Variant must be arrays`);
    }
    if (uaType === 23 && isDataValue) context.errors.push(`${path}: A DataValue cannot directly contain another DataValue`);
    if (uaType === 25) context.errors.push(`${path}: DiagnosticInfo is not a Variant payload`);
    if (schema) {
      validateInto(
        context,
        envelope.Value,
        schema,
        { dataTypeId: schema.id, valueRank: -2, arrayDimensions: [] },
        envelope.Dimensions,
        `${path}.Value`,
        depth + 1,
        undefined,
        isDataValue,
      );
    }
  }
  if (isDataValue) validateDataValueMetadata(context, envelope, path);
}

function validateDataValueMetadata(context: ValidationContext, envelope: JsonObject, path: string): void {
  if (envelope.Status !== undefined) {
    const problem = scalarProblem(envelope.Status, "statusCode", 18);
    if (problem) context.errors.push(`${path}.Status: ${problem}`);
  }
  for (const name of ["SourceTimestamp", "ServerTimestamp"]) {
    const member = envelope[name];
    if (member !== undefined && !(typeof member === "string" && isTimestampText(member))) {
      context.errors.push(`${path}.${name}: Expected an ISO 8601 timestamp`);
    }
  }
  for (const name of ["SourcePicoseconds", "ServerPicoseconds"]) {
    const member = envelope[name];
    if (member !== undefined && !(typeof member === "number" && Number.isInteger(member) && member >= 0 && member <= 9999)) {
      context.errors.push(`${path}.${name}: Expected an integer from 0 through 9999`);
    }
  }
}

export function validateValue(
  value: unknown,
  schema: ValueSchema | undefined,
  registry: SchemaRegistry,
  constraint?: ValueConstraint,
  dimensions?: unknown,
  path = "Value",
  depth = 0,
  semantic?: IntegerSemantic,
): string[] {
  const context: ValidationContext = { registry, errors: [] };
  validateInto(context, value, schema, constraint, dimensions, path, depth, semantic);
  return context.errors;
}

function unique(messages: string[]): string[] {
  return [...new Set(messages)];
}

export function validateTypedValue(document: TypedValueDocument, value: JsonObject = document.value): ValidationResult {
  const registry = document.schemasById;
  const schema = effectiveSchema(document);
  const semantic = document.integerSemantic ?? semanticOfSchema(schema);
  const dimensions = value.Dimensions;
  const result = (errors: string[]): ValidationResult => {
    const merged = unique(errors);
    const shown = Array.isArray(dimensions) ? { dimensions: dimensions as number[] } : {};
    return { valid: merged.length === 0, errors: merged, ...shown };
  };
  if (document.standalone) {
    return result(validateValue(value.Value, schema, registry, document.constraint, dimensions, "Value", 0, semantic));
  }
  const hasPayload = value.UaType !== undefined || Object.prototype.hasOwnProperty.call(value, "Value");
  if (document.valueKind === "dataValue" && !hasPayload) {
    const errors: string[] = [];
    if (dimensions !== undefined) errors.push("An absent value cannot have array dimensions");
    const context: ValidationContext = { registry, errors };
    validateDataValueMetadata(context, value, "Value");
    return result(errors);
  }
  if (
    document.valueKind === "variant" &&
    normalizeNodeId(document.constraint.dataTypeId) === "i=24" &&
    document.constraint.valueRank < 0 &&
    !hasPayload
  ) {
    return result(dimensions !== undefined ? ["A null Variant cannot have array dimensions"] : []);
  }
  const errors: string[] = [];
  if (!schema) return result(["The selected datatype schema is unavailable"]);
  errors.push(...validateValue(value.Value, schema, registry, document.constraint, dimensions, "Value", 0, semantic));
  if (value.UaType !== schema.variantType) errors.push(`Variant datatype tag does not match ${schema.name}`);
  const allowed = allowedDataTypes([{ ...schema, complete: true }], document.constraint, document.readRuntimeDataTypeId);
  if (allowed.length === 0) errors.push(`Datatype ${schema.name} is not allowed by the DataType attribute`);
  if (value.UaType === 24 && !(Array.isArray(value.Value) || (value.Value === null && !scalarAllowed(document.constraint)))) {
    errors.push("Variant payloads of type Variant must be arrays");
  }
  if (value.UaType === 23 && document.valueKind === "dataValue") errors.push("A DataValue cannot directly contain another DataValue");
  if (value.UaType === 25 && document.writable) errors.push("DiagnosticInfo is a service value, not a Variant payload");
  if (document.valueKind === "dataValue") validateDataValueMetadata({ registry, errors }, value, "Value");
  return result(errors);
}

// ---- Writing and exporting ----------------------------------------------------------------

function normalizeEnvelopeForWrite(envelope: JsonObject, constraint: ValueConstraint | undefined): void {
  if (typeof envelope.UaType !== "number" || envelope.UaType <= 0) return;
  const dimensions = Array.isArray(envelope.Dimensions) ? envelope.Dimensions : [];
  if (envelope.Value === null && (!scalarAllowed(constraint) || dimensions.length > 0)) {
    envelope.Value = [];
    const rank = constraint && constraint.valueRank > 0 ? constraint.valueRank : dimensions.length;
    if (rank > 1) envelope.Dimensions = Array.from({ length: rank }, () => 0);
    else delete envelope.Dimensions;
  }
}

function normalizeNestedEnvelopes(value: unknown, schema: ValueSchema | undefined, registry: SchemaRegistry, depth: number): void {
  if (depth > maximumValidationDepth || value === null || typeof value !== "object") return;
  if (Array.isArray(value)) {
    for (const element of value) normalizeNestedEnvelopes(element, schema, registry, depth + 1);
    return;
  }
  const object = value as JsonObject;
  if (schema?.kind === "variant" || schema?.kind === "dataValue") {
    normalizeEnvelopeForWrite(object, undefined);
    normalizeNestedEnvelopes(object.Value, payloadSchema(registry, object), registry, depth + 1);
    return;
  }
  if (schema && isStructureKind(schema.kind)) {
    const body = isJsonObject(object.UaBody) ? object.UaBody : object;
    for (const field of schema.fields ?? []) {
      if (field.name in body) normalizeNestedEnvelopes(body[field.name], lookupSchema(registry, field.dataTypeId), registry, depth + 1);
    }
  }
}

export function serializeForWrite(document: TypedValueDocument): string {
  const copy = deepCopyWithNumberTexts(document.value);
  normalizeEnvelopeForWrite(copy, document.constraint);
  normalizeNestedEnvelopes(copy.Value, effectiveSchema(document), document.schemasById, 0);
  return valueJsonTransport(copy);
}

export type ExportFormat = "raw" | "variant" | "dataValue";

function withStructureEnvelopes(value: unknown, schema: ValueSchema | undefined, registry: SchemaRegistry, depth: number): unknown {
  if (!schema || depth > maximumValidationDepth) return value;
  if (Array.isArray(value)) {
    return copyTexts(value, value.map((element) => withStructureEnvelopes(element, schema, registry, depth + 1)));
  }
  if (!isJsonObject(value) || !isStructureKind(schema.kind) || schema.variantType !== 22) return value;
  const body: JsonObject = { UaTypeId: schema.id };
  for (const [key, member] of Object.entries(value)) {
    if (key === "UaTypeId") continue;
    const field = schema.fields?.find((entry) => entry.name === key);
    body[key] = field ? withStructureEnvelopes(member, lookupSchema(registry, field.dataTypeId), registry, depth + 1) : member;
  }
  return carryNumberTexts(value, body);
}

function copyTexts<T>(source: unknown, target: T): T {
  return carryNumberTexts(source, target);
}

/** The value of a document as JSON text in one of the clipboard forms, or undefined. */
export function exportValueJson(document: TypedValueDocument, format: ExportFormat): string | undefined {
  let value: JsonObject = document.value;
  const schema = effectiveSchema(document);
  if (document.standalone && !Array.isArray(value.Value) && isJsonObject(value.Value)) {
    const innerKind = schema?.kind;
    if ((innerKind === "dataValue" && format === "dataValue") || (innerKind === "variant" && format !== "raw")) {
      return valueJsonTransport(value.Value);
    }
  }
  if (document.standalone && schema && isStructureKind(schema.kind) && schema.variantType === 22) {
    value = carryNumberTexts(value, { ...value, Value: withStructureEnvelopes(value.Value, schema, document.schemasById, 0) });
  }
  if (format === "dataValue") return valueJsonTransport(value);
  if (!Object.prototype.hasOwnProperty.call(value, "Value")) return undefined;
  if (format === "raw") {
    const raw = document.standalone ? document.value : value;
    return memberJson(raw, "Value");
  }
  const variant: JsonObject = {};
  if (value.UaType !== undefined) variant.UaType = value.UaType;
  variant.Value = value.Value ?? null;
  if (value.Dimensions !== undefined) variant.Dimensions = value.Dimensions;
  return valueJsonTransport(carryNumberTexts(value, variant));
}

/** One member as JSON, with its native digits when it is a number. */
export function memberJson(container: JsonObject, key: string): string {
  const member = container[key];
  if (member === undefined) return "null";
  return (typeof member === "number" ? numberText(container, key) : undefined) ?? valueJsonTransport(member);
}

// ---- Summaries ----------------------------------------------------------------------------

/** One line for a document: short (lists and tooltips) or full (copyable summaries). */
const previewTextLimit = 160;

// The native summary, then the beginning of the first part: its leading elements with the count
// of the value's others, its leading bytes in hex, or its leading text.
function previewSummary(preview: ValuePreview, slot: ValueSlot, arrayLimit: number): string {
  // A typed read records every element's digits; a data change only those a double would not
  // give back as written, so an element without them is written as the double gives it.
  const limits = { stringLimit: previewTextLimit, depthLimit: 4, plainNumbers: true };
  if (Array.isArray(slot.value)) {
    // Summarised in place: the elements' exact number texts belong to the array they came in.
    const shown = Math.min(arrayLimit, slot.value.length);
    const text = valueSummary(slot, { ...limits, arrayLimit: shown });
    const head = slot.value.length > shown ? text.slice(0, text.lastIndexOf(", … ")) : text.slice(0, -1);
    const more = preview.length - shown;
    return `${preview.summary} ${head}${more > 0 ? `, … ${more} more` : ""}]`;
  }
  if (slot.schema?.kind === "byteString" && typeof slot.value === "string" && isBase64Text(slot.value)) {
    const bytes = base64ToBytes(slot.value.slice(0, 44)).slice(0, 32);
    const hex = Array.from(bytes, (byte) => byte.toString(16).toUpperCase().padStart(2, "0")).join(" ");
    return `${preview.summary} · ${hex} …`;
  }
  return `${preview.summary} · ${valueSummary(slot, limits)}`;
}

export function documentSummary(document: TypedValueDocument, arrayLimit: number | undefined = 20): string {
  const value = document.value.Value;
  const schema = effectiveSchema(document);
  const short = arrayLimit !== undefined;
  const slot = {
    value,
    schema,
    semantic: document.integerSemantic ?? semanticOfSchema(schema),
    registry: document.schemasById,
    nativeText: typeof value === "number" ? numberText(document.value, "Value") : undefined,
    dimensions: Array.isArray(document.value.Dimensions) ? (document.value.Dimensions as number[]) : undefined,
  };
  if (document.preview) return previewSummary(document.preview, slot, arrayLimit ?? 20);
  const text = valueSummary(slot, short ? { arrayLimit, depthLimit: 4 } : { depthLimit: 64, opaqueJson: true });
  if (!Array.isArray(value)) return text;
  const dimensions = slot.dimensions && slot.dimensions.length > 0 ? slot.dimensions.join("×") : "array";
  return `${schema?.name ?? "Value"}[${dimensions}] ${text}`;
}

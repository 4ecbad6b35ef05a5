// How values read on screen: the descriptor the details view renders and the one-line texts of
// tables and summaries.
import { numberText, valueJsonTransport } from "../bridge/value-json-transport";
import { stripNamespaceZero } from "../shared/opcua-text";
import { formatStatusCode, type StatusCodeValue } from "../shared/status-code";
import { base64ByteCount, base64ToBytes, integerSemanticText, optionSetText } from "./integer-semantic";
import {
  isStructureKind,
  lookupSchema,
  schemaOfVariantType,
  type IntegerSemantic,
  type SchemaRegistry,
  type ValueSchema,
} from "./value-schema";
import { enumerationInteger, isBase64Text } from "./value-text";

export interface ValueSlot {
  value: unknown;
  schema?: ValueSchema;
  semantic?: IntegerSemantic;
  registry?: SchemaRegistry;
  nativeText?: string;
  dimensions?: readonly number[];
}

export interface DescribedMember {
  name: string;
  label?: string;
  slot: ValueSlot;
  /** A fixed text shown instead of the member's own description. */
  text?: string;
}

export interface ValueDescription {
  shape: "scalar" | "array" | "fields" | "opaque";
  kind: string;
  name: string;
  text?: string;
  monospace?: boolean;
  members?: DescribedMember[];
  notice?: string;
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

const has = (object: object, key: string) => Object.prototype.hasOwnProperty.call(object, key);

function kindOf(schema: ValueSchema | undefined): string {
  if (!schema) return "unknown";
  return schema.typeKind === 25 ? "decimal" : schema.kind;
}

function envelopePayloadSchema(registry: SchemaRegistry | undefined, envelope: Record<string, unknown>): ValueSchema | undefined {
  const payload = envelope.Value;
  if (isObject(payload) && typeof payload.UaTypeId === "string") {
    const schema = lookupSchema(registry, payload.UaTypeId);
    if (schema) return schema;
  }
  return schemaOfVariantType(registry, envelope.UaType);
}

function byteCount(count: number): string {
  return `${count} ${count === 1 ? "byte" : "bytes"}`;
}

export function describeValue(slot: ValueSlot): ValueDescription {
  const { value, schema, semantic, registry } = slot;
  const kind = kindOf(schema);
  const name = schema?.name ?? "Value";
  const scalar = (text: string, monospace = false): ValueDescription => ({ shape: "scalar", kind, name, text, monospace });
  const opaque = (notice: string): ValueDescription => ({ shape: "opaque", kind, name, notice });
  if (value === undefined) return scalar("Absent");
  if (value === null) return scalar("Null");
  if (Array.isArray(value)) return { shape: "array", kind, name };
  const activeSemantic = semantic ?? schema?.integerSemantic;
  if (activeSemantic) {
    try {
      const text = activeSemantic.kind === "optionSet" ? optionSetText(value, activeSemantic) : integerSemanticText(value, activeSemantic);
      if (text.startsWith("Invalid OptionSet")) return opaque(`Invalid ${activeSemantic.name} value`);
      return scalar(text);
    } catch {
      return opaque(`Invalid ${activeSemantic.name} value`);
    }
  }
  if (kind === "statusCode") return scalar(formatStatusCode(value as StatusCodeValue));
  if ((kind === "variant" || kind === "dataValue") && isObject(value)) {
    const members: DescribedMember[] = [];
    if (has(value, "Value")) {
      members.push({
        name: "Value",
        slot: { value: value.Value, schema: envelopePayloadSchema(registry, value), registry, dimensions: value.Dimensions as number[] | undefined },
      });
    }
    if (kind === "dataValue") {
      const metadata: [string, string][] = [
        ["Status", "i=19"],
        ["SourceTimestamp", "i=13"],
        ["SourcePicoseconds", "i=5"],
        ["ServerTimestamp", "i=13"],
        ["ServerPicoseconds", "i=5"],
      ];
      for (const [member, id] of metadata) {
        if (has(value, member)) members.push({ name: member, slot: { value: value[member], schema: lookupSchema(registry, id), registry } });
      }
    }
    return { shape: "fields", kind, name, members };
  }
  if (isObject(value) && typeof value.UaTypeId === "string" && value.UaEncoding === undefined) {
    const decoded = lookupSchema(registry, value.UaTypeId);
    if (decoded && decoded.id !== schema?.id && isStructureKind(decoded.kind)) {
      return describeValue({ ...slot, schema: decoded, semantic: undefined });
    }
  }
  if (kind === "extensionObject" || (isObject(value) && value.UaEncoding !== undefined)) {
    const encoding = isObject(value) ? value.UaEncoding : undefined;
    return opaque(encoding === 1 ? "Binary (opaque)" : encoding === 2 ? "XML (opaque)" : "Schema unavailable");
  }
  if (kind === "localizedText" && isObject(value)) {
    const text = lookupSchema(registry, "i=12");
    return {
      shape: "fields",
      kind,
      name,
      members: [
        { name: "Text", slot: { value: value.Text, schema: text, registry } },
        { name: "Locale", slot: { value: value.Locale, schema: text, registry } },
      ],
    };
  }
  if (kind === "diagnosticInfo" && isObject(value)) return describeDiagnosticInfo(value, slot, name);
  if (kind === "decimal") return opaque("Decimal JSON codec unavailable");
  if (schema && isStructureKind(schema.kind)) return describeStructure(slot, schema);
  if (kind === "bitfieldCluster" || kind === "unknown" || !schema) return opaque(`${name} JSON codec unavailable`);
  return describeScalar(slot, schema, kind, name);
}

function describeDiagnosticInfo(value: Record<string, unknown>, slot: ValueSlot, name: string): ValueDescription {
  const members: DescribedMember[] = [];
  for (const member of ["SymbolicId", "NamespaceUri", "Locale", "LocalizedText"]) {
    const index = value[member];
    members.push({
      name: member,
      slot: { value: index },
      text: typeof index === "number" ? `StringTable[${index}] · unresolved` : "Absent",
    });
  }
  const registry = slot.registry;
  if (has(value, "AdditionalInfo")) members.push({ name: "AdditionalInfo", label: "Additional info", slot: { value: value.AdditionalInfo, schema: lookupSchema(registry, "i=12"), registry } });
  if (has(value, "InnerStatusCode")) members.push({ name: "InnerStatusCode", label: "Inner status", slot: { value: value.InnerStatusCode, schema: lookupSchema(registry, "i=19"), registry } });
  if (has(value, "InnerDiagnosticInfo")) members.push({ name: "InnerDiagnosticInfo", label: "Inner diagnostic", slot: { value: value.InnerDiagnosticInfo, schema: lookupSchema(registry, "i=25"), registry } });
  return { shape: "fields", kind: "diagnosticInfo", name, members };
}

function describeStructure(slot: ValueSlot, schema: ValueSchema): ValueDescription {
  const value = slot.value;
  if (!isObject(value)) return { shape: "opaque", kind: schema.kind, name: schema.name, notice: "Expected a structured value" };
  const fields = schema.fields;
  if (!fields) {
    return { shape: "opaque", kind: schema.kind, name: schema.name, notice: schema.kind === "bitfieldCluster" ? "BitfieldCluster schema unavailable" : "Schema unavailable" };
  }
  const body = isObject(value.UaBody) ? value.UaBody : value;
  const registry = slot.registry;
  const members: DescribedMember[] = [];
  let notice: string | undefined;
  // A float member is written with the digits it came with, which the structure holds.
  const digits = (name: string) => (typeof body[name] === "number" ? numberText(body, name) : undefined);
  const memberOf = (field: (typeof fields)[number]): DescribedMember => ({
    name: field.name,
    slot: {
      value: body[field.name],
      schema: lookupSchema(registry, field.dataTypeId),
      semantic: field.integerSemantic,
      registry,
      nativeText: digits(field.name),
    },
  });
  if (schema.kind === "union") {
    const switchField = body.SwitchField;
    const present = fields.filter((field) => has(body, field.name));
    const selectedIndex =
      typeof switchField === "number" ? fields.findIndex((field, index) => (field.unionSwitchValue ?? index + 1) === switchField) : -1;
    const invalid =
      present.length > 1 ||
      (switchField !== undefined && (typeof switchField !== "number" || switchField < 0 || !Number.isInteger(switchField))) ||
      (typeof switchField === "number" && switchField !== 0 && selectedIndex < 0) ||
      (typeof switchField === "number" && present.length === 1 && fields[selectedIndex] !== present[0]);
    for (const [index, field] of fields.entries()) {
      if (has(body, field.name)) members.push(memberOf(field));
      else if (index === selectedIndex) members.push({ ...memberOf(field), text: "Default value (compact encoding)" });
    }
    if (invalid) notice = "Invalid union selection";
    else if (members.length === 0) notice = "No active union member";
  } else {
    for (const field of fields) members.push(memberOf(field));
  }
  const fieldNames = new Set(fields.map((field) => field.name));
  for (const key of Object.keys(body)) {
    if (fieldNames.has(key) || key === "UaTypeId" || (schema.kind === "union" && key === "SwitchField")) continue;
    members.push({ name: key, slot: { value: body[key], registry, nativeText: digits(key) } });
  }
  return { shape: "fields", kind: schema.kind, name: schema.name, members, ...(notice ? { notice } : {}) };
}

function describeScalar(slot: ValueSlot, schema: ValueSchema, kind: string, name: string): ValueDescription {
  const value = slot.value;
  const scalar = (text: string, monospace = false): ValueDescription => ({ shape: "scalar", kind, name, text, monospace });
  switch (kind) {
    case "enum": {
      const integer = enumerationInteger(value);
      const entry = schema.enumValues?.find((option) => Number(option.value) === integer);
      return scalar(`${entry?.name ?? "Unknown"} (${integer ?? String(value)})`);
    }
    case "nodeId":
    case "expandedNodeId":
    case "qualifiedName":
      return scalar(stripNamespaceZero(String(value)), true);
    case "number":
      if (slot.nativeText !== undefined) return scalar(slot.nativeText, true);
      if (typeof value === "number" && (schema.typeKind === 9 || schema.typeKind === 10)) return scalar("", true);
      return scalar(String(value), true);
    case "byteString":
      if (typeof value !== "string" || !isBase64Text(value)) return scalar("Invalid base64");
      return scalar(byteCount(base64ByteCount(value)));
    case "xmlElement":
      return scalar(value === "" ? "Empty XML" : String(value));
    case "string":
      return scalar(value === "" ? "Empty string" : String(value));
    case "guid":
    case "dateTime":
      return scalar(String(value), true);
    case "boolean":
      return scalar(value === true ? "True" : value === false ? "False" : String(value));
    default:
      return scalar(typeof value === "string" ? value : valueJsonTransport(value));
  }
}

export interface SummaryLimits {
  stringLimit?: number;
  arrayLimit?: number;
  depthLimit?: number;
  opaqueJson?: boolean;
  /**
   * An array element without recorded digits is written as the double gives it. True for a
   * value whose sender records digits only where the double would not give them back (a data
   * change); otherwise such an element waits for its digits and shows nothing.
   */
  plainNumbers?: boolean;
}

function cut(text: string, limit: number | undefined): string {
  return limit !== undefined && text.length > limit ? text.slice(0, limit) + "…" : text;
}

function elementText(elements: unknown[], index: number, limits: SummaryLimits): string | undefined {
  return numberText(elements, index) ?? (limits.plainNumbers ? String(elements[index]) : undefined);
}

export function valueSummary(slot: ValueSlot, limits: SummaryLimits = {}, depth = 0): string {
  const description = describeValue(slot);
  const depthLimit = limits.depthLimit ?? 8;
  if (description.shape === "scalar") return cut(description.text ?? "", limits.stringLimit);
  if (description.shape === "array") {
    const elements = slot.value as unknown[];
    if (depth >= depthLimit) return `${description.name} {…}`;
    const shown = limits.arrayLimit !== undefined ? elements.slice(0, limits.arrayLimit) : elements;
    // A float element is written with the digits it came with, which the array holds.
    const texts = shown.map((element, index) =>
      valueSummary({ ...slot, value: element, nativeText: typeof element === "number" ? elementText(elements, index, limits) : undefined, dimensions: undefined }, limits, depth + 1),
    );
    const more = elements.length - shown.length;
    return "[" + texts.join(", ") + (more > 0 ? `, … ${more} more` : "") + "]";
  }
  if (description.shape === "opaque") {
    const base = `${description.name} · ${description.notice}`;
    return limits.opaqueJson ? base + " · " + valueJsonTransport(slot.value) : base;
  }
  if (depth >= depthLimit) return `${description.name} {…}`;
  const members = (description.members ?? []).map(
    (member) => `${member.name}: ${member.text ?? valueSummary(member.slot, limits, depth + 1)}`,
  );
  return (description.notice ? `${description.notice} · ` : "") + "{ " + members.join(", ") + " }";
}

export function compactValueText(slot: ValueSlot): string {
  const description = describeValue(slot);
  switch (description.shape) {
    case "scalar":
      return cut(description.text ?? "", 160);
    case "array": {
      const length = (slot.value as unknown[]).length;
      const shape = slot.dimensions && slot.dimensions.length > 0 ? slot.dimensions.join(" × ") : String(length);
      return `${description.name}[${shape}]`;
    }
    case "opaque":
      return `${description.name} · ${description.notice}`;
    default:
      if (description.kind === "localizedText" && isObject(slot.value)) return cut(String(slot.value.Text ?? ""), 160);
      return `${description.name} …`;
  }
}

/** "[3]" for one dimension; the row-major multi-index "[1, 2]" for a matrix. */
export function indexLabel(index: number, dimensions?: readonly number[]): string {
  if (!dimensions || dimensions.length <= 1) return `[${index}]`;
  const parts: number[] = [];
  let rest = index;
  for (let dimension = dimensions.length - 1; dimension >= 0; dimension -= 1) {
    const size = dimensions[dimension] || 1;
    parts.unshift(rest % size);
    rest = Math.floor(rest / size);
  }
  return `[${parts.join(", ")}]`;
}

export interface ByteStringPreview {
  length: number;
  lines: string[];
  truncated: boolean;
}

/** "512 bytes", "97.7 KiB", "16 MiB": binary units, one decimal unless whole, as the native summaries write them. */
export function byteSizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} ${bytes === 1 ? "byte" : "bytes"}`;
  const units = ["KiB", "MiB", "GiB", "TiB"];
  let unit = 0;
  let scaled = bytes / 1024;
  while (scaled >= 1024 && unit + 1 < units.length) {
    scaled /= 1024;
    unit += 1;
  }
  let tenths = Math.round(scaled * 10);
  if (tenths >= 10240 && unit + 1 < units.length) {
    tenths = 10;
    unit += 1;
  }
  return `${Math.floor(tenths / 10)}${tenths % 10 !== 0 ? "." + (tenths % 10) : ""} ${units[unit]}`;
}

export function byteStringPreview(base64: string, limit = 128): ByteStringPreview {
  // Only the bytes shown are decoded: the length follows from the text's.
  const padding = base64.endsWith("==") ? 2 : base64.endsWith("=") ? 1 : 0;
  const length = base64.length === 0 ? 0 : (base64.length / 4) * 3 - padding;
  const bytes = base64ToBytes(base64.slice(0, Math.ceil(limit / 3) * 4));
  const shown = bytes.subarray(0, limit);
  const lines: string[] = [];
  for (let offset = 0; offset < shown.length; offset += 16) {
    lines.push(
      Array.from(shown.subarray(offset, offset + 16), (byte) => byte.toString(16).toUpperCase().padStart(2, "0")).join(" "),
    );
  }
  return { length, lines, truncated: length > limit };
}

export function dataValueRows(dataValue: unknown): { label: string; value: string }[] {
  if (!isObject(dataValue)) return [];
  const rows: { label: string; value: string }[] = [];
  const timestamp = (member: string, picoseconds: string) => {
    const text = dataValue[member];
    if (typeof text !== "string" || text === "") return "—";
    const pico = dataValue[picoseconds];
    return typeof pico === "number" && pico > 0 ? `${text} + ${pico} ps` : text;
  };
  if (has(dataValue, "Value")) rows.push({ label: "Value", value: valueJsonTransport(dataValue.Value) });
  if (has(dataValue, "Status")) rows.push({ label: "Status", value: formatStatusCode(dataValue.Status as StatusCodeValue) });
  if (has(dataValue, "SourceTimestamp")) rows.push({ label: "Source timestamp", value: timestamp("SourceTimestamp", "SourcePicoseconds") });
  if (has(dataValue, "ServerTimestamp")) rows.push({ label: "Server timestamp", value: timestamp("ServerTimestamp", "ServerPicoseconds") });
  return rows;
}

/** Indents simple XML two spaces a level; anything it cannot read safely is returned as it is. */
export function prettyXml(text: string): string {
  if (text.length > 65536 || text.includes("<!") || text.includes("xml:space")) return text;
  if (typeof DOMParser === "undefined") return text;
  const parsed = new DOMParser().parseFromString(text, "application/xml");
  if (parsed.getElementsByTagName("parsererror").length > 0) return text;
  const lines: string[] = [];
  let failed = false;
  const serializer = new XMLSerializer();
  const walk = (element: Element, level: number) => {
    if (level > 32) {
      failed = true;
      return;
    }
    const children = Array.from(element.childNodes);
    const elements = children.filter((child) => child.nodeType === 1) as Element[];
    const texts = children.filter((child) => child.nodeType === 3 && (child.textContent ?? "").trim() !== "");
    if (elements.length > 0 && texts.length > 0) failed = true;
    const indent = "  ".repeat(level);
    const attributes = Array.from(element.attributes, (attribute) => ` ${attribute.name}="${attribute.value.replace(/"/g, "&quot;")}"`).join("");
    if (elements.length === 0) {
      const inner = Array.from(element.childNodes, (child) => serializer.serializeToString(child)).join("");
      lines.push(inner === "" ? `${indent}<${element.tagName}${attributes}/>` : `${indent}<${element.tagName}${attributes}>${inner}</${element.tagName}>`);
      return;
    }
    lines.push(`${indent}<${element.tagName}${attributes}>`);
    for (const child of elements) walk(child, level + 1);
    lines.push(`${indent}</${element.tagName}>`);
  };
  walk(parsed.documentElement, 0);
  return failed ? text : lines.join("\n");
}

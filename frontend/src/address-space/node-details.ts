// The texts of the node details pane: attribute rows, reference rows, NodeClass and data-type
// names, role-permission summaries and the names of reference types and roles read from the
// server. Everything here turns what was read into what is shown; nothing is written back.
import type { BridgeOperation, OperationResult } from "../bridge/messages";
import { parseValueJson, numberText } from "../bridge/value-json-transport";
import { normalizeNodeId } from "../shared/node-id";
import { qualifyBrowseName, stripNamespaceZero } from "../shared/opcua-text";
import { formatStatusCode, type StatusCodeValue } from "../shared/status-code";
import {
  builtInSchemaOf,
  dataValueRows,
  documentSummary,
  effectiveSchema,
  enumerationInteger,
  integerSemanticText,
  isJsonObject,
  lookupSchema,
  semanticOfSchema,
  type IntegerSemantic,
  type TypedValueDocument,
  type ValueSchema,
} from "../values/model";
import type { ReferenceRecord } from "./address-space-tree";
import { nodeClassName } from "./namespace-colors";
import { attributeName, attributesForNodeClass } from "./node-attributes";

export { nodeClassName } from "./namespace-colors";

export interface OperationSender {
  sendOperations(operations: readonly BridgeOperation[], timeoutMilliseconds?: number): Promise<OperationResult[]>;
}

export const nodeDetailsTimeoutMilliseconds = 10000;

/** A blank between a lower-case letter or digit and the upper-case letter after it. */
export function splitCamelCase(text: string): string {
  return text.replace(/([a-z0-9])([A-Z])/g, "$1 $2");
}

// ---- Names read from the server ------------------------------------------------------------

function readOperation(nodeId: string, attributeId: number): BridgeOperation {
  return { operation: "Read", maxAge: 0, timestampsToReturn: 3, nodeToRead: { nodeId, attributeId } };
}

function answerText(answer: OperationResult | undefined): string | undefined {
  if (!answer || answer.serviceResult !== 0) return undefined;
  const text = (answer.result as { valueText?: unknown } | undefined)?.valueText;
  if (typeof text !== "string") return undefined;
  const trimmed = text.trim();
  return trimmed === "" || trimmed === "No value" ? undefined : trimmed;
}

function distinct(ids: readonly string[]): string[] {
  return [...new Set(ids.filter((id) => typeof id === "string" && id !== ""))];
}

export interface ReferenceTypeNames {
  forward?: string;
  inverse?: string;
}

export async function readReferenceTypeNames(
  bridge: OperationSender,
  referenceTypeIds: readonly string[],
  timeoutMilliseconds = nodeDetailsTimeoutMilliseconds,
): Promise<Map<string, ReferenceTypeNames>> {
  const ids = distinct(referenceTypeIds);
  const names = new Map<string, ReferenceTypeNames>();
  if (ids.length === 0) return names;
  const answers = await bridge.sendOperations(
    ids.flatMap((id) => [readOperation(id, 4), readOperation(id, 10)]),
    timeoutMilliseconds,
  );
  ids.forEach((id, index) => {
    names.set(id, { forward: answerText(answers[2 * index]), inverse: answerText(answers[2 * index + 1]) });
  });
  return names;
}

const wellKnownRoles: Readonly<Record<string, string>> = {
  "15644": "Anonymous",
  "15656": "AuthenticatedUser",
  "15668": "Observer",
  "15680": "Operator",
  "15692": "Supervisor",
  "15704": "SecurityAdmin",
  "15716": "ConfigureAdmin",
  "16036": "Engineer",
};

export function wellKnownRoleName(nodeId: string): string | undefined {
  const match = /^(?:ns=0;)?i=(\d+)$/.exec(nodeId.trim());
  return match ? wellKnownRoles[match[1]] : undefined;
}

const localePrefix = /^[A-Za-z]{2,3}(?:-[A-Za-z0-9]+)*:/;

export async function readRoleNames(
  bridge: OperationSender,
  roleIds: readonly string[],
  timeoutMilliseconds = nodeDetailsTimeoutMilliseconds,
): Promise<Map<string, string>> {
  const names = new Map<string, string>();
  const toRead: string[] = [];
  for (const id of distinct(roleIds)) {
    const known = wellKnownRoleName(id);
    if (known !== undefined) names.set(id, known);
    else if (normalizeNodeId(id) !== "i=0") toRead.push(id);
  }
  if (toRead.length === 0) return names;
  const answers = await bridge.sendOperations(toRead.map((id) => readOperation(id, 4)), timeoutMilliseconds);
  toRead.forEach((id, index) => {
    const text = answerText(answers[index])?.replace(localePrefix, "").trim();
    if (text) names.set(id, text);
  });
  return names;
}

/** How a reference row names its type: by direction, else by the type's id. */
export function referenceTypeLabel(reference: ReferenceRecord, names: ReadonlyMap<string, ReferenceTypeNames>): string {
  const id = reference.referenceTypeId;
  if (id === undefined || id === "") return "References";
  const entry = names.get(id);
  const name = reference.isForward ? entry?.forward : entry?.inverse;
  return name ?? stripNamespaceZero(id);
}

export type ReferenceRow = [type: string, direction: string, browseName: string, nodeId: string, nodeClass: string];

export function referenceRows(
  references: readonly ReferenceRecord[],
  names: ReadonlyMap<string, ReferenceTypeNames>,
): ReferenceRow[] {
  return references.map((reference) => [
    referenceTypeLabel(reference, names),
    reference.isForward === false ? "Inverse" : "Forward",
    reference.browseName,
    reference.nodeId,
    nodeClassName(reference.nodeClass),
  ]);
}

// ---- Role permissions ----------------------------------------------------------------------

export interface RolePermissionEntry {
  source: unknown;
  roleId: string;
  permissions: number | string;
}

function bodyOf(element: unknown): Record<string, unknown> | undefined {
  if (!isJsonObject(element)) return undefined;
  return isJsonObject(element.UaBody) ? element.UaBody : element;
}

export function rolePermissionEntries(elements: readonly unknown[]): RolePermissionEntry[] {
  return elements.map((source) => {
    const body = bodyOf(source) ?? {};
    const role = body.RoleId ?? body.roleId;
    const permissions = body.Permissions ?? body.permissions;
    return {
      source,
      roleId: typeof role === "string" ? normalizeNodeId(role) : "i=0",
      permissions: typeof permissions === "number" || typeof permissions === "string" ? permissions : 0,
    };
  });
}

function replaceMember(entry: RolePermissionEntry, upper: string, value: unknown): unknown {
  const source = entry.source;
  if (!isJsonObject(source)) return source;
  const lower = upper[0].toLowerCase() + upper.slice(1);
  const wrapped = isJsonObject(source.UaBody);
  const body = (wrapped ? source.UaBody : source) as Record<string, unknown>;
  const key = lower in body ? lower : upper;
  const next = { ...body, [key]: value };
  return wrapped ? { ...source, UaBody: next } : next;
}

export function setRolePermissionRoleId(entry: RolePermissionEntry, roleId: string): unknown {
  return replaceMember(entry, "RoleId", roleId);
}

export function setRolePermissionPermissions(entry: RolePermissionEntry, permissions: number | string): unknown {
  return replaceMember(entry, "Permissions", permissions);
}

export function newRolePermission(schema?: ValueSchema): Record<string, unknown> {
  return { UaTypeId: schema?.id ?? "i=96", RoleId: "i=0", Permissions: 0 };
}

const permissionNames = [
  "Browse",
  "ReadRolePermissions",
  "WriteAttribute",
  "WriteRolePermissions",
  "WriteHistorizing",
  "Read",
  "Write",
  "ReadHistory",
  "InsertHistory",
  "ModifyHistory",
  "DeleteHistory",
  "ReceiveEvents",
  "Call",
  "AddReference",
  "RemoveReference",
  "DeleteNode",
  "AddNode",
];

export const permissionTypeSemantic: IntegerSemantic = {
  kind: "optionSet",
  name: "PermissionType",
  bitWidth: 32,
  signed: false,
  storage: "integer",
  options: permissionNames.map((name, bit) => ({ name, value: String(2 ** bit) })),
};

export function permissionsSemantic(schema?: ValueSchema): IntegerSemantic {
  const field = schema?.fields?.find((entry) => entry.name === "Permissions" || entry.name === "permissions");
  return field?.integerSemantic ?? permissionTypeSemantic;
}

function rolePermissionsSummary(value: unknown): string {
  if (value === undefined) return "—";
  if (value === null) return "Not specified";
  if (!Array.isArray(value)) return "Invalid role permissions";
  const entries = rolePermissionEntries(value);
  const names = entries.slice(0, 3).map((entry) => wellKnownRoleName(entry.roleId) ?? entry.roleId);
  let text = `${entries.length} ${entries.length === 1 ? "role" : "roles"}`;
  if (names.length > 0) text += " · " + names.join(", ") + (entries.length > 3 ? ", …" : "");
  return text;
}

// ---- Data types and definitions ------------------------------------------------------------

const abstractDataTypeNames: Readonly<Record<string, string>> = {
  "i=22": "Structure",
  "i=24": "BaseDataType",
  "i=26": "Number",
  "i=27": "Integer",
  "i=28": "UInteger",
  "i=29": "Enumeration",
};

export function dataTypeName(nodeId: string): string | undefined {
  const id = normalizeNodeId(nodeId);
  return abstractDataTypeNames[id] ?? builtInSchemaOf(id)?.name;
}

const structureKindNames = [
  "Structure",
  "Structure with optional fields",
  "Union",
  "Structure with subtyped values",
  "Union with subtyped values",
];

function definitionSummary(value: unknown): string | undefined {
  if (value === null) return "—";
  if (!isJsonObject(value)) return undefined;
  let definition: Record<string, unknown> = value;
  if (definition.UaType === 22 && isJsonObject(definition.Value)) definition = definition.Value;
  if (isJsonObject(definition.UaBody)) definition = definition.UaBody;
  const fields = definition.Fields;
  if (!(Array.isArray(fields) || fields === null)) return undefined;
  const count = Array.isArray(fields) ? fields.length : 0;
  let kind = "Enumeration";
  if ("StructureType" in definition) {
    const number = enumerationInteger(definition.StructureType);
    kind = number !== undefined && structureKindNames[number] !== undefined ? structureKindNames[number] : "Unknown structure kind";
  }
  return `${kind} · ${count} ${count === 1 ? "field" : "fields"}`;
}

function parsedJson(text: string): { ok: true; value: unknown } | { ok: false } {
  try {
    return { ok: true, value: parseValueJson(text) };
  } catch {
    return { ok: false };
  }
}

const identifierPattern = /^(?:(?:ns=\d+|nsu=[^;]*);)?(?:i=\d+|[sgb]=.*)$/s;

function nodeIdDisplay(value: unknown, invalid: string): string {
  return typeof value === "string" ? stripNamespaceZero(value) : invalid;
}

function browseNameDisplay(text: string): string {
  return qualifyBrowseName(text);
}

function localizedTextDisplay(value: unknown, withLocale: boolean): string {
  if (value === null) return "";
  if (typeof value === "string") return value;
  if (!isJsonObject(value)) return "Invalid LocalizedText";
  const text = typeof value.Text === "string" ? value.Text : "";
  const locale = typeof value.Locale === "string" ? value.Locale : "";
  return withLocale && locale !== "" ? `${locale}:${text}` : text;
}

/** The text one attribute shows, from its read text and, when there is one, its typed value. */
export function attributeDisplayText(
  attributeId: number,
  text: string,
  document?: TypedValueDocument,
  full = false,
): string {
  if (attributeId === 13) return document ? documentSummary(document, full ? undefined : 20) : text;
  if (attributeId === 23) {
    if (document) return definitionSummary(document.value.Value) ?? "Definition unavailable";
    const parsed = parsedJson(text);
    return (parsed.ok ? definitionSummary(parsed.value) : undefined) ?? text;
  }
  if (attributeId === 24 || attributeId === 25) {
    try {
      if (document) return rolePermissionsSummary(document.value.Value);
      const parsed = parsedJson(text);
      return parsed.ok ? rolePermissionsSummary(parsed.value) : text;
    } catch {
      return text;
    }
  }
  if (!document) {
    if (attributeId === 14) {
      const parsed = text.startsWith('"') ? parsedJson(text) : { ok: false as const };
      return parsed.ok && typeof parsed.value === "string" ? stripNamespaceZero(parsed.value) : text;
    }
    if (attributeId === 3) return browseNameDisplay(text);
    return text;
  }
  const value = document.value;
  if (!("Value" in value)) return "—";
  const member = value.Value;
  switch (attributeId) {
    case 1:
    case 14:
      return nodeIdDisplay(member, "Invalid NodeId");
    case 3:
      return typeof member === "string" ? browseNameDisplay(member) : "Invalid BrowseName";
    case 4:
    case 5:
    case 10:
      return localizedTextDisplay(member, attributeId !== 4);
    case 2: {
      const number = enumerationInteger(member);
      return number === undefined ? "Invalid NodeClass" : nodeClassName(number);
    }
  }
  const semantic = document.integerSemantic ?? semanticOfSchema(effectiveSchema(document));
  if (semantic) {
    try {
      return integerSemanticText(member, semantic);
    } catch {
      return "Invalid " + semantic.name;
    }
  }
  const native = numberText(value, "Value");
  if (native !== undefined) return native;
  if (typeof member === "string") return member;
  try {
    return JSON.stringify(member) ?? "—";
  } catch {
    return "—";
  }
}

export interface TypedAttributeState {
  document?: TypedValueDocument;
  loading?: boolean;
  error?: string;
}

export interface AttributeRowNode {
  nodeId: string;
  nodeClass: number;
  browseName: string;
  displayName: string;
}

export type AttributeRow = [name: string, text: string];

export function attributeRows(
  node: AttributeRowNode,
  texts: ReadonlyMap<number, string>,
  loading: boolean,
  errorText: string | undefined,
  typed: Readonly<Record<number, TypedAttributeState | undefined>>,
  options: { fullTypedValues?: boolean } = {},
): AttributeRow[] {
  return attributesForNodeClass(node.nodeClass).map((attributeId) => {
    const state = typed[attributeId];
    const read = texts.get(attributeId);
    let raw: string;
    if (read !== undefined) raw = read;
    else if (attributeId === 1) raw = node.nodeId;
    else if (attributeId === 2) raw = nodeClassName(node.nodeClass);
    else if (attributeId === 3) raw = node.browseName;
    else if (attributeId === 4) raw = node.displayName || node.browseName;
    else if (loading) raw = "Loading…";
    else raw = state?.error ?? errorText ?? "—";
    if (attributeId === 13 && state?.loading && !state.document) return [attributeName(attributeId), "Loading…"];
    return [attributeName(attributeId), attributeDisplayText(attributeId, raw, state?.document, options.fullTypedValues)];
  });
}

/** The node's data type as an id and a name, when one of the sources names a valid id. */
export function nodeDataType(
  texts: ReadonlyMap<number, string>,
  typed: Readonly<Record<number, TypedAttributeState | undefined>>,
): { nodeId?: string; name?: string } {
  const typedValue = typed[14]?.document?.value.Value;
  let id: unknown = typeof typedValue === "string" ? typedValue : (texts.get(14) ?? typed[13]?.document?.dataTypeId);
  if (typeof id === "string" && id.startsWith('"')) {
    const parsed = parsedJson(id);
    id = parsed.ok ? parsed.value : undefined;
  }
  if (typeof id !== "string" || !identifierPattern.test(id)) return {};
  const nodeId = stripNamespaceZero(id);
  let name = dataTypeName(nodeId);
  for (const state of Object.values(typed)) {
    if (name !== undefined) break;
    name = lookupSchema(state?.document?.schemasById, nodeId)?.name;
  }
  return name === undefined ? { nodeId } : { nodeId, name };
}

export function valueStatusRows(state: TypedAttributeState | undefined): { name: string; value: string }[] {
  const waiting = state?.loading ? "Loading…" : "—";
  if (!state?.document) {
    return ["StatusCode", "ServerTimestamp", "SourceTimestamp"].map((name) => ({ name, value: waiting }));
  }
  const value = state.document.value;
  const rows = dataValueRows(value);
  const row = (label: string) => rows.find((entry) => entry.label === label)?.value ?? "—";
  return [
    { name: "StatusCode", value: formatStatusCode(value.Status as StatusCodeValue | undefined) },
    { name: "ServerTimestamp", value: row("Server timestamp") },
    { name: "SourceTimestamp", value: row("Source timestamp") },
  ];
}

// The event side's data: item settings, field selections, the visual WHERE tree with its
// operator palette, and the request that creates or modifies an event monitored item. No React
// here; the pane and the controller build on these functions.
import { normalizeNodeId } from "../shared/node-id";

export const baseEventType = "i=2041";

/** The common fields offered as toggle buttons, in the order they are shown. */
export const commonFieldPaths = [
  "/EventId",
  "/EventType",
  "/SourceNode",
  "/SourceName",
  "/Time",
  "/ReceiveTime",
  "/Message",
  "/Severity",
] as const;

export interface EventOperand {
  TypeDefinitionId: string;
  BrowsePath: unknown[];
  AttributeId: number;
  IndexRange: string;
}

/** An additional field: the answer of NormalizeEventOperand plus its declaring type's name. */
export interface FieldSelection {
  text: string;
  suffix: string;
  operand: EventOperand;
  typeName: string;
}

export type WhereOperandModel =
  | { kind: "field"; operandJson: string }
  | { kind: "literal"; valueJson: string }
  | { kind: "expression"; node: WhereBlock };

export interface WhereBlock {
  id: string;
  operator: number;
  operands: WhereOperandModel[];
}

export type WhereMode = "query" | "visual";

export interface EventItemSettings {
  nodeId: string;
  label: string;
  queueSize: number;
  discardOldest: boolean;
  fields: string[];
  selectedFields?: FieldSelection[];
  eventType: string;
  minimumSeverity: number;
  whereMode?: WhereMode;
  whereClause: string;
  whereModel?: WhereBlock | null;
  subscription?: number;
}

export function defaultEventItemSettings(): EventItemSettings {
  return {
    nodeId: "i=2253",
    label: "Server events",
    queueSize: 1000,
    discardOldest: true,
    fields: [],
    eventType: baseEventType,
    minimumSeverity: 0,
    whereClause: "",
  };
}

export function whereModeOf(settings: Pick<EventItemSettings, "whereMode" | "whereClause">): WhereMode {
  return settings.whereMode ?? (settings.whereClause.trim() !== "" ? "query" : "visual");
}

// ---- Field selections -------------------------------------------------------------------

/** The text of a qualified name as the stack writes it: "Name" or "ns:Name". */
export function qualifiedNameText(name: unknown): string {
  if (typeof name === "string") return name;
  if (typeof name === "object" && name !== null) {
    const record = name as { Name?: unknown; Uri?: unknown; NamespaceIndex?: unknown };
    const text = typeof record.Name === "string" ? record.Name : "";
    const namespace = record.Uri ?? record.NamespaceIndex;
    return typeof namespace === "number" && namespace !== 0 ? `${namespace}:${text}` : text;
  }
  return "";
}

/** Fills the defaults the native answer leaves out, so equal fields compare equal. */
export function normalizeOperand(raw: unknown): EventOperand {
  const record = (typeof raw === "object" && raw !== null ? raw : {}) as Record<string, unknown>;
  return {
    TypeDefinitionId: normalizeNodeId(typeof record.TypeDefinitionId === "string" ? record.TypeDefinitionId : baseEventType),
    BrowsePath: Array.isArray(record.BrowsePath) ? record.BrowsePath : [],
    AttributeId: typeof record.AttributeId === "number" ? record.AttributeId : 13,
    IndexRange: typeof record.IndexRange === "string" ? record.IndexRange : "",
  };
}

export function operandKey(operand: EventOperand): string {
  return JSON.stringify([
    normalizeNodeId(operand.TypeDefinitionId),
    operand.BrowsePath.map(qualifiedNameText),
    operand.AttributeId,
    operand.IndexRange || "",
  ]);
}

/** The operand a common field path stands for. */
export function commonFieldOperand(path: string): EventOperand {
  return { TypeDefinitionId: baseEventType, BrowsePath: [path.slice(1)], AttributeId: 13, IndexRange: "" };
}

/** The common field path equal to a selection, if there is one. */
export function commonPathOf(operand: EventOperand): string | undefined {
  const key = operandKey(operand);
  return commonFieldPaths.find((path) => operandKey(commonFieldOperand(path)) === key);
}

/**
 * Applies a picked field: it replaces the edited one and any equal field, or turns on the
 * equal common button instead. Returns the new common paths and additional fields.
 */
export function applyFieldSelection(
  fields: readonly string[],
  selected: readonly FieldSelection[],
  picked: FieldSelection,
  replacing?: FieldSelection,
): { fields: string[]; selectedFields: FieldSelection[] } {
  const key = operandKey(picked.operand);
  const rest = selected.filter(
    (entry) => operandKey(entry.operand) !== key && (replacing === undefined || operandKey(entry.operand) !== operandKey(replacing.operand)),
  );
  const common = commonPathOf(picked.operand);
  if (common !== undefined) {
    return { fields: fields.includes(common) ? [...fields] : [...fields, common], selectedFields: rest };
  }
  const position = replacing ? selected.findIndex((entry) => operandKey(entry.operand) === operandKey(replacing.operand)) : -1;
  const next = [...rest];
  next.splice(position >= 0 ? Math.min(position, next.length) : next.length, 0, picked);
  return { fields: [...fields], selectedFields: next };
}

/** Toggles a common button; turning it on removes the equal additional field. */
export function toggleCommonField(
  fields: readonly string[],
  selected: readonly FieldSelection[],
  path: string,
): { fields: string[]; selectedFields: FieldSelection[] } {
  if (fields.includes(path)) return { fields: fields.filter((entry) => entry !== path), selectedFields: [...selected] };
  const key = operandKey(commonFieldOperand(path));
  return { fields: [...fields, path], selectedFields: selected.filter((entry) => operandKey(entry.operand) !== key) };
}

export function selectedFieldTexts(settings: Pick<EventItemSettings, "fields" | "selectedFields">): string[] {
  return [...settings.fields, ...(settings.selectedFields ?? []).map((entry) => entry.text)];
}

// ---- The item request -------------------------------------------------------------------

export const maximumEventFields = 64;
export const maximumFilterBytes = 65536;

export interface EventItemRequest {
  filterJson: string;
  fieldPaths: string[];
  eventType: string;
  minimumSeverity: number;
  whereClause: string;
}

const isIntegerIn = (value: unknown, low: number, high: number): value is number =>
  typeof value === "number" && Number.isInteger(value) && value >= low && value <= high;

export function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length;
}

/** Checks the settings and returns the builder-mode arguments of Create and Modify. */
export function buildEventItemRequest(settings: EventItemSettings): EventItemRequest {
  if (settings.nodeId.trim() === "") throw new Error("Enter an EventNotifier NodeId");
  if (!isIntegerIn(settings.queueSize, 1, 100000)) throw new Error("Queue size must be between 1 and 100000");
  if (!isIntegerIn(settings.minimumSeverity, 0, 1000)) throw new Error("Severity must be between 0 and 1000");
  const additional = settings.selectedFields ?? [];
  const count = settings.fields.length + additional.length;
  if (count < 1 || count > maximumEventFields) throw new Error("Select between 1 and 64 event fields");
  const eventType = settings.eventType.trim() === "" ? baseEventType : normalizeNodeId(settings.eventType.trim());
  const request: EventItemRequest = {
    filterJson: JSON.stringify({ SelectClauses: additional.map((entry) => entry.operand) }),
    fieldPaths: [...settings.fields],
    eventType,
    minimumSeverity: settings.minimumSeverity,
    whereClause: whereModeOf(settings) === "query" ? settings.whereClause.trim() : "",
  };
  if (utf8Length(JSON.stringify(request)) > maximumFilterBytes) throw new Error("Event filter exceeds 64 KB");
  return request;
}

/** The elements EventType and Minimum severity put in front of the user's condition. */
export function leadingElementCount(minimumSeverity: number): number {
  return minimumSeverity > 0 ? 4 : 2;
}

// ---- Operator palette -------------------------------------------------------------------

export interface PaletteOperator {
  id: number;
  label: string;
  operands: number;
  help: string;
}

export const operatorPalette: readonly PaletteOperator[] = [
  { id: 0, label: "Equals", operands: 2, help: "Compare two values for equality. String comparison is case-sensitive." },
  { id: 2, label: "GreaterThan", operands: 2, help: "Left value must be greater than the right value." },
  { id: 3, label: "LessThan", operands: 2, help: "Left value must be less than the right value." },
  { id: 4, label: "GreaterThanOrEqual", operands: 2, help: "Left value must be greater than or equal to the right value." },
  { id: 5, label: "LessThanOrEqual", operands: 2, help: "Left value must be less than or equal to the right value." },
  { id: 1, label: "IsNull", operands: 1, help: "True when the operand is null, unavailable, or has an unusable status." },
  {
    id: 6,
    label: "Like",
    operands: 2,
    help: "Match a string against an OPC UA LIKE pattern: % matches any sequence and _ a single character.",
  },
  { id: 8, label: "Between", operands: 3, help: "Test an inclusive lower and upper bound." },
  { id: 9, label: "InList", operands: 2, help: "Compare the first operand with any of the following values." },
  { id: 10, label: "And", operands: 2, help: "All operands must resolve to true." },
  { id: 11, label: "Or", operands: 2, help: "At least one operand must resolve to true." },
  { id: 7, label: "Not", operands: 1, help: "Negate the Boolean operand." },
  { id: 14, label: "OfType", operands: 1, help: "The event must be of this EventType or one of its subtypes." },
  {
    id: 12,
    label: "Cast",
    operands: 2,
    help: "Convert the first operand to the DataType NodeId specified by the second operand. Use within a comparison.",
  },
  { id: 16, label: "BitwiseAnd", operands: 2, help: "Bitwise AND of integer operands. Use the result within a comparison." },
  { id: 17, label: "BitwiseOr", operands: 2, help: "Bitwise OR of integer operands. Use the result within a comparison." },
];

export const noneOperatorHelp = "None adds no Where-Clause filter. EventType and Minimum severity still apply.";

const bitwise = new Set([16, 17]);

/** The operators a block at this level may choose; the top level hides the bitwise ones. */
export function paletteAt(level: number): readonly PaletteOperator[] {
  return level <= 1 ? operatorPalette.filter((entry) => !bitwise.has(entry.id)) : operatorPalette;
}

export function paletteEntry(operator: number): PaletteOperator | undefined {
  return operatorPalette.find((entry) => entry.id === operator);
}

export const maximumVisualLevels = 8;
const variadic = new Set([9, 10, 11]);
const nested = new Set([7, 10, 11]);

let blockSerial = 0;

export function newBlockId(now: number = Date.now()): string {
  blockSerial += 1;
  return "b" + now.toString(36) + "_" + blockSerial;
}

export function literalOperand(uaType: number, value: unknown): WhereOperandModel {
  return { kind: "literal", valueJson: JSON.stringify({ UaType: uaType, Value: value }) };
}

export const emptyStringLiteral = (): WhereOperandModel => literalOperand(12, "");
export const nodeIdLiteral = (nodeId: string): WhereOperandModel => literalOperand(17, nodeId);
const trueLiteral = (): WhereOperandModel => literalOperand(1, true);

/** The default event field of a new comparison: the event's Severity. */
export function defaultFieldOperand(): WhereOperandModel {
  return { kind: "field", operandJson: JSON.stringify({ TypeDefinitionId: baseEventType, BrowsePath: ["Severity"], AttributeId: 13 }) };
}

/** The default operand at a position for an operator; `level` is the block's own level. */
function defaultOperand(operator: number, position: number, level: number): WhereOperandModel {
  if (nested.has(operator)) return level >= maximumVisualLevels ? trueLiteral() : { kind: "expression", node: newBlock(0, level + 1) };
  if (operator === 14) return nodeIdLiteral(baseEventType);
  if (operator === 12 && position === 1) return nodeIdLiteral("i=12");
  if (position === 0) return defaultFieldOperand();
  return emptyStringLiteral();
}

export function newBlock(operator: number, level = 1): WhereBlock {
  const count = paletteEntry(operator)?.operands ?? 2;
  return {
    id: newBlockId(),
    operator,
    operands: Array.from({ length: count }, (_, position) => defaultOperand(operator, position, level)),
  };
}

/** A deep copy with new ids throughout, for "Duplicate operand". */
export function copyWithNewIds(block: WhereBlock): WhereBlock {
  return {
    id: newBlockId(),
    operator: block.operator,
    operands: block.operands.map((operand) => copyOperand(operand)),
  };
}

export function copyOperand(operand: WhereOperandModel): WhereOperandModel {
  return operand.kind === "expression" ? { kind: "expression", node: copyWithNewIds(operand.node) } : { ...operand };
}

/** Changes a block's operator, keeping what still fits. */
export function changeOperator(block: WhereBlock, operator: number, level = 1): WhereBlock {
  const count = paletteEntry(operator)?.operands ?? 2;
  if (variadic.has(operator) && block.operands.length >= 2) return { ...block, operator, operands: [...block.operands] };
  const operands = Array.from({ length: count }, (_, position) => block.operands[position] ?? defaultOperand(operator, position, level));
  return { ...block, operator, operands };
}


export function isVariadic(operator: number): boolean {
  return variadic.has(operator);
}

export function moveOperand(operands: readonly WhereOperandModel[], index: number, delta: number): WhereOperandModel[] {
  const target = index + delta;
  const next = [...operands];
  if (target < 0 || target >= next.length) return next;
  [next[index], next[target]] = [next[target], next[index]];
  return next;
}

// The shapes of every message that crosses the page bridge, and the checks the bridge client
// applies to what the native side sends before any pane sees it. A check failure throws with
// the fixed text of its rule; the client lets it escape from the bridge callback so that it
// surfaces as a page error instead of reaching a listener half-checked.

import { copyNumberTexts } from "./value-json-transport";

// ---- Outgoing ---------------------------------------------------------------------------

export interface CommandMessage {
  handle: number;
  command: string;
  params: Record<string, unknown>;
}

/** One operation as a pane writes it: the operation name and its fields. */
export interface BridgeOperation {
  operation: string;
  [field: string]: unknown;
}

/** An operation as sent: the pane's fields plus the handle the client gave it. */
export interface OperationMessage extends BridgeOperation {
  handle: number;
}

// ---- Incoming results -------------------------------------------------------------------

export interface CommandResult {
  handle: number;
  statusCode: number;
  statusCodeName?: string;
  retrying?: boolean;
  /** A failure's cause in the user's words, when the native side knows it. */
  message?: string;
}

export interface OperationResult {
  handle: number;
  serviceResult: number;
  /** The operation's answer; absent when the native side sent none. */
  result?: unknown;
}

// ---- Incoming notifications -------------------------------------------------------------

export type LogLevel = "debug" | "info" | "warning" | "error" | "fatal";

export interface LogNotification {
  type: "log";
  timestamp: string;
  level: LogLevel | string;
  category: string;
  message: string;
}

export interface LogHistoryClearedNotification {
  type: "logHistoryCleared";
}

export interface ConnectionProfilesNotification {
  type: "connectionProfiles";
  schemaVersion: 1;
  lastSelectedProfileId: string;
  profiles: unknown[];
  preserveSelection?: boolean;
}

export interface ApplicationSettingsNotification {
  type: "applicationSettings";
  settings?: unknown;
}

export interface DataChangeNotification {
  type: "dataChange";
  monitoredItem: number;
  /**
   * The DataValue JSON. A value too large to cross whole holds its first part, and the native
   * side's summary of it ({ summary, length, shown }, as a typed read's "preview") is moved
   * into it as its member "preview", so that it travels with the value wherever the value goes.
   */
  value?: unknown;
}

export interface EventNotification {
  type: "event";
  monitoredItem: number;
  fields: unknown[];
  fieldNames?: string[];
  dropped?: number;
}

export const clientStates = ["disconnected", "connecting", "reconnecting", "connected", "error"] as const;
export type ClientState = (typeof clientStates)[number];

export interface ClientStateNotification {
  type: "clientState";
  state: ClientState;
  resourcesInvalidated?: boolean;
  status?: number;
  statusCodeName?: string;
  profileSaveFailed?: boolean;
  // With profileSaveFailed, when the profiles file could not be loaded: why nothing is saved.
  profileSaveProblem?: string;
  commandHandle?: number;
}

export interface ConnectionInfoNotification {
  type: "connectionInfo";
  secureChannel: Record<string, unknown>;
  session: { sessionId: string; authenticationToken: string; [member: string]: unknown };
  [member: string]: unknown;
}

export interface ResourceLostNotification {
  type: "resourceLost";
  resource: number;
  status: number;
}

export type McpAccessMode = "deny" | "everywhere" | "whitelist";

export interface McpAccessRule {
  mode: McpAccessMode;
  nodes: { nodeId: string; recursive: boolean }[];
}

export interface McpAccessPolicy {
  read: McpAccessRule;
  write: McpAccessRule;
  methods: McpAccessRule;
}

export interface McpAccessEntry {
  id: number;
  timestamp: string;
  tool: string;
  nodeId: string;
  outcome: "ok" | "error" | "denied";
  durationMs: number;
  statusCode: number;
}

export interface McpStateNotification {
  type: "mcpState";
  running: boolean;
  allowRemote: boolean;
  requireToken: boolean;
  port: number;
  requests: number;
  failures: number;
  remoteUrls: string[];
  access: McpAccessPolicy;
  token: string;
  error: string;
}

export interface McpAccessNotification extends McpAccessEntry {
  type: "mcpAccess";
}

export interface McpHistoryNotification {
  type: "mcpHistory";
  entries: McpAccessEntry[];
}

export const informationModelExportStates = ["crawling", "writing", "finished", "cancelled", "failed"] as const;

export interface InformationModelExportNotification {
  type: "informationModelExport";
  state: (typeof informationModelExportStates)[number];
  nodesFound?: number;
  attributesRead?: number;
  attributesTotal?: number;
  nodeCount?: number;
  warningCount?: number;
  status?: number;
  statusCodeName?: string;
  message?: string;
  directory?: string;
  files?: string[];
  /** How many files were written; `files` names at most 1,000 of them. */
  fileCount?: number;
  warnings?: string[];
}

export const simulationStatuses = ["stopped", "starting", "running", "stopping", "failed"] as const;

export interface SimulationStateNotification {
  type: "simulationState";
  status: (typeof simulationStatuses)[number];
  port: number;
  allowRemote: boolean;
  speed: number;
  endpointUrl: string;
  error: string;
  remoteUrls: string[];
  logs: string[];
  logSequence: number;
}

export type BridgeNotification =
  | LogNotification
  | LogHistoryClearedNotification
  | ConnectionProfilesNotification
  | ApplicationSettingsNotification
  | DataChangeNotification
  | EventNotification
  | ClientStateNotification
  | ConnectionInfoNotification
  | ResourceLostNotification
  | McpStateNotification
  | SimulationStateNotification
  | McpAccessNotification
  | McpHistoryNotification
  | InformationModelExportNotification;

export type NotificationType = BridgeNotification["type"];

export const notificationTypes: readonly NotificationType[] = [
  "log",
  "logHistoryCleared",
  "connectionProfiles",
  "applicationSettings",
  "dataChange",
  "event",
  "clientState",
  "connectionInfo",
  "resourceLost",
  "mcpState",
  "simulationState",
  "mcpAccess",
  "mcpHistory",
  "informationModelExport",
];

// ---- Checks -----------------------------------------------------------------------------

type Members = Record<string, unknown>;

function isRecord(value: unknown): value is Members {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** A handle, or any count that must fit a JavaScript number exactly. */
export function isHandle(value: unknown): value is number {
  return Number.isSafeInteger(value) && (value as number) >= 0;
}

function isUnsigned32(value: unknown): value is number {
  return Number.isInteger(value) && (value as number) >= 0 && (value as number) <= 0xffffffff;
}

function isString(value: unknown): value is string {
  return typeof value === "string";
}

function isBoolean(value: unknown): value is boolean {
  return typeof value === "boolean";
}

function absentOr(value: unknown, test: (value: unknown) => boolean): boolean {
  return value === undefined || test(value);
}

function isStringArray(value: unknown, maximumLength = Infinity, maximumTextLength = Infinity): boolean {
  return (
    Array.isArray(value) &&
    value.length <= maximumLength &&
    value.every((entry) => isString(entry) && entry.length <= maximumTextLength)
  );
}

function isOneOf<T extends string>(value: unknown, allowed: readonly T[]): value is T {
  return isString(value) && (allowed as readonly string[]).includes(value);
}

function fail(message: string): never {
  throw new Error(message);
}

export function checkCommandResult(payload: unknown): CommandResult {
  const valid =
    isRecord(payload) &&
    isHandle(payload.handle) &&
    isUnsigned32(payload.statusCode) &&
    absentOr(payload.statusCodeName, isString) &&
    absentOr(payload.retrying, isBoolean) &&
    absentOr(payload.message, isString);
  if (!valid) fail("The native bridge returned an invalid command result");
  return payload as unknown as CommandResult;
}

/** The one long array of a result that the native side may send ahead of it in parts. */
export type ResultPartMember = "references" | "values";

/**
 * A part of a large result, sent ahead of it: elements of the result's `member` (a Browse's
 * references, a history page's values) that come before the result's own.
 */
export interface OperationResultPart {
  handle: number;
  member: ResultPartMember;
  elements: unknown[];
}

export function checkOperationResultPart(payload: unknown): OperationResultPart {
  const references = isRecord(payload) && Array.isArray(payload.references);
  const values = isRecord(payload) && Array.isArray(payload.values);
  // Exactly one of the two, or the page could not tell where the part goes.
  if (!isRecord(payload) || !isHandle(payload.handle) || references === values) fail("The native bridge returned an invalid result part");
  const member: ResultPartMember = references ? "references" : "values";
  return { handle: payload.handle as number, member, elements: payload[member] as unknown[] };
}

export function checkOperationResult(payload: unknown): OperationResult {
  const valid = isRecord(payload) && isHandle(payload.handle) && isUnsigned32(payload.serviceResult);
  if (!valid) fail("The native bridge returned an invalid operation result");
  return payload as unknown as OperationResult;
}

function isSimulationState(item: Members): boolean {
  const logs = item.logs;
  return (
    isOneOf(item.status, simulationStatuses) &&
    Number.isInteger(item.port) &&
    (item.port as number) >= 1024 &&
    (item.port as number) <= 65535 &&
    isBoolean(item.allowRemote) &&
    Number.isFinite(item.speed) &&
    (item.speed as number) >= 0.1 &&
    (item.speed as number) <= 100 &&
    isString(item.endpointUrl) &&
    isString(item.error) &&
    isStringArray(item.remoteUrls) &&
    isStringArray(logs, 200, 2048) &&
    Number.isSafeInteger(item.logSequence) &&
    (item.logSequence as number) >= (logs as string[]).length
  );
}

const accessModes: readonly McpAccessMode[] = ["deny", "everywhere", "whitelist"];

function isAccessRule(rule: unknown, running: boolean): boolean {
  if (!isRecord(rule) || !isOneOf(rule.mode, accessModes)) return false;
  const nodes = rule.nodes;
  if (!Array.isArray(nodes) || nodes.length > 256) return false;
  const nodesValid = nodes.every(
    (node) =>
      isRecord(node) &&
      isString(node.nodeId) &&
      node.nodeId.length >= 1 &&
      node.nodeId.length <= 1024 &&
      isBoolean(node.recursive),
  );
  // A running server with an empty whitelist would refuse everything while claiming a list.
  return nodesValid && !(running && rule.mode === "whitelist" && nodes.length === 0);
}

function isAccessPolicy(policy: unknown, running: boolean): boolean {
  return (
    isRecord(policy) &&
    isAccessRule(policy.read, running) &&
    isAccessRule(policy.write, running) &&
    isAccessRule(policy.methods, running)
  );
}

function isAccessEntry(entry: unknown): boolean {
  return (
    isRecord(entry) &&
    isHandle(entry.id) &&
    isString(entry.timestamp) &&
    isString(entry.tool) &&
    isString(entry.nodeId) &&
    isOneOf(entry.outcome, ["ok", "error", "denied"]) &&
    isHandle(entry.durationMs) &&
    isUnsigned32(entry.statusCode)
  );
}

function isMcpState(item: Members): boolean {
  return (
    isBoolean(item.running) &&
    isBoolean(item.allowRemote) &&
    isBoolean(item.requireToken) &&
    isHandle(item.port) &&
    isHandle(item.requests) &&
    isHandle(item.failures) &&
    isStringArray(item.remoteUrls) &&
    isAccessPolicy(item.access, item.running) &&
    isString(item.token) &&
    isString(item.error)
  );
}

function isEvent(item: Members): boolean {
  const fields = item.fields;
  return (
    isHandle(item.monitoredItem) &&
    Array.isArray(fields) &&
    fields.length <= 64 &&
    (item.fieldNames === undefined ||
      (isStringArray(item.fieldNames) && (item.fieldNames as string[]).length === fields.length)) &&
    absentOr(item.dropped, isHandle)
  );
}

function isClientState(item: Members): boolean {
  return (
    isOneOf(item.state, clientStates) &&
    absentOr(item.status, isUnsigned32) &&
    absentOr(item.statusCodeName, isString) &&
    absentOr(item.commandHandle, isHandle)
  );
}

function isInformationModelExport(item: Members): boolean {
  const counts = ["nodesFound", "attributesRead", "attributesTotal", "nodeCount", "warningCount", "fileCount"];
  return (
    isOneOf(item.state, informationModelExportStates) &&
    counts.every((count) => absentOr(item[count], isHandle)) &&
    absentOr(item.status, isUnsigned32) &&
    ["statusCodeName", "message", "directory"].every((text) => absentOr(item[text], isString)) &&
    absentOr(item.files, (files) => isStringArray(files, 1000)) &&
    absentOr(item.warnings, (warnings) => isStringArray(warnings, 200))
  );
}

/** The display form of a NodeId: "ns=0;" before an i, s, g or b identifier is left out. */
function normalizedNodeIdText(text: string): string {
  return /^ns=0;[isgb]=/.test(text) ? text.slice(5) : text;
}

function normalizedConnectionInfo(item: Members): Members {
  const session = item.session as Members;
  const rewrittenSession = copyNumberTexts(session, {
    ...session,
    sessionId: normalizedNodeIdText(session.sessionId as string),
    authenticationToken: normalizedNodeIdText(session.authenticationToken as string),
  });
  return copyNumberTexts(item, { ...item, session: rewrittenSession });
}

/**
 * Checks one notification; returns it as it is delivered (connection information with its
 * session NodeIds in display form, every other type unchanged).
 */
export function checkNotification(notification: unknown): BridgeNotification {
  // The simulation state is checked before the common rule so that its own text names it.
  if (isRecord(notification) && notification.type === "simulationState" && !isSimulationState(notification)) {
    fail("The native bridge returned an invalid simulation server state");
  }
  if (!isRecord(notification) || !isOneOf(notification.type, notificationTypes)) {
    fail("The native bridge returned an invalid notification");
  }
  const item = notification;
  switch (item.type as NotificationType) {
    case "log":
      if (!["timestamp", "level", "category", "message"].every((member) => isString(item[member]))) {
        fail("The native bridge returned an invalid log notification");
      }
      break;
    case "dataChange":
      if (!isHandle(item.monitoredItem)) fail("The native bridge returned an invalid DataChange notification");
      break;
    case "event":
      if (!isEvent(item)) fail("The native bridge returned an invalid Event notification");
      break;
    case "clientState":
      if (!isClientState(item)) fail("The native bridge returned an invalid client state");
      break;
    case "resourceLost":
      if (!isHandle(item.resource) || !isUnsigned32(item.status)) {
        fail("The native bridge returned an invalid resource notification");
      }
      break;
    case "mcpState":
      if (!isMcpState(item)) fail("The native bridge returned an invalid MCP state");
      break;
    case "mcpAccess":
      if (!isAccessEntry(item)) fail("The native bridge returned invalid MCP access data");
      break;
    case "mcpHistory":
      if (!Array.isArray(item.entries) || item.entries.length > 1000 || !item.entries.every(isAccessEntry)) {
        fail("The native bridge returned invalid MCP history");
      }
      break;
    case "informationModelExport":
      if (!isInformationModelExport(item)) fail("The native bridge returned an invalid information model export");
      break;
    case "connectionProfiles":
      if (item.schemaVersion !== 1 || !isString(item.lastSelectedProfileId) || !Array.isArray(item.profiles)) {
        fail("The native bridge returned invalid connection profiles");
      }
      break;
    case "connectionInfo": {
      if (!isRecord(item.secureChannel) || !isRecord(item.session)) {
        fail("The native bridge returned invalid connection information");
      }
      if (!isString(item.session.sessionId) || !isString(item.session.authenticationToken)) {
        fail("The native bridge returned invalid session NodeIds");
      }
      return normalizedConnectionInfo(item) as unknown as ConnectionInfoNotification;
    }
    default:
      break;
  }
  return item as unknown as BridgeNotification;
}

/** Checks a whole batch; one failing notification fails it. Returns the batch to deliver. */
// In place: the value keeps the digits recorded for its numbers, which a copy would not.
function movePreviewIntoValue(item: { preview?: unknown; value?: unknown }): void {
  const { preview, value } = item;
  delete item.preview;
  if (typeof value === "object" && value !== null && !Array.isArray(value)) (value as Record<string, unknown>).preview = preview;
}

// The batch checked last, when it held data changes and nothing else: nearly every message
// while items are monitored, hundreds of items each. One batch, the one being delivered, so
// that nothing of the batches before it is kept.
let lastDataChangeBatch: readonly unknown[] | undefined;

/**
 * Whether the batch checked last, which the client is delivering, holds data changes alone, so
 * that a listener for anything else can pass it by without walking its items. False for any
 * other batch, which such a listener then walks as it would anyway.
 */
export function holdsDataChangesOnly(batch: readonly BridgeNotification[]): boolean {
  return batch === lastDataChangeBatch;
}

/**
 * The checked batch: the same array while every item passes as it is, a copy once an item is
 * replaced by its checked form, so the caller's array never changes. A data change, by far the
 * most frequent item (hundreds per message), is checked first and with the fewest steps.
 */
export function checkNotificationBatch(batch: unknown): BridgeNotification[] {
  if (!Array.isArray(batch)) fail("The native bridge returned an invalid notification batch");
  const items = batch as unknown[];
  let checked = items;
  let others = false;
  for (let index = 0; index < items.length; index += 1) {
    const item = items[index] as { type?: unknown; monitoredItem?: unknown } | null;
    if (typeof item === "object" && item !== null && item.type === "dataChange" && !Array.isArray(item)) {
      if (!isHandle(item.monitoredItem)) fail("The native bridge returned an invalid DataChange notification");
      if ((item as { preview?: unknown }).preview !== undefined) movePreviewIntoValue(item as { preview?: unknown; value?: unknown });
      continue;
    }
    others = true;
    const replaced = checkNotification(item);
    if (replaced === item) continue;
    if (checked === items) checked = items.slice();
    checked[index] = replaced;
  }
  lastDataChangeBatch = others ? undefined : checked;
  return checked as BridgeNotification[];
}

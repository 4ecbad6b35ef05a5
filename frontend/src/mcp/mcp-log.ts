// The MCP log: the host's access records as log rows. Records arrive one by one and again in
// history messages, out of order when two tool calls finish together; ids make both harmless.
import { holdsDataChangesOnly, type BridgeNotification, type McpAccessEntry } from "../bridge/messages";
import { clampMaximumLogRows, delimitedRows, initialMaximumLogRows } from "../log";
import { formatStatusCodeNumber } from "../shared/status-code";

export interface McpLogRow {
  id: number;
  timestamp: string;
  category: string;
  level: "info" | "warning" | "error";
  message: string;
  nodeId: string;
  durationMs: number;
}

export interface McpLogState {
  rows: readonly McpLogRow[];
  maximumRows: number;
  highestId: number;
  clearedUpTo: number;
}

export const initialMcpLogState: McpLogState = {
  rows: [],
  maximumRows: initialMaximumLogRows,
  highestId: 0,
  clearedUpTo: 0,
};

// What one message from the host brings the log: its records and histories in order, and the
// counters of its last state.
export interface McpLogInput {
  entries: McpAccessEntry[];
  counts?: { requests: number; failures: number };
}

// The host sends each main-loop turn's records and the state that counts them as one message;
// undefined for a message with nothing for the log.
export function mcpLogInput(batch: readonly BridgeNotification[]): McpLogInput | undefined {
  if (holdsDataChangesOnly(batch)) return undefined;
  const entries: McpAccessEntry[] = [];
  let counts: McpLogInput["counts"];
  let found = false;
  for (const notification of batch) {
    if (notification.type === "mcpAccess") entries.push(notification);
    else if (notification.type === "mcpHistory") entries.push(...notification.entries);
    else if (notification.type === "mcpState") counts = { requests: notification.requests, failures: notification.failures };
    else continue;
    found = true;
  }
  return found ? { entries, counts } : undefined;
}

export function resultText(entry: Pick<McpAccessEntry, "outcome" | "statusCode">): string {
  if (entry.outcome === "ok") return "OK";
  if (entry.outcome === "denied") return "Denied";
  return entry.statusCode === 0 ? "Error" : formatStatusCodeNumber(entry.statusCode);
}

export function rowOf(entry: McpAccessEntry): McpLogRow {
  return {
    id: entry.id,
    timestamp: entry.timestamp,
    category: entry.tool,
    level: entry.outcome === "denied" ? "warning" : entry.outcome === "error" ? "error" : "info",
    message: resultText(entry),
    nodeId: entry.nodeId,
    durationMs: entry.durationMs,
  };
}

export function mergeAccessEntries(state: McpLogState, entries: readonly McpAccessEntry[]): McpLogState {
  const appended = appendInOrder(state, entries);
  if (appended) return appended;
  let highestId = state.highestId;
  const shown = new Set(state.rows.map((row) => row.id));
  const added: McpLogRow[] = [];
  for (const entry of entries) {
    if (entry.id > highestId) highestId = entry.id;
    if (entry.id <= state.clearedUpTo || shown.has(entry.id)) continue;
    shown.add(entry.id);
    added.push(rowOf(entry));
  }
  if (added.length === 0) return highestId === state.highestId ? state : { ...state, highestId };
  const rows = [...state.rows, ...added].sort((a, b) => a.id - b.id);
  return { ...state, highestId, rows: newest(rows, state.maximumRows) };
}

// Records of a live run come in rising order, each above every row shown: they go after the
// rows as they are, without indexing and sorting the whole log for every update. Undefined when
// the entries are not such a run (a history, records out of order, repeats).
function appendInOrder(state: McpLogState, entries: readonly McpAccessEntry[]): McpLogState | undefined {
  const last = state.rows.length > 0 ? state.rows[state.rows.length - 1].id : 0;
  let previous = Math.max(last, state.clearedUpTo);
  for (const entry of entries) {
    if (entry.id <= previous) return undefined;
    previous = entry.id;
  }
  if (entries.length === 0) return state;
  const keep = Math.max(0, state.rows.length + entries.length - state.maximumRows);
  const rows = state.rows.slice(Math.min(keep, state.rows.length));
  for (const entry of entries.slice(Math.max(0, keep - state.rows.length))) rows.push(rowOf(entry));
  return { ...state, highestId: Math.max(state.highestId, previous), rows };
}

function newest(rows: readonly McpLogRow[], maximumRows: number): readonly McpLogRow[] {
  return rows.length > maximumRows ? rows.slice(rows.length - maximumRows) : rows;
}

// A history message sent after the clearing repeats the cleared records; the mark keeps them out.
export function clearMcpLog(state: McpLogState): McpLogState {
  return { ...state, rows: [], clearedUpTo: state.highestId };
}

// A new run numbers its records from 1 again.
export function resetMcpLog(state: McpLogState): McpLogState {
  return { ...state, rows: [], highestId: 0, clearedUpTo: 0 };
}

export function withMaximumRows(state: McpLogState, requested: number): McpLogState {
  const maximumRows = clampMaximumLogRows(requested);
  return { ...state, maximumRows, rows: newest(state.rows, maximumRows) };
}

export const mcpLogTextHeader = ["Timestamp", "Tool", "Node", "Duration", "Result"] as const;

export function durationText(durationMs: number): string {
  return `${durationMs} ms`;
}

export function formatMcpLogRows(rows: readonly McpLogRow[], delimiter: string): string {
  return delimitedRows(
    mcpLogTextHeader,
    rows.map((row) => [row.timestamp, row.category, row.nodeId, durationText(row.durationMs), row.message]),
    delimiter,
  );
}

/** The record's UTC time as the local time of day; the text as received when it is no time. */
export function localTimeOfDay(timestamp: string): string {
  const time = new Date(timestamp);
  if (Number.isNaN(time.getTime())) return timestamp;
  const two = (value: number) => String(value).padStart(2, "0");
  return `${two(time.getHours())}:${two(time.getMinutes())}:${two(time.getSeconds())}`;
}

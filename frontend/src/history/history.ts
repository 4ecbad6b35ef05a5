// Raw history read page by page: the request a page needs, what its answer means, and the state
// of the pages loaded so far. No React here.
import type { BridgeOperation, OperationResult } from "../bridge/messages";
import { scrollbarAllowance } from "../shared/components/kit-model";
import { formatStatusCodeNumber, statusSeverity } from "../shared/status-code";

export const historyTimeoutMilliseconds = 30000;
export const maximumValuesLimit = 10000;
export const defaultMaximumValues = 1000;
const hourMilliseconds = 3600000;

export const timestampChoices: readonly { value: number; label: string }[] = [
  { value: 2, label: "Both" },
  { value: 0, label: "Source" },
  { value: 1, label: "Server" },
  { value: 3, label: "Neither" },
];

export const selectVariableText = "Select a Variable to read historical data.";
export const moreAvailableText = "More values are available.";
export const nothingLoadedText = "No historical values loaded.";
export const invalidIntervalMessage = "Enter a valid start and end time.";

export interface HistorySettings {
  readonly start: string;
  readonly end: string;
  readonly maxValues: number;
  readonly timestampsToReturn: number;
  readonly returnBounds: boolean;
  readonly indexRange: string;
}

/** A local time as a datetime-local input holds it: YYYY-MM-DDTHH:MM:SS. */
export function localDateTimeText(milliseconds: number): string {
  const local = new Date(milliseconds - new Date(milliseconds).getTimezoneOffset() * 60000);
  return local.toISOString().slice(0, 19);
}

/** The last hour up to the moment the pane opened. */
export function initialHistorySettings(now: number): HistorySettings {
  return {
    start: localDateTimeText(now - hourMilliseconds),
    end: localDateTimeText(now),
    maxValues: defaultMaximumValues,
    timestampsToReturn: 2,
    returnBounds: false,
    indexRange: "",
  };
}

/** A datetime-local text read back as local time, sent as UTC with milliseconds. */
export function utcText(localText: string): string {
  const time = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2}(\.\d+)?)?$/.test(localText) ? new Date(localText).getTime() : Number.NaN;
  if (!Number.isFinite(time)) throw new Error(invalidIntervalMessage);
  return new Date(time).toISOString();
}

export function clampMaxValues(value: number): number {
  const whole = Math.trunc(value);
  if (!Number.isFinite(whole) || whole < 1) return 1;
  return Math.min(maximumValuesLimit, whole);
}

export function historyRequest(
  nodeId: string,
  settings: HistorySettings,
  continuationPoint?: string,
  release = false,
): BridgeOperation {
  const request: BridgeOperation = {
    operation: "HistoryReadRaw",
    nodeId,
    startTime: utcText(settings.start),
    endTime: utcText(settings.end),
    maxValues: clampMaxValues(settings.maxValues),
    returnBounds: settings.returnBounds,
    timestampsToReturn: settings.timestampsToReturn,
    indexRange: settings.indexRange,
  };
  if (continuationPoint !== undefined) request.continuationPoint = continuationPoint;
  if (release) request.releaseContinuationPoint = true;
  return request;
}

export interface HistoryPage {
  readonly values: readonly unknown[];
  readonly truncated: boolean;
  readonly continuationPoint?: string;
}

/**
 * The page of an answer; throws "Historical read failed: <status>" otherwise. A Good answer
 * without values (the server's GoodNoData) is an empty page, not a failure.
 */
export function historyPage(answer: OperationResult | undefined): HistoryPage {
  const status = answer?.serviceResult ?? 0x80010000;
  if (!answer || statusSeverity(status) !== "Good" || answer.result === undefined) {
    throw new Error("Historical read failed: " + formatStatusCodeNumber(answer ? status : 0x80010000));
  }
  const result = typeof answer.result === "object" && answer.result !== null ? (answer.result as Record<string, unknown>) : {};
  const point = result.continuationPoint;
  return {
    values: Array.isArray(result.values) ? result.values : [],
    truncated: result.truncated === true,
    continuationPoint: typeof point === "string" && point !== "" ? point : undefined,
  };
}

/**
 * How a page was cut, or undefined for a whole page. The native side keeps at most the asked
 * number of values and 8 MiB of JSON per page and marks such a page truncated. A truncated page
 * without a continuation point lost values nothing can fetch; one with a continuation point but
 * fewer values than asked was cut at the size bound, and its point resumes after the cut values.
 * (A server that answers more values than asked and also a point cannot be told apart from a
 * full page here.)
 */
export interface PageCut {
  readonly kept: number;
  readonly resumable: boolean;
}

export function pageCut(page: HistoryPage, maxValues: number): PageCut | undefined {
  if (!page.truncated) return undefined;
  if (page.continuationPoint === undefined) return { kept: page.values.length, resumable: false };
  if (page.values.length < clampMaxValues(maxValues)) return { kept: page.values.length, resumable: true };
  return undefined;
}

export function cutText(cut: PageCut): string {
  const kept = cut.kept.toLocaleString();
  return cut.resumable
    ? `A page was cut after ${kept} values because it exceeded the size of one page: values between it and the next page are missing, and Load more continues after them. Read a narrower interval or fewer values per page to get them all.`
    : `A page was cut after ${kept} values: the rest of this interval was not loaded, and Load more cannot reach it. Read a narrower interval or fewer values per page to get the rest.`;
}

// ---- Paging state -----------------------------------------------------------------------------

export interface HistoryState {
  readonly values: readonly unknown[];
  readonly continuationPoint?: string;
  readonly error: string;
  /** The latest cut among the loaded pages: the list is not the whole history. */
  readonly cut?: PageCut;
}

export const emptyHistory: HistoryState = Object.freeze({ values: Object.freeze([]) as readonly unknown[], error: "" });

/** A first page replaces the list; a further page (Load more) is appended to it. */
export function withPage(state: HistoryState, page: HistoryPage, maxValues: number, append: boolean): HistoryState {
  const cut = pageCut(page, maxValues) ?? (append ? state.cut : undefined);
  const next: HistoryState = {
    values: append ? [...state.values, ...page.values] : page.values,
    error: "",
    ...(page.continuationPoint !== undefined ? { continuationPoint: page.continuationPoint } : {}),
  };
  return cut ? { ...next, cut } : next;
}

export const keptAfterFailureText = "The values loaded before it are kept.";

/**
 * A failed read clears the table; its point was released or is no longer valid. A failed Load
 * more (the server gone in the middle of a long read) keeps the pages already loaded, which
 * may have taken minutes to read, and only its point is dropped.
 */
export function withFailure(message: string, loaded?: HistoryState): HistoryState {
  if (!loaded || loaded.values.length === 0) return { ...emptyHistory, error: message };
  const kept: HistoryState = { values: loaded.values, error: `${message}. ${keptAfterFailureText}` };
  return loaded.cut ? { ...kept, cut: loaded.cut } : kept;
}

export const pointLostText =
  "The connection was lost before the rest of this interval was read: the values shown are not all of it. Read history again for the whole interval.";

/**
 * The connection went while more values were available: the point that led to them is gone
 * with its session, and the pages shown are said to be only a part, not left to read as whole.
 */
export function withPointLost(state: HistoryState): HistoryState {
  if (state.continuationPoint === undefined) return state;
  const { continuationPoint: _dropped, ...rest } = state;
  return { ...rest, error: state.error || pointLostText };
}

export function feedbackText(state: HistoryState, isVariable: boolean, busy: boolean): string {
  if (!isVariable) return selectVariableText;
  if (state.error) return state.error;
  if (state.continuationPoint !== undefined) return moreAvailableText;
  if (state.values.length === 0 && !busy) return nothingLoadedText;
  return "";
}

export interface HistoryColumnWidths {
  readonly source: number;
  readonly server: number;
  readonly status: number;
  /** The least the Value column takes; it fills the room the others leave. */
  readonly valueMinimum: number;
}

const preferredWidths = { source: 210, server: 210, status: 190 } as const;
// Narrower than these the headers ("Source Timestamp" with its sort arrow) are cut.
const leastWidths = { source: 162, server: 162, status: 110 } as const;
const valuePreferredMinimum = 300;
const valueLeastWidth = 100;

/**
 * The widths of the table's columns in a table `available` pixels wide (0: not laid out yet).
 * With room, the timestamps and status keep their widths and Value takes the rest; with less,
 * Value gives up its share first, then the others shrink alike to the least that keeps their
 * headers readable, so that Value stays on screen.
 */
export function historyColumnWidths(available: number): HistoryColumnWidths {
  const fixed = preferredWidths.source + preferredWidths.server + preferredWidths.status;
  const room = available - scrollbarAllowance;
  if (available <= 0 || room >= fixed + valuePreferredMinimum) {
    return { ...preferredWidths, valueMinimum: valuePreferredMinimum };
  }
  const fixedRoom = room - valueLeastWidth;
  if (fixedRoom >= fixed) return { ...preferredWidths, valueMinimum: room - fixed };
  const least = leastWidths.source + leastWidths.server + leastWidths.status;
  const share = Math.min(1, (fixed - fixedRoom) / (fixed - least));
  const shrunk = (key: keyof typeof preferredWidths) =>
    Math.floor(preferredWidths[key] - share * (preferredWidths[key] - leastWidths[key]));
  const widths = { source: shrunk("source"), server: shrunk("server"), status: shrunk("status") };
  return { ...widths, valueMinimum: Math.max(valueLeastWidth, room - widths.source - widths.server - widths.status) };
}

// ---- The table's rows ----------------------------------------------------------------------------

/**
 * One loaded value in the table. Only the timestamps, which the table sorts by, are written
 * when the page arrives; the status and value texts are written for the rows shown (see
 * `HistoryCells`).
 */
export interface HistoryRow {
  readonly id: number;
  readonly data: unknown;
  readonly source: string;
  readonly server: string;
}

export const noTimestampText = "—";

function timestampText(dataValue: Record<string, unknown>, member: string, picoseconds: string): string {
  const text = dataValue[member];
  if (typeof text !== "string" || text === "") return noTimestampText;
  const pico = dataValue[picoseconds];
  return typeof pico === "number" && pico > 0 ? `${text} + ${pico} ps` : text;
}

export function historyRow(data: unknown, id: number): HistoryRow {
  const record = typeof data === "object" && data !== null ? (data as Record<string, unknown>) : {};
  return {
    id,
    data,
    source: "SourceTimestamp" in record ? timestampText(record, "SourceTimestamp", "SourcePicoseconds") : noTimestampText,
    server: "ServerTimestamp" in record ? timestampText(record, "ServerTimestamp", "ServerPicoseconds") : noTimestampText,
  };
}

/**
 * The rows of `values`, reusing those of `previous` when `values` continues it (Load more):
 * a page appended to 140,000 values makes only its own rows.
 */
export function historyRows(
  previous: { values: readonly unknown[]; rows: readonly HistoryRow[] } | undefined,
  values: readonly unknown[],
): HistoryRow[] {
  const kept = previous && continues(previous.values, values) ? previous.rows : [];
  const rows = kept.slice();
  for (let index = kept.length; index < values.length; index += 1) rows.push(historyRow(values[index], index));
  return rows;
}

function continues(before: readonly unknown[], after: readonly unknown[]): boolean {
  if (before.length === 0 || before.length > after.length) return false;
  return before[0] === after[0] && before[before.length - 1] === after[before.length - 1];
}

/**
 * How the table compares two cell texts: a missing timestamp first, then by UTF-16 code
 * units, which orders the ISO timestamps by time, as the texts are shown.
 */
export function compareCellTexts(a: string, b: string): number {
  if (a === b) return 0;
  if (a === noTimestampText) return -1;
  if (b === noTimestampText) return 1;
  return a < b ? -1 : 1;
}

export interface HistoryOrder {
  readonly rows: readonly HistoryRow[];
  readonly field: string;
  readonly descending: boolean;
  /** Indexes into `rows` in the table's order; equal texts keep the order they came in. */
  readonly order: readonly number[];
}

/**
 * The rows' order by the text `key` gives for `field`. With `previous` of the same field and
 * direction, over rows that `rows` continues, only the appended rows are sorted and merged in.
 */
export function historyOrder(
  previous: HistoryOrder | undefined,
  rows: readonly HistoryRow[],
  field: string,
  descending: boolean,
  key: (row: HistoryRow) => string,
): HistoryOrder {
  const direction = descending ? -1 : 1;
  const compare = (a: number, b: number) => direction * compareCellTexts(key(rows[a]), key(rows[b])) || a - b;
  const reusable =
    previous !== undefined &&
    previous.field === field &&
    previous.descending === descending &&
    previous.rows.length <= rows.length &&
    (previous.rows.length === 0 || (previous.rows[0] === rows[0] && previous.rows[previous.rows.length - 1] === rows[previous.rows.length - 1]));
  if (!reusable) {
    const order = Array.from(rows, (_, index) => index).sort(compare);
    return { rows, field, descending, order };
  }
  if (previous.rows.length === rows.length) return { ...previous, rows };
  const added: number[] = [];
  for (let index = previous.rows.length; index < rows.length; index += 1) added.push(index);
  added.sort(compare);
  const order: number[] = new Array(previous.order.length + added.length);
  let left = 0;
  let right = 0;
  for (let at = 0; at < order.length; at += 1) {
    if (right >= added.length || (left < previous.order.length && compare(previous.order[left], added[right]) <= 0)) {
      order[at] = previous.order[left++];
    } else {
      order[at] = added[right++];
    }
  }
  return { rows, field, descending, order };
}

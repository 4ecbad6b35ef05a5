// The event items of one main window and the history of the events they deliver. The
// controller is the one owner of both; panes read its snapshots and call its actions.
import type { BridgeClient } from "../bridge/client";
import { holdsDataChangesOnly, type BridgeNotification, type OperationResult } from "../bridge/messages";
import { normalizeNodeId } from "../shared/node-id";
import { formatStatusCode, lookupStatusCode, statusCodeOf, type StatusCodeValue } from "../shared/status-code";
import {
  buildEventItemRequest,
  leadingElementCount,
  maximumEventFields,
  selectedFieldTexts,
  whereModeOf,
  type EventItemSettings,
  type WhereBlock,
} from "./event-model";

export * from "./event-model";

export type EventBridge = Pick<BridgeClient, "sendOperations" | "allocateResourceHandle">;

export const normalizeTimeoutMilliseconds = 10000;

/** An error that names the visual block to mark. */
export class EventFilterBlockError extends Error {
  constructor(
    message: string,
    readonly blockId: string,
  ) {
    super(message);
    this.name = "EventFilterBlockError";
  }
}

export interface EventCondition {
  filterJson: string;
  query: string;
  model: WhereBlock | null;
  elementIds: string[];
  visualError: string;
  queryError: string;
}

export const emptyCondition = (): EventCondition => ({
  filterJson: '{"Elements":[]}',
  query: "",
  model: null,
  elementIds: [],
  visualError: "",
  queryError: "",
});

function statusText(code: number | undefined): string {
  return formatStatusCode(code === undefined ? 0x80010000 : code);
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

/** Sends one NormalizeEventWhere request for a condition in either form. */
export async function normalizeWhere(
  bridge: Pick<BridgeClient, "sendOperations">,
  request: { query: string } | { model: WhereBlock | null },
): Promise<EventCondition> {
  const [answer] = await bridge.sendOperations([{ operation: "NormalizeEventWhere", ...request }], normalizeTimeoutMilliseconds);
  const result = answer?.result;
  if (!answer || answer.serviceResult !== 0 || !isRecord(result)) {
    const message =
      isRecord(result) && typeof result.message === "string" && result.message !== ""
        ? result.message
        : statusText(answer && answer.serviceResult !== 0 ? answer.serviceResult : undefined);
    const blockId = isRecord(result) && typeof result.blockId === "string" ? result.blockId : "";
    throw blockId !== "" ? new EventFilterBlockError(message, blockId) : new Error(message);
  }
  return {
    filterJson: typeof result.filterJson === "string" ? result.filterJson : '{"Elements":[]}',
    query: typeof result.query === "string" ? result.query : "",
    model: isRecord(result.model) ? (result.model as unknown as WhereBlock) : null,
    elementIds: Array.isArray(result.elementIds) ? result.elementIds.map(String) : [],
    visualError: typeof result.visualError === "string" ? result.visualError : "",
    queryError: typeof result.queryError === "string" ? result.queryError : "",
  };
}

/** The local empty result, or the native normalisation of the settings' condition. */
export function normalizeEventCondition(
  bridge: Pick<BridgeClient, "sendOperations"> | null | undefined,
  settings: Pick<EventItemSettings, "whereMode" | "whereClause" | "whereModel">,
): Promise<EventCondition> {
  const mode = whereModeOf(settings);
  const query = settings.whereClause.trim();
  if (mode === "query" ? query === "" : !settings.whereModel) return Promise.resolve(emptyCondition());
  if (!bridge) return Promise.reject(new Error("Native filter validation is unavailable"));
  return normalizeWhere(bridge, mode === "query" ? { query } : { model: settings.whereModel ?? null });
}

export const elementLimitMessage = "At most 64 filter elements are allowed, including EventType and Minimum severity";

/** Refuses a condition that does not fit beside the EventType and severity elements. */
export function checkElementLimit(condition: EventCondition, minimumSeverity: number): void {
  if (condition.elementIds.length + leadingElementCount(minimumSeverity) > maximumEventFields) {
    throw new EventFilterBlockError(elementLimitMessage, condition.elementIds[0] ?? "");
  }
}

// ---- Filter results ---------------------------------------------------------------------

// Good arrives as {} and anything else as {"Code":n,"Symbol":s}: an element is bad when its
// code is non-zero, whatever the object looks like.
const isBad = (status: unknown): boolean => statusCodeOf(status as StatusCodeValue) !== 0;

// "<what>: BadX (0x........). <the code's meaning>": the server's answer as it is, read as a
// sentence.
function refusal(what: string, status: unknown): string {
  const description = lookupStatusCode(statusCodeOf(status as StatusCodeValue))?.description;
  return `${what}: ${formatStatusCode(status as StatusCodeValue)}.${description ? ` ${description}` : ""}`;
}

/**
 * The first element the server refused in a filter result, as the error to show: a select
 * clause (named by `fields`, the selected field texts in request order), the EventType and
 * Minimum severity elements, or an element of the user's condition (marking its block).
 * Undefined when every element is good.
 */
export function badFilterElement(
  result: unknown,
  condition: EventCondition,
  minimumSeverity: number,
  fields: readonly string[] = [],
): Error | undefined {
  const filterResult = isRecord(result) ? result.filterResult : undefined;
  const where = isRecord(filterResult) ? filterResult.WhereClauseResult : undefined;
  const elements = isRecord(where) && Array.isArray(where.ElementResults) ? where.ElementResults : [];
  const leading = leadingElementCount(minimumSeverity);
  for (let index = 0; index < elements.length; index += 1) {
    const element = isRecord(elements[index]) ? (elements[index] as Record<string, unknown>) : {};
    const operands = Array.isArray(element.OperandStatusCodes) ? element.OperandStatusCodes : [];
    const badOperand = operands.find(isBad);
    if (!isBad(element.StatusCode) && badOperand === undefined) continue;
    const status = isBad(element.StatusCode) ? element.StatusCode : badOperand;
    if (index < leading) return new Error(refusal("The server refused the EventType or Minimum severity condition", status));
    return new EventFilterBlockError(
      refusal("The server refused this part of the condition", status),
      condition.elementIds[index - leading] ?? "",
    );
  }
  const selects = isRecord(filterResult) && Array.isArray(filterResult.SelectClauseResults) ? filterResult.SelectClauseResults : [];
  const field = selects.findIndex(isBad);
  if (field >= 0) return new Error(refusal(`The server cannot return the event field ${fields[field] ?? `#${field + 1}`}`, selects[field]));
  return undefined;
}

/** The error a rejected filter names: its first bad element, else the status and the answer. */
export function filterResultError(
  serviceResult: number,
  result: unknown,
  condition: EventCondition,
  minimumSeverity: number,
  fields: readonly string[] = [],
): Error {
  return (
    badFilterElement(result, condition, minimumSeverity, fields) ??
    new Error(statusText(serviceResult === 0 ? undefined : serviceResult) + "\n" + JSON.stringify(result ?? null, null, 2))
  );
}

// ---- The controller ---------------------------------------------------------------------

export interface EventItem {
  resource: number;
  subscription: number;
  monitoredItemId: number;
  settings: EventItemSettings;
}

export interface EventRecord {
  id: number;
  item: number;
  label: string;
  received: string;
  names: string[];
  fields: unknown[];
  bytes: number;
}

export interface EventItemsSnapshot {
  items: readonly EventItem[];
  records: readonly EventRecord[];
  busy: boolean;
  limit: number;
  dropped: number;
}

export const maximumHistoryLimit = 10000;
export const maximumEventBytes = 524288;
export const maximumHistoryBytes = 8388608;

export const subscriptionUnavailableMessage = "The subscription is no longer available";

export class EventItemsController {
  private snapshot: EventItemsSnapshot = { items: [], records: [], busy: false, limit: 1000, dropped: 0 };
  private readonly listeners = new Set<() => void>();
  private connected = false;
  private generation = 0;
  private subscriptions = new Set<number>();
  private readonly pending = new Map<number, EventItemSettings>();
  private nextRecordId = 1;
  private historyBytes = 0;

  constructor(
    readonly bridge: EventBridge,
    private readonly now: () => Date = () => new Date(),
  ) {}

  getSnapshot = (): EventItemsSnapshot => this.snapshot;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  /** `subscriptions` are handles or the workbench's subscription records. */
  connection(connected: boolean, subscriptions: readonly (number | { resource: number })[]): void {
    this.subscriptions = new Set(subscriptions.map((entry) => (typeof entry === "number" ? entry : entry.resource)));
    if (connected !== this.connected) {
      // The items end with the connection; the history stays, so that the events that came
      // before a server was lost can still be read (Clear empties it).
      this.connected = connected;
      this.generation += 1;
      this.pending.clear();
      this.publish({ items: [], busy: false });
      return;
    }
    const items = this.snapshot.items.filter((item) => this.subscriptions.has(item.subscription));
    if (items.length !== this.snapshot.items.length) this.publish({ items });
  }

  notifications(batch: readonly BridgeNotification[]): void {
    if (!this.connected || holdsDataChangesOnly(batch)) return;
    let items = this.snapshot.items;
    for (const entry of batch) {
      if (entry.type !== "resourceLost") continue;
      this.pending.delete(entry.resource);
      items = items.filter((item) => item.resource !== entry.resource && item.subscription !== entry.resource);
    }
    let dropped = this.snapshot.dropped;
    const appended: EventRecord[] = [];
    for (const entry of batch) {
      if (entry.type !== "event") continue;
      dropped += typeof entry.dropped === "number" ? entry.dropped : 0;
      const settings = items.find((item) => item.resource === entry.monitoredItem)?.settings ?? this.pending.get(entry.monitoredItem);
      if (!settings || entry.fields.length === 0) continue;
      const bytes = 2 * JSON.stringify(entry).length + 256;
      if (bytes > maximumEventBytes) {
        dropped += 1;
        continue;
      }
      appended.push({
        id: this.nextRecordId++,
        item: entry.monitoredItem,
        label: settings.label,
        received: this.now().toISOString(),
        names: entry.fieldNames ?? [...settings.fields],
        fields: entry.fields,
        bytes,
      });
    }
    if (appended.length === 0 && dropped === this.snapshot.dropped) {
      if (items !== this.snapshot.items) this.publish({ items });
      return;
    }
    const records = [...this.snapshot.records, ...appended];
    this.historyBytes += appended.reduce((sum, record) => sum + record.bytes, 0);
    let start = 0;
    while (records.length - start > this.snapshot.limit || this.historyBytes > maximumHistoryBytes) {
      this.historyBytes -= records[start].bytes;
      start += 1;
      dropped += 1;
    }
    this.publish({ items, records: start > 0 ? records.slice(start) : records, dropped });
  }

  clear(): void {
    this.historyBytes = 0;
    this.publish({ records: [], dropped: 0 });
  }

  setLimit(limit: number): void {
    if (!Number.isInteger(limit) || limit < 1 || limit > maximumHistoryLimit) return;
    const records = this.snapshot.records;
    const removed = Math.max(0, records.length - limit);
    const kept = records.slice(removed);
    this.historyBytes = kept.reduce((sum, record) => sum + record.bytes, 0);
    this.publish({ limit, records: kept, dropped: this.snapshot.dropped + removed });
  }

  async save(settings: EventItemSettings, subscription: number, resource?: number): Promise<EventItem | undefined> {
    if (!this.connected || this.snapshot.busy || !this.subscriptions.has(subscription)) {
      throw new Error(subscriptionUnavailableMessage);
    }
    const request = buildEventItemRequest(settings);
    const modify = resource !== undefined;
    if (modify) {
      const existing = this.snapshot.items.find((item) => item.resource === resource);
      if (!existing) throw new Error("The event monitored item is no longer available");
      if (normalizeNodeId(existing.settings.nodeId) !== normalizeNodeId(settings.nodeId) || existing.subscription !== subscription) {
        throw new Error("The event target cannot change during modify");
      }
    }
    const handle = resource ?? this.bridge.allocateResourceHandle();
    const generation = this.generation;
    const stale = () => generation !== this.generation || !this.subscriptions.has(subscription);
    this.pending.set(handle, { ...settings, subscription });
    this.publish({ busy: true });
    try {
      const condition = await normalizeEventCondition(this.bridge, settings);
      if (stale()) return undefined;
      checkElementLimit(condition, settings.minimumSeverity);
      const compiled = condition.elementIds.length > 0;
      const [answer] = await this.bridge.sendOperations([
        {
          operation: modify ? "ModifyEventMonitoredItem" : "CreateEventMonitoredItem",
          subscription,
          monitoredItem: handle,
          nodeId: normalizeNodeId(settings.nodeId.trim()),
          ...request,
          ...(compiled ? { whereClause: "", whereFilterJson: condition.filterJson } : {}),
          queueSize: settings.queueSize,
          discardOldest: settings.discardOldest,
        },
      ]);
      if (stale()) return undefined;
      const item = this.accept(answer, condition, settings, subscription, handle);
      // A server may create or modify the item while refusing some of its filter: that is a
      // failure. A new item is taken away again so that no half-working item stays behind; a
      // modified one keeps what the server now holds and the dialog shows what to correct.
      const refused = badFilterElement(answer?.result, condition, settings.minimumSeverity, selectedFieldTexts(settings));
      if (refused) {
        if (!modify) await this.discard(item);
        throw refused;
      }
      return item;
    } finally {
      this.pending.delete(handle);
      if (generation === this.generation) this.publish({ busy: false });
    }
  }

  private accept(
    answer: OperationResult | undefined,
    condition: EventCondition,
    settings: EventItemSettings,
    subscription: number,
    handle: number,
  ): EventItem {
    const status = answer?.serviceResult ?? 0x80010000;
    if (status !== 0) {
      throw filterResultError(status, answer?.result, condition, settings.minimumSeverity, selectedFieldTexts(settings));
    }
    const result = answer?.result;
    if (!isRecord(result) || !Number.isInteger(result.monitoredItemId) || !Number.isInteger(result.queueSize)) {
      throw new Error("Invalid event monitored-item result");
    }
    const item: EventItem = {
      resource: handle,
      subscription,
      monitoredItemId: result.monitoredItemId as number,
      settings: { ...settings, subscription, queueSize: result.queueSize as number },
    };
    const items = this.snapshot.items;
    const position = items.findIndex((entry) => entry.resource === handle);
    this.publish({ items: position >= 0 ? items.map((entry, index) => (index === position ? item : entry)) : [...items, item] });
    return item;
  }

  async remove(item: Pick<EventItem, "resource" | "subscription">): Promise<void> {
    if (!this.connected || this.snapshot.busy) return;
    const generation = this.generation;
    this.publish({ busy: true });
    try {
      const [answer] = await this.bridge.sendOperations([
        { operation: "DeleteEventMonitoredItem", subscription: item.subscription, monitoredItem: item.resource },
      ]);
      if (generation !== this.generation) return;
      if (!answer || answer.serviceResult !== 0) throw new Error(statusText(answer?.serviceResult));
      this.publish({ items: this.snapshot.items.filter((entry) => entry.resource !== item.resource) });
    } finally {
      if (generation === this.generation) this.publish({ busy: false });
    }
  }

  // Deletes an item the server created with a refused filter. The item leaves the table even
  // when the deletion fails: the refusal is what the user is told, and the server's item goes
  // with its subscription or the connection.
  private async discard(item: EventItem): Promise<void> {
    try {
      await this.bridge.sendOperations([
        { operation: "DeleteEventMonitoredItem", subscription: item.subscription, monitoredItem: item.resource },
      ]);
    } catch {
      // See above.
    }
    this.publish({ items: this.snapshot.items.filter((entry) => entry.resource !== item.resource) });
  }

  private publish(change: Partial<EventItemsSnapshot>): void {
    this.snapshot = { ...this.snapshot, ...change };
    for (const listener of [...this.listeners]) listener();
  }
}

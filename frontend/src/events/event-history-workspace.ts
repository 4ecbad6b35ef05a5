// Hands the event history of the main window to the detached Event History window. The native
// relay keeps nothing and limits message sizes, so the history travels as numbered chunks of
// one revision; the detached window reassembles them and merges them into its copy.
import type { XqWorkspaceBridge } from "../bridge/page-globals";
import { parseValueJson, valueJsonTransport } from "../bridge/value-json-transport";
import { reportOperationError } from "../shared/operation-feedback";
import { maximumHistoryLimit, type EventItemsSnapshot, type EventRecord } from "./events";

export const chunkLength = 32768;
export const maximumChunks = 512;
export const sendDelayMilliseconds = 100;
export const transferLimitMessage = "Event history exceeds the workspace transfer limit";

export interface HistoryMessage {
  reset: boolean;
  firstId: number | null;
  records: EventRecord[];
  limit: number;
  dropped: number;
  appearancePreference: string;
}

export interface HistoryChunk {
  revision: number;
  index: number;
  total: number;
  data: string;
}

const isHighSurrogate = (code: number) => code >= 0xd800 && code <= 0xdbff;
const isLowSurrogate = (code: number) => code >= 0xdc00 && code <= 0xdfff;

/**
 * Splits text into pieces of at most `size` UTF-16 code units without cutting a surrogate
 * pair: a piece that would end between the two halves ends one unit earlier.
 */
export function splitAtCodePoints(text: string, size: number = chunkLength): string[] {
  if (size < 2) throw new RangeError("A chunk must hold at least one surrogate pair");
  const pieces: string[] = [];
  let start = 0;
  while (start < text.length) {
    let end = Math.min(start + size, text.length);
    if (end < text.length && isHighSurrogate(text.charCodeAt(end - 1)) && isLowSurrogate(text.charCodeAt(end))) end -= 1;
    pieces.push(text.slice(start, end));
    start = end;
  }
  return pieces.length > 0 ? pieces : [""];
}

export function encodeHistoryMessage(message: HistoryMessage): string[] {
  const chunks = splitAtCodePoints(valueJsonTransport(message));
  if (chunks.length > maximumChunks) throw new Error(transferLimitMessage);
  return chunks;
}

export interface HistorySource {
  getSnapshot(): EventItemsSnapshot;
  subscribe(listener: () => void): () => void;
  clear(): void;
  setLimit(limit: number): void;
}

export interface HistoryPublisher {
  /** Sends the appearance (and whatever changed) to an open window. */
  refresh(): void;
  dispose(): void;
}

interface Timers {
  setTimeout(run: () => void, delay: number): unknown;
  clearTimeout(timer: unknown): void;
}

const pageTimers: Timers = {
  setTimeout: (run, delay) => window.setTimeout(run, delay),
  clearTimeout: (timer) => window.clearTimeout(timer as number),
};

/** The main window's side: closed until the detached window asks for the history. */
export function attachEventHistoryPublisher(
  bridge: XqWorkspaceBridge,
  source: HistorySource,
  appearance: () => string,
  timers: Timers = pageTimers,
): HistoryPublisher {
  let open = false;
  let reset = true;
  let lastSent = 0;
  let revision = 0;
  let timer: unknown;

  const send = () => {
    const snapshot = source.getSnapshot();
    const records = reset ? [...snapshot.records] : snapshot.records.filter((record) => record.id > lastSent);
    const message: HistoryMessage = {
      reset,
      firstId: snapshot.records.length > 0 ? snapshot.records[0].id : null,
      records,
      limit: snapshot.limit,
      dropped: snapshot.dropped,
      appearancePreference: appearance(),
    };
    let chunks: string[];
    try {
      chunks = encodeHistoryMessage(message);
    } catch (error) {
      reportOperationError("Event history window", error);
      return;
    }
    revision += 1;
    reset = false;
    if (snapshot.records.length > 0) lastSent = Math.max(lastSent, snapshot.records[snapshot.records.length - 1].id);
    chunks.forEach((data, index) => bridge.publishState({ revision, index, total: chunks.length, data }));
  };

  const schedule = () => {
    if (!open || timer !== undefined) return;
    timer = timers.setTimeout(() => {
      timer = undefined;
      if (open) send();
    }, sendDelayMilliseconds);
  };

  const cancel = () => {
    if (timer !== undefined) timers.clearTimeout(timer);
    timer = undefined;
  };

  const stopListening = source.subscribe(schedule);
  const stopActions = bridge.onAction((raw) => {
    const action = typeof raw === "object" && raw !== null ? (raw as { type?: unknown; value?: unknown }) : {};
    switch (action.type) {
      case "request":
        cancel();
        open = true;
        reset = true;
        send();
        return;
      case "suspend":
        open = false;
        cancel();
        return;
      case "clear":
        source.clear();
        return;
      case "limit":
        if (typeof action.value === "number") source.setLimit(action.value);
        return;
    }
  });

  return {
    refresh: schedule,
    dispose: () => {
      cancel();
      open = false;
      stopListening();
      stopActions();
    },
  };
}

// ---- The detached window's side -------------------------------------------------------------

export interface DetachedHistory {
  records: EventRecord[];
  limit: number;
  dropped: number;
  appearancePreference: string;
}

export const initialDetachedHistory = (): DetachedHistory => ({
  records: [],
  limit: 1000,
  dropped: 0,
  appearancePreference: "system",
});

const isInteger = (value: unknown): value is number => typeof value === "number" && Number.isInteger(value);

/** Collects the chunks of one revision; a complete, valid message is returned once. */
export class HistoryAssembler {
  private revision = 0;
  private total = 0;
  private parts: string[] = [];

  accept(raw: unknown): HistoryMessage | undefined {
    if (typeof raw !== "object" || raw === null) return undefined;
    const { revision, index, total, data } = raw as Partial<HistoryChunk>;
    if (!Number.isSafeInteger(revision) || (revision as number) < this.revision) return undefined;
    if (!isInteger(index) || !isInteger(total) || total < 1 || total > maximumChunks) return undefined;
    if (typeof data !== "string" || data.length > chunkLength) return undefined;
    if (index === 0 && (revision as number) > this.revision) {
      this.revision = revision as number;
      this.total = total;
      this.parts = [];
    } else if (revision !== this.revision || total !== this.total || index !== this.parts.length) {
      return undefined;
    }
    this.parts.push(data);
    if (this.parts.length < this.total) return undefined;
    const text = this.parts.join("");
    this.parts = [];
    this.total = 0;
    return decodeHistoryMessage(text);
  }
}

function decodeHistoryMessage(text: string): HistoryMessage | undefined {
  let decoded: unknown;
  try {
    decoded = parseValueJson(text);
  } catch {
    return undefined;
  }
  if (typeof decoded !== "object" || decoded === null) return undefined;
  const message = decoded as Partial<HistoryMessage>;
  if (!Array.isArray(message.records) || message.records.length > maximumHistoryLimit) return undefined;
  if (!isInteger(message.limit) || message.limit < 1 || message.limit > maximumHistoryLimit) return undefined;
  return {
    reset: message.reset === true,
    firstId: isInteger(message.firstId) ? message.firstId : null,
    records: message.records,
    limit: message.limit,
    dropped: isInteger(message.dropped) ? message.dropped : 0,
    appearancePreference: typeof message.appearancePreference === "string" ? message.appearancePreference : "system",
  };
}

/** The detached copy after a message: kept records, then the newer received ones, cut to the limit. */
export function mergeHistory(current: DetachedHistory, message: HistoryMessage): DetachedHistory {
  const kept = message.reset || message.firstId === null ? [] : current.records.filter((record) => record.id >= (message.firstId as number));
  const lastKept = kept.length > 0 ? kept[kept.length - 1].id : -Infinity;
  const merged = [...kept, ...message.records.filter((record) => record.id > lastKept)];
  return {
    records: merged.length > message.limit ? merged.slice(merged.length - message.limit) : merged,
    limit: message.limit,
    dropped: message.dropped,
    appearancePreference: message.appearancePreference,
  };
}

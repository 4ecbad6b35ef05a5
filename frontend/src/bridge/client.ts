// BridgeClient: the one object per page through which views talk to the native side.
//
// It numbers requests from the window's handle space, checks operations against their argument
// table before anything is posted, matches results to requests with a time-out, checks every
// result and notification the native side sends, and fans notifications out to listeners.
//
//   const client = new BridgeClient(window.xqBridge);
//   const [answer] = await client.sendOperations([{ operation: "ListConnectionProfiles" }]);
//   const stop = client.subscribeNotifications((notification) => { ... });   // no data changes
//   const end = client.subscribeNotificationBatches((batch) => { ... });      // everything
//   ...
//   stop();
//   client.dispose();
//
// Everything runs on the page thread: results and notifications arrive from the bridge
// script's microtasks, so nothing here needs a lock. The bridge object has exactly one callback
// of each kind, so successive clients of a page share one binding that records who owns them
// and which handle comes next.

import {
  checkCommandResult,
  checkNotificationBatch,
  checkOperationResult,
  checkOperationResultPart,
  holdsDataChangesOnly,
  type BridgeNotification,
  type BridgeOperation,
  type CommandMessage,
  type CommandResult,
  type OperationMessage,
  type OperationResult,
  type ResultPartMember,
} from "./messages";
import { checkOperation } from "./operation-arguments";
import type { XqBridge } from "./page-globals";
import { parseBridgeMessageJson, parseBridgeMessageJsonInSlices, valueJsonTransport } from "./value-json-transport";

export const defaultBridgeTimeoutMilliseconds = 30000;

const timeoutText = /^(?:Operation|Command) \S+ \(\d+\) timed out$/;

/** Whether a request ended in this client's own time-out: it was posted and no answer came. */
export function isBridgeTimeout(error: unknown): boolean {
  return error instanceof Error && timeoutText.test(error.message);
}
export const maximumPendingNotificationBatches = 128;

// The native intake drops, without an answer, an envelope above its limit; the request would
// end only in a time-out. Batches of whole values may be larger: value-encoding conversions
// only, or one write alone.
export const maximumEnvelopeBytes = 1048576;
export const maximumValueEncodingEnvelopeBytes = 33554432;

const envelopeChannel = "xqNative";
// The channel name and the keys are ASCII, so characters are bytes here.
const envelopeOverhead = JSON.stringify({ channel: envelopeChannel, message: "" }).length;

function isLowSurrogate(unit: number): boolean {
  return unit >= 0xdc00 && unit <= 0xdfff;
}

const shortEscapes = new Set([0x08, 0x09, 0x0a, 0x0c, 0x0d, 0x22, 0x5c]);

/**
 * The UTF-8 size of the envelope the bridge script posts for a message text: the text as a
 * JSON string inside {"channel":"xqNative","message":...}. Counted rather than built, so a
 * large message is not copied twice more just to be measured.
 */
export function envelopeBytes(messageText: string): number {
  let bytes = envelopeOverhead;
  for (let index = 0; index < messageText.length; index++) {
    const unit = messageText.charCodeAt(index);
    if (shortEscapes.has(unit)) bytes += 2;
    else if (unit < 0x20) bytes += 6;
    else if (unit < 0x80) bytes += 1;
    else if (unit < 0x800) bytes += 2;
    else if (unit >= 0xd800 && unit <= 0xdbff && isLowSurrogate(messageText.charCodeAt(index + 1))) {
      bytes += 4;
      index++;
    } else if (unit >= 0xd800 && unit <= 0xdfff) bytes += 6; // A lone surrogate is written as \uXXXX.
    else bytes += 3;
  }
  return bytes;
}

function byteCount(bytes: number): string {
  return bytes.toLocaleString("en-US") + " bytes";
}

/** Why the native intake would drop this message, or undefined when it takes it. */
export function envelopeRefusal(kind: "command" | "operations", payload: unknown): string | undefined {
  // The same text the bridge script posts.
  const bytes = envelopeBytes(JSON.stringify({ kind, payload }));
  if (bytes <= maximumEnvelopeBytes) return undefined;
  const operations = kind === "operations" && Array.isArray(payload) ? (payload as { operation?: unknown }[]) : undefined;
  const conversions = operations?.every((message) => message.operation === "ConvertValueEncoding") === true;
  const write = operations?.length === 1 && operations[0].operation === "WriteTypedValue";
  const limit = conversions || write ? maximumValueEncodingEnvelopeBytes : maximumEnvelopeBytes;
  if (bytes <= limit) return undefined;
  const what = kind === "command" ? "The command" : conversions ? "The value-encoding conversions" : write ? "The write" : "The operations";
  return `${what} would take ${byteCount(bytes)}, more than the ${byteCount(limit)} the native bridge accepts in one message.`;
}

const handleSpaceSize = 2 ** 32;
const handleCeiling = 2 ** 53;

export type NotificationListener = (notification: BridgeNotification) => void;
export type NotificationBatchListener = (batch: readonly BridgeNotification[]) => void;

interface Binding {
  nextHandle: number;
  readonly handleLimit: number;
  owner: BridgeClient | null;
}

// Lives exactly as long as the page's bridge object, so handles are never reused on a page.
const bindings = new WeakMap<XqBridge, Binding>();

interface Pending<T> {
  resolve(value: T): void;
  reject(error: Error): void;
  timer: ReturnType<typeof setTimeout>;
}

function asError(thrown: unknown): Error {
  return thrown instanceof Error ? thrown : new Error(String(thrown));
}

function ignore(): void {}

function disposedError(): Error {
  return new Error("The native bridge client was disposed");
}

// How long the steps of reading a long message run in one task before input and frames come
// between them: a step (a slice of a million numbers' text) takes a few milliseconds, and on a
// busy machine every task waits behind the page's others for longer than that.
const messageStepMilliseconds = 16;

/** A pause that yields at once, then only after steps have run for `milliseconds` since. */
function stepPause(milliseconds: number): () => Promise<void> {
  let taskStart: number | undefined;
  return async () => {
    if (taskStart !== undefined && performance.now() - taskStart < milliseconds) return;
    await new Promise<void>((resolve) => setTimeout(resolve, 0));
    taskStart = performance.now();
  };
}

function publishValueJsonTransport(): void {
  window.__xqValueJson = Object.freeze({
    parse: (text: string) => parseBridgeMessageJson(text),
    parseInSteps: (text: string) => parseBridgeMessageJsonInSlices(text, stepPause(messageStepMilliseconds)),
    stringify: (value: unknown) => valueJsonTransport(value),
  });
}

export class BridgeClient {
  private readonly bridge: XqBridge;
  private readonly binding: Binding;
  private disposed = false;

  private readonly pendingCommands = new Map<number, Pending<CommandResult>>();
  private readonly pendingOperations = new Map<number, Pending<OperationResult>>();
  // The elements of large results that came ahead of them, by handle, in arrival order.
  private readonly resultParts = new Map<number, { member: ResultPartMember; elements: unknown[] }>();

  private readonly notificationListeners = new Set<NotificationListener>();
  private readonly batchListeners = new Set<NotificationBatchListener>();
  private pendingBatches: BridgeNotification[][] = [];
  private flushScheduled = false;
  private installingCallbacks = false;

  constructor(bridge: XqBridge | null | undefined) {
    const handleBase = bridge?.handleBase;
    if (!bridge || !Number.isSafeInteger(handleBase) || (handleBase as number) < 0) {
      throw new Error("The native bridge supplied an invalid handle base");
    }
    this.bridge = bridge;
    // Published before the callbacks go in: installing the notification callback makes the
    // bridge decode its queued batches, and they must keep their number texts too.
    publishValueJsonTransport();

    let binding = bindings.get(bridge);
    if (!binding) {
      binding = {
        nextHandle: (handleBase as number) + 1,
        handleLimit: Math.min(handleCeiling, (handleBase as number) + handleSpaceSize),
        owner: null,
      };
      bindings.set(bridge, binding);
    }
    this.binding = binding;
    binding.owner = this;

    bridge.onCommandResult((payload) => this.receiveCommandResult(payload));
    bridge.onResult((payload) => this.receiveOperationResult(payload));
    bridge.onResultPart?.((payload) => this.receiveOperationResultPart(payload));
    // The bridge hands its queued batches to a new notification callback synchronously. A bad
    // one must not abort construction (nor strand the batches queued behind it), so during
    // installation a check failure is raised from a microtask of its own instead.
    this.installingCallbacks = true;
    try {
      bridge.onNotification((payload) => this.receiveNotificationBatch(payload));
    } finally {
      this.installingCallbacks = false;
    }
  }

  /** A fresh handle for a resource the page names itself (subscriptions, monitored items). */
  allocateResourceHandle(): number {
    return this.allocateHandle();
  }

  sendCommand(
    command: string,
    params: Record<string, unknown> = {},
    timeoutMilliseconds = defaultBridgeTimeoutMilliseconds,
  ): Promise<CommandResult> {
    let handle: number;
    try {
      handle = this.allocateHandle();
    } catch (error) {
      return Promise.reject(asError(error));
    }
    const message: CommandMessage = { handle, command, params };
    try {
      const refusal = envelopeRefusal("command", message);
      if (refusal !== undefined) return Promise.reject(new Error(refusal));
    } catch (error) {
      return Promise.reject(asError(error));
    }
    const result = this.register(
      this.pendingCommands,
      handle,
      timeoutMilliseconds,
      "Command " + command + " (" + handle + ") timed out",
    );
    try {
      this.bridge.sendCommand(message);
    } catch (error) {
      this.abandon(this.pendingCommands, handle, asError(error));
    }
    return result;
  }

  sendOperations(
    operations: readonly BridgeOperation[],
    timeoutMilliseconds = defaultBridgeTimeoutMilliseconds,
  ): Promise<OperationResult[]> {
    if (operations.length === 0) return Promise.reject(new Error("sendOperations requires an operation"));
    const messages: OperationMessage[] = [];
    try {
      for (const operation of operations) {
        // The client's handle wins over any the caller left on the object.
        const message = Object.assign({ handle: 0 }, operation, { handle: this.allocateHandle() });
        checkOperation(message.operation, message);
        messages.push(message);
      }
      const refusal = envelopeRefusal("operations", messages);
      if (refusal !== undefined) throw new Error(refusal);
    } catch (error) {
      return Promise.reject(asError(error));
    }
    const results = messages.map((message) =>
      this.register(
        this.pendingOperations,
        message.handle,
        timeoutMilliseconds,
        "Operation " + message.operation + " (" + message.handle + ") timed out",
      ),
    );
    try {
      this.bridge.sendOperations(messages);
    } catch (error) {
      const failure = asError(error);
      for (const message of messages) this.abandon(this.pendingOperations, message.handle, failure);
    }
    return Promise.all(results);
  }

  subscribeNotifications(listener: NotificationListener): () => void {
    return this.subscribe(this.notificationListeners, listener);
  }

  subscribeNotificationBatches(listener: NotificationBatchListener): () => void {
    return this.subscribe(this.batchListeners, listener);
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    for (const pending of [this.pendingCommands, this.pendingOperations] as Map<number, Pending<never>>[]) {
      for (const entry of pending.values()) {
        clearTimeout(entry.timer);
        entry.reject(disposedError());
      }
      pending.clear();
    }
    this.resultParts.clear();
    this.pendingBatches = [];
    this.notificationListeners.clear();
    this.batchListeners.clear();
    // A newer client owns the callbacks now; leave them alone.
    if (this.binding.owner === this) {
      this.binding.owner = null;
      this.bridge.onCommandResult(ignore);
      this.bridge.onResult(ignore);
      this.bridge.onResultPart?.(ignore);
      this.bridge.onNotification(ignore);
    }
  }

  private allocateHandle(): number {
    if (this.disposed) throw disposedError();
    const binding = this.binding;
    if (binding.nextHandle >= binding.handleLimit) {
      throw new Error("The JavaScript bridge handle space is exhausted");
    }
    const handle = binding.nextHandle;
    binding.nextHandle += 1;
    return handle;
  }

  private register<T>(
    pending: Map<number, Pending<T>>,
    handle: number,
    timeoutMilliseconds: number,
    timeoutText: string,
  ): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const entry: Pending<T> = {
        resolve,
        reject,
        timer: setTimeout(() => {
          if (pending.get(handle) !== entry) return;
          pending.delete(handle);
          reject(new Error(timeoutText));
        }, timeoutMilliseconds),
      };
      pending.set(handle, entry);
    });
  }

  private abandon<T>(pending: Map<number, Pending<T>>, handle: number, error: Error): void {
    const entry = pending.get(handle);
    if (!entry) return;
    clearTimeout(entry.timer);
    pending.delete(handle);
    entry.reject(error);
  }

  private settle<T extends { handle: number }>(pending: Map<number, Pending<T>>, result: T): void {
    // An unknown handle is a result that came after its time-out (or for an earlier client).
    const entry = pending.get(result.handle);
    if (!entry) return;
    clearTimeout(entry.timer);
    pending.delete(result.handle);
    entry.resolve(result);
  }

  private receiveCommandResult(payload: unknown): void {
    this.settle(this.pendingCommands, checkCommandResult(payload));
  }

  private receiveOperationResult(payload: unknown): void {
    const result = checkOperationResult(payload);
    const parts = this.resultParts.get(result.handle);
    if (parts) {
      this.resultParts.delete(result.handle);
      // The result holds the last part: the parts before it go in front, in order. Each
      // element keeps the digits it was read with; the array of them is a new one.
      const answer = result.result as Record<string, unknown> | undefined;
      const last = answer !== null && typeof answer === "object" ? answer[parts.member] : undefined;
      if (Array.isArray(last)) {
        const elements = parts.elements;
        for (let index = 0; index < last.length; index += 1) elements.push(last[index]);
        (answer as Record<string, unknown>)[parts.member] = elements;
      }
    }
    this.settle(this.pendingOperations, result);
  }

  // Each part is a message, and a task, of its own: a folder of 20,000 children arrives in
  // parts of 2,000, a history page of 10,000 values in parts of about a thousand, each a few
  // milliseconds to read.
  private receiveOperationResultPart(payload: unknown): void {
    const part = checkOperationResultPart(payload);
    // A part of an operation that timed out, or of another page's, is dropped.
    if (!this.pendingOperations.has(part.handle)) return;
    let parts = this.resultParts.get(part.handle);
    if (!parts) {
      parts = { member: part.member, elements: [] };
      this.resultParts.set(part.handle, parts);
    } else if (parts.member !== part.member) {
      throw new Error("The native bridge returned an invalid result part");
    }
    const elements = parts.elements;
    for (let index = 0; index < part.elements.length; index += 1) elements.push(part.elements[index]);
  }

  private receiveNotificationBatch(payload: unknown): void {
    let batch: BridgeNotification[];
    try {
      batch = checkNotificationBatch(payload);
    } catch (error) {
      if (!this.installingCallbacks) throw error;
      queueMicrotask(() => {
        throw error;
      });
      return;
    }
    this.deliver(batch);
  }

  private deliver(batch: BridgeNotification[]): void {
    // While queued batches wait for their flush, a newer batch joins the queue behind them
    // rather than overtaking them.
    const listening = this.batchListeners.size > 0 || this.notificationListeners.size > 0;
    if (!listening || this.pendingBatches.length > 0) {
      if (this.pendingBatches.length >= maximumPendingNotificationBatches) this.pendingBatches.shift();
      this.pendingBatches.push(batch);
      return;
    }
    for (const listener of [...this.batchListeners]) listener(batch);
    // The listeners of the batch's start hear all of it; one copy per batch, not per item.
    // Data changes come by the hundred per message and go to the batch listeners only.
    if (this.notificationListeners.size === 0 || holdsDataChangesOnly(batch)) return;
    const listeners = [...this.notificationListeners];
    for (const notification of batch) {
      if (notification.type === "dataChange") continue;
      for (const listener of listeners) {
        if (this.notificationListeners.has(listener)) listener(notification);
      }
    }
  }

  private subscribe<L>(listeners: Set<L>, listener: L): () => void {
    if (this.disposed) return ignore;
    listeners.add(listener);
    if (!this.flushScheduled) {
      this.flushScheduled = true;
      queueMicrotask(() => this.flush());
    }
    return () => {
      listeners.delete(listener);
    };
  }

  private flush(): void {
    this.flushScheduled = false;
    const batches = this.pendingBatches;
    this.pendingBatches = [];
    for (const batch of batches) this.deliver(batch);
  }
}

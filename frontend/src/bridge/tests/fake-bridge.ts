// A stand-in for the page's injected bridge object with the behaviour the client relies on:
// one handler per kind, and notification batches queued (at most 128) until a notification
// handler is installed, which then receives them synchronously, oldest first.

import type { BridgeNotification, CommandMessage, OperationMessage } from "../messages";
import type { XqBridge } from "../page-globals";

type Handler = (payload: unknown) => void;

export interface FakeBridge extends XqBridge {
  readonly commands: CommandMessage[];
  readonly operationBatches: OperationMessage[][];
  /** What the next send throws, if anything. */
  failNextSend(thrown: unknown): void;
  commandResult(payload: unknown): void;
  result(payload: unknown): void;
  resultPart(payload: unknown): void;
  notification(payload: unknown): void;
  readonly handlers: { commandResult: Handler | null; result: Handler | null; resultPart: Handler | null; notification: Handler | null };
}

export function fakeBridge(handleBase = 0): FakeBridge {
  const handlers: FakeBridge["handlers"] = { commandResult: null, result: null, resultPart: null, notification: null };
  const queued: unknown[] = [];
  const commands: CommandMessage[] = [];
  const operationBatches: OperationMessage[][] = [];
  let failure: { thrown: unknown } | null = null;
  const post = () => {
    if (!failure) return;
    const { thrown } = failure;
    failure = null;
    throw thrown;
  };
  // Messages cross the bridge as JSON text.
  const wire = <T>(value: T): T => JSON.parse(JSON.stringify(value)) as T;
  return {
    handleBase,
    commands,
    operationBatches,
    handlers,
    sendCommand(command) {
      post();
      commands.push(wire(command));
    },
    sendOperations(operations) {
      post();
      operationBatches.push(wire(operations));
    },
    onCommandResult(handler) {
      handlers.commandResult = handler;
    },
    onResult(handler) {
      handlers.result = handler;
    },
    onResultPart(handler) {
      handlers.resultPart = handler;
    },
    onNotification(handler) {
      handlers.notification = handler;
      // A handler may replace itself while it runs; the rest wait for the next one.
      while (queued.length > 0) {
        const current = handlers.notification as Handler | null;
        if (!current) break;
        current(queued.shift());
      }
    },
    failNextSend(thrown) {
      failure = { thrown };
    },
    commandResult(payload) {
      handlers.commandResult?.(payload);
    },
    result(payload) {
      handlers.result?.(payload);
    },
    resultPart(payload) {
      handlers.resultPart?.(payload);
    },
    notification(payload) {
      if (handlers.notification) {
        handlers.notification(payload);
        return;
      }
      if (queued.length >= 128) queued.shift();
      queued.push(payload);
    },
  };
}

/** An Info log notification of the application with this message. */
export const logNotification = (message: string): BridgeNotification => ({
  type: "log",
  timestamp: "10:00:00.000",
  level: "info",
  category: "Application",
  message,
});

// The one channel through which panes report how a user action ended. Errors also go to the
// native log as "application-error:" lines (the log pane keeps them); the entry list is what
// every view shows as its notes (OperationFeedbackToasts).

export type OperationFeedbackTone = "error" | "success";

export interface OperationFeedbackEntry {
  readonly id: number;
  readonly title: string;
  readonly message?: string;
  readonly tone: OperationFeedbackTone;
}

export interface WindowChannel {
  postMessage(message: string): void;
}

export interface OperationFeedbackTimers {
  setTimeout(callback: () => void, milliseconds: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface OperationFeedback {
  show(title: string, message: string | undefined, tone: OperationFeedbackTone, duration?: number): number;
  dismiss(id: number): void;
  entries(): readonly OperationFeedbackEntry[];
  subscribe(listener: () => void): () => void;
}

const maximumEntries = 4;

export function defaultFeedbackDuration(tone: OperationFeedbackTone): number {
  return tone === "error" ? 8000 : 4000;
}

export function createOperationFeedback(
  channel: () => WindowChannel | undefined,
  timers: OperationFeedbackTimers = {
    setTimeout: (callback, milliseconds) => globalThis.setTimeout(callback, milliseconds),
    clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
  },
): OperationFeedback {
  let nextId = 1;
  // Replaced, never mutated, so a subscriber can compare snapshots by identity.
  let list: readonly OperationFeedbackEntry[] = [];
  const listeners = new Set<() => void>();
  const expiries = new Map<number, unknown>();

  const notify = () => {
    for (const listener of [...listeners]) listener();
  };

  const forgetExpiry = (id: number) => {
    const handle = expiries.get(id);
    if (handle !== undefined) {
      timers.clearTimeout(handle);
      expiries.delete(id);
    }
  };

  const dismiss = (id: number) => {
    forgetExpiry(id);
    const remaining = list.filter((entry) => entry.id !== id);
    if (remaining.length === list.length) return;
    list = remaining;
    notify();
  };

  const show = (
    title: string,
    message: string | undefined,
    tone: OperationFeedbackTone,
    duration = defaultFeedbackDuration(tone),
  ): number => {
    const hasMessage = message !== undefined && message !== "";
    if (tone === "error") {
      channel()?.postMessage(`application-error:${title}${hasMessage ? `: ${message}` : ""}`);
    }
    const entry: OperationFeedbackEntry = hasMessage
      ? { id: nextId++, title, message, tone }
      : { id: nextId++, title, tone };
    const kept = list.slice(-(maximumEntries - 1));
    for (const dropped of list.slice(0, list.length - kept.length)) forgetExpiry(dropped.id);
    list = [...kept, entry];
    notify();
    if (duration > 0) {
      expiries.set(
        entry.id,
        timers.setTimeout(() => dismiss(entry.id), duration),
      );
    }
    return entry.id;
  };

  return {
    show,
    dismiss,
    entries: () => list,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

export function operationErrorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "object" && error !== null && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return String(error);
}

const pageFeedback = createOperationFeedback(
  () => (globalThis as { xqWindow?: WindowChannel }).xqWindow,
);

/** Shows an outcome; `duration` in milliseconds, 0 or less keeps it until dismissed. */
export function showOperationFeedback(
  title: string,
  message: string | undefined,
  tone: OperationFeedbackTone,
  duration?: number,
): number {
  return pageFeedback.show(title, message, tone, duration);
}

export function dismissOperationFeedback(id: number): void {
  pageFeedback.dismiss(id);
}

export function operationFeedbackEntries(): readonly OperationFeedbackEntry[] {
  return pageFeedback.entries();
}

export function subscribeOperationFeedback(listener: () => void): () => void {
  return pageFeedback.subscribe(listener);
}

/** Reports a failed user action, e.g. `reportOperationError("Load preferences", error)`. */
export function reportOperationError(action: string, error: unknown): number {
  return showOperationFeedback(`${action} failed`, operationErrorMessage(error), "error");
}

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  createOperationFeedback,
  operationErrorMessage,
  reportOperationError,
  showOperationFeedback,
  subscribeOperationFeedback,
  operationFeedbackEntries,
  dismissOperationFeedback,
} from "./operation-feedback";

function setup() {
  const posted: string[] = [];
  const feedback = createOperationFeedback(() => ({ postMessage: (text) => posted.push(text) }));
  const notified = vi.fn();
  feedback.subscribe(notified);
  return { feedback, posted, notified };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("operation feedback list", () => {
  it("numbers entries from 1 and keeps the newest four, newest last", () => {
    const { feedback, notified } = setup();
    const ids = ["a", "b", "c", "d", "e"].map((title) => feedback.show(title, undefined, "success", 0));
    expect(ids).toEqual([1, 2, 3, 4, 5]);
    expect(feedback.entries().map((entry) => entry.title)).toEqual(["b", "c", "d", "e"]);
    expect(notified).toHaveBeenCalledTimes(5);
  });

  it.each([
    ["error", undefined, 8000],
    ["success", undefined, 4000],
    ["error", 1500, 1500],
  ] as const)("a %s entry with duration %s disappears after %d ms", (tone, duration, lifetime) => {
    const { feedback } = setup();
    feedback.show("Write", "x", tone, duration);
    vi.advanceTimersByTime(lifetime - 1);
    expect(feedback.entries()).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(feedback.entries()).toHaveLength(0);
  });

  it.each([0, -5])("a duration of %d keeps the entry until it is dismissed", (duration) => {
    const { feedback, notified } = setup();
    const id = feedback.show("Write", undefined, "error", duration);
    vi.advanceTimersByTime(60_000);
    expect(feedback.entries().map((entry) => entry.id)).toEqual([id]);
    feedback.dismiss(id);
    expect(feedback.entries()).toEqual([]);
    expect(notified).toHaveBeenCalledTimes(2);
  });

  it("dismissing early or pushing an entry out cancels its timer", () => {
    const { feedback, notified } = setup();
    const first = feedback.show("first", undefined, "success");
    feedback.dismiss(first);
    for (const title of ["b", "c", "d", "e", "f"]) feedback.show(title, undefined, "error");
    expect(vi.getTimerCount()).toBe(4);
    feedback.dismiss(999);
    expect(notified).toHaveBeenCalledTimes(7);
  });

  it("hands out a new snapshot on every change, so subscribers can compare by identity", () => {
    const { feedback } = setup();
    const before = feedback.entries();
    feedback.show("a", undefined, "success");
    expect(feedback.entries()).not.toBe(before);
    expect(before).toEqual([]);
  });
});

describe("error log line", () => {
  it.each([
    ["Write failed", "BadTypeMismatch", "error", "application-error:Write failed: BadTypeMismatch"],
    ["Write failed", undefined, "error", "application-error:Write failed"],
    ["Write failed", "", "error", "application-error:Write failed"],
    ["Copied", undefined, "success", null],
  ] as const)("%j / %j (%s) posts %j", (title, message, tone, line) => {
    const { feedback, posted } = setup();
    feedback.show(title, message, tone);
    expect(posted).toEqual(line === null ? [] : [line]);
  });

  it("still records the entry when the page has no window channel", () => {
    const feedback = createOperationFeedback(() => undefined);
    feedback.show("Write failed", "x", "error");
    expect(feedback.entries()).toEqual([{ id: 1, title: "Write failed", message: "x", tone: "error" }]);
  });
});

describe("operationErrorMessage", () => {
  it.each([
    [new Error("Session closed"), "Session closed"],
    [new TypeError("bad"), "bad"],
    [{ message: "from the bridge" }, "from the bridge"],
    ["plain text", "plain text"],
    [42, "42"],
    [undefined, "undefined"],
    [null, "null"],
  ])("%o → %j", (error, text) => {
    expect(operationErrorMessage(error)).toBe(text);
  });
});

describe("page feedback", () => {
  it("reports a failed action on the page's window channel and list", () => {
    const postMessage = vi.fn();
    (globalThis as { xqWindow?: unknown }).xqWindow = { postMessage };
    try {
      const listener = vi.fn();
      const unsubscribe = subscribeOperationFeedback(listener);
      const id = reportOperationError("Load preferences", new Error("Invalid application settings"));
      expect(postMessage).toHaveBeenCalledWith("application-error:Load preferences failed: Invalid application settings");
      expect(operationFeedbackEntries().at(-1)).toEqual({
        id,
        title: "Load preferences failed",
        message: "Invalid application settings",
        tone: "error",
      });
      expect(listener).toHaveBeenCalledTimes(1);
      unsubscribe();
      dismissOperationFeedback(id);
      expect(listener).toHaveBeenCalledTimes(1);
      expect(showOperationFeedback("Copied", undefined, "success")).toBe(id + 1);
    } finally {
      delete (globalThis as { xqWindow?: unknown }).xqWindow;
    }
  });
});

import { describe, expect, it } from "vitest";
import type { XqWorkspaceBridge } from "../bridge/page-globals";
import { EventItemsController } from "./events";
import {
  attachEventHistoryPublisher,
  HistoryAssembler,
  initialDetachedHistory,
  mergeHistory,
  splitAtCodePoints,
  type DetachedHistory,
} from "./event-history-workspace";

describe("splitAtCodePoints", () => {
  it.each<[string, string, number]>([
    ["a pair across the cut moves to the next piece", "ab😀cd", 3],
    ["a pair right at the start of a piece stays whole", "a😀𠀀b", 3],
    ["plain text cuts at the size", "abcdefg", 3],
    ["CJK extension and emoji only", "𠀀😀𠀁😁", 3],
  ])("%s", (_name, text, size) => {
    const pieces = splitAtCodePoints(text, size);
    expect(pieces.join("")).toBe(text);
    for (const piece of pieces) {
      expect(piece.length).toBeLessThanOrEqual(size);
      expect(piece.length).toBeGreaterThan(0);
      expect(piece).not.toMatch(/[\uD800-\uDBFF]$|^[\uDC00-\uDFFF]/);
    }
  });
});

// A main window and a detached window joined by one in-memory relay.
function relay() {
  const actions = new Set<(action: unknown) => void>();
  const states = new Set<(state: unknown) => void>();
  const published: { revision: number; index: number; total: number; data: string }[] = [];
  const main: XqWorkspaceBridge = {
    // The native relay carries every message as UTF-8, where a lone surrogate becomes U+FFFD.
    publishState: (raw) => {
      const state = JSON.parse(new TextDecoder().decode(new TextEncoder().encode(JSON.stringify(raw)))) as (typeof published)[number];
      published.push(state);
      for (const listener of states) listener(state);
    },
    requestState: () => undefined,
    sendAction: () => undefined,
    onState: () => () => undefined,
    onAction: (handler) => {
      actions.add(handler);
      return () => actions.delete(handler);
    },
  };
  let history: DetachedHistory = initialDetachedHistory();
  const assembler = new HistoryAssembler();
  states.add((chunk) => {
    const message = assembler.accept(chunk);
    if (message) history = mergeHistory(history, message);
  });
  const timers: (() => void)[] = [];
  return {
    main,
    published,
    send: (action: unknown) => actions.forEach((handler) => handler(action)),
    history: () => history,
    timers: { setTimeout: (run: () => void) => timers.push(run), clearTimeout: () => undefined },
    tick: () => timers.splice(0).forEach((run) => run()),
  };
}

function controllerWithEvents() {
  const controller = new EventItemsController({
    allocateResourceHandle: () => 5,
    sendOperations: async () => [{ handle: 1, serviceResult: 0, result: { filterResult: {}, monitoredItemId: 1, queueSize: 10 } }],
  });
  controller.connection(true, [1]);
  return controller;
}

describe("event history transfer", () => {
  it("carries astral text across chunk boundaries unchanged and merges later records", async () => {
    const link = relay();
    const controller = controllerWithEvents();
    await controller.save({ ...(await import("./event-model")).defaultEventItemSettings(), fields: ["/Message"] }, 1);
    // Long enough that the 32768-unit cuts fall inside the emoji runs.
    const message = "x" + "😀𠀀".repeat(20000);
    controller.notifications([{ type: "event", monitoredItem: 5, fields: [{ UaType: 12, Value: message }], fieldNames: ["Message"] }]);
    const publisher = attachEventHistoryPublisher(link.main, controller, () => "dark", link.timers);

    controller.notifications([{ type: "event", monitoredItem: 5, fields: [1], fieldNames: ["Message"] }]);
    link.tick();
    expect(link.published).toEqual([]); // closed until asked

    link.send({ type: "request" });
    expect(link.published.length).toBeGreaterThan(2);
    // At least one cut had to step back from the middle of a pair.
    expect(link.published.some((entry) => entry.data.length === 32767)).toBe(true);
    expect(link.history().records.map((record) => record.fields[0])).toEqual([{ UaType: 12, Value: message }, 1]);
    expect(link.history().appearancePreference).toBe("dark");

    controller.notifications([{ type: "event", monitoredItem: 5, fields: [2], fieldNames: ["Message"] }]);
    controller.notifications([{ type: "event", monitoredItem: 5, fields: [3], fieldNames: ["Message"] }]);
    const before = link.published.length;
    link.tick();
    // One send for both changes, holding only the new records.
    expect(link.published.length).toBe(before + 1);
    expect(link.history().records.map((record) => record.id)).toEqual([1, 2, 3, 4]);

    link.send({ type: "limit", value: 2 });
    link.tick();
    expect(link.history()).toMatchObject({ limit: 2, dropped: 2 });
    expect(link.history().records.map((record) => record.id)).toEqual([3, 4]);

    link.send({ type: "clear" });
    link.tick();
    expect(link.history().records).toEqual([]);

    link.send({ type: "suspend" });
    controller.notifications([{ type: "event", monitoredItem: 5, fields: [4], fieldNames: ["Message"] }]);
    link.tick();
    expect(link.history().records).toEqual([]);
    publisher.dispose();
  });
});

describe("HistoryAssembler", () => {
  const chunk = (revision: number, index: number, total: number, data: string) => ({ revision, index, total, data });
  const whole = JSON.stringify({ reset: true, firstId: 1, records: [{ id: 1 }], limit: 5, dropped: 0, appearancePreference: "light" });

  it("ignores chunks that do not continue the current message", () => {
    const assembler = new HistoryAssembler();
    expect(assembler.accept(chunk(1, 0, 513, whole))).toBeUndefined();
    expect(assembler.accept(chunk(1, 1, 2, whole))).toBeUndefined(); // no start
    expect(assembler.accept(chunk(1.5, 0, 1, whole))).toBeUndefined();
    expect(assembler.accept(chunk(1, 0, 1, "x".repeat(32769)))).toBeUndefined();
    expect(assembler.accept(chunk(3, 0, 2, whole.slice(0, 10)))).toBeUndefined();
    expect(assembler.accept(chunk(2, 1, 2, whole.slice(10)))).toBeUndefined(); // older revision
    expect(assembler.accept(chunk(3, 1, 3, whole.slice(10)))).toBeUndefined(); // other total
    expect(assembler.accept(chunk(3, 1, 2, whole.slice(10)))).toMatchObject({ limit: 5, records: [{ id: 1 }] });
    expect(assembler.accept(chunk(3, 0, 1, whole))).toBeUndefined(); // that revision is done
  });

  it("refuses a message with an impossible limit", () => {
    const assembler = new HistoryAssembler();
    expect(assembler.accept(chunk(1, 0, 1, whole.replace('"limit":5', '"limit":0')))).toBeUndefined();
  });

  it("keeps old records from firstId on and appends only newer ones", () => {
    const record = (id: number) => ({ id, item: 1, label: "", received: "", names: [], fields: [], bytes: 0 });
    const current = { ...initialDetachedHistory(), records: [record(1), record(2), record(3)] };
    const message = { reset: false, firstId: 2, records: [record(3), record(4)], limit: 2, dropped: 1, appearancePreference: "system" };
    expect(mergeHistory(current, message).records.map((entry) => entry.id)).toEqual([3, 4]);
    expect(mergeHistory(current, { ...message, reset: true, limit: 10 }).records.map((entry) => entry.id)).toEqual([3, 4]);
    expect(mergeHistory(current, { ...message, firstId: null, records: [] }).records).toEqual([]);
  });
});

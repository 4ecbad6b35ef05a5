import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import {
  BridgeClient,
  defaultBridgeTimeoutMilliseconds,
  envelopeBytes,
  maximumPendingNotificationBatches,
} from "../client";
import type { BridgeNotification, BridgeOperation } from "../messages";
import { numberText, parseBridgeMessageJson, valueJsonTransport } from "../value-json-transport";
import { fakeBridge, logNotification as log, type FakeBridge } from "./fake-bridge";

const listProfiles: BridgeOperation = { operation: "ListConnectionProfiles" };
const flushMicrotasks = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

describe("handle space", () => {
  it("never hands out a handle twice across successive clients of one bridge object", () => {
    const bridge = fakeBridge(4294967296);
    const first = new BridgeClient(bridge);
    void first.sendOperations([listProfiles, listProfiles]).catch(() => {});
    void first.sendCommand("connect", {}).catch(() => {});
    const resource = first.allocateResourceHandle();
    first.dispose();
    const second = new BridgeClient(bridge);
    void second.sendOperations([listProfiles]).catch(() => {});
    void second.sendCommand("disconnect", {}).catch(() => {});
    second.dispose();

    const sent = [
      ...bridge.operationBatches.flat().map((message) => message.handle),
      ...bridge.commands.map((command) => command.handle),
      resource,
    ].sort((a, b) => a - b);
    expect(sent).toEqual([4294967297, 4294967298, 4294967299, 4294967300, 4294967301, 4294967302]);
  });

  it("gives every bridge object its own space", () => {
    expect(new BridgeClient(fakeBridge(0)).allocateResourceHandle()).toBe(1);
    expect(new BridgeClient(fakeBridge(8589934592)).allocateResourceHandle()).toBe(8589934593);
  });

  it("caps a base near the top at 2^53 and then reports the space exhausted", async () => {
    const client = new BridgeClient(fakeBridge(2 ** 53 - 3));
    expect([client.allocateResourceHandle(), client.allocateResourceHandle()]).toEqual([2 ** 53 - 2, 2 ** 53 - 1]);
    const exhausted = "The JavaScript bridge handle space is exhausted";
    expect(() => client.allocateResourceHandle()).toThrow(exhausted);
    await expect(client.sendCommand("connect", {})).rejects.toThrow(exhausted);
    await expect(client.sendOperations([listProfiles])).rejects.toThrow(exhausted);
  });

  it.each([
    ["a negative base", -4294967296],
    ["a fraction", 0.5],
    ["a text", "0"],
    ["NaN", Number.NaN],
    ["a base beyond the safe integers", 2 ** 53],
  ])("refuses %s as handle base", (_, handleBase) => {
    const bridge = { ...fakeBridge(), handleBase: handleBase as number };
    expect(() => new BridgeClient(bridge)).toThrow("The native bridge supplied an invalid handle base");
  });

  it("refuses a page without a bridge object with the same text", () => {
    expect(() => new BridgeClient(undefined)).toThrow("The native bridge supplied an invalid handle base");
  });
});

describe("operation argument check", () => {
  let bridge: FakeBridge;
  let client: BridgeClient;
  beforeEach(() => {
    bridge = fakeBridge();
    client = new BridgeClient(bridge);
  });

  it.each<[string, Record<string, unknown>, string]>([
    ["an unknown operation", { operation: "Subscribe" }, "Unsupported bridge operation Subscribe"],
    ["a prototype member as name", { operation: "toString" }, "Unsupported bridge operation toString"],
    ["a missing required field", { operation: "DeleteConnectionProfile" }, "DeleteConnectionProfile is missing required field profileId"],
    [
      "an undefined required field",
      { operation: "ReadMethodSignature", methodId: undefined },
      "ReadMethodSignature is missing required field methodId",
    ],
    [
      "NaN in a number field",
      { operation: "DeleteSubscriptions", subscription: Number.NaN },
      "DeleteSubscriptions has invalid field subscription",
    ],
    [
      "Infinity in a number field",
      { operation: "ReadTypedValue", nodeId: "i=85", attributeId: Infinity },
      "ReadTypedValue has invalid field attributeId",
    ],
    [
      "null where null is not allowed",
      { operation: "GetApplicationSettings", legacy: null },
      "GetApplicationSettings has invalid field legacy",
    ],
    [
      "an array where an object is wanted",
      { operation: "RegisterServer", endpointUrl: "opc.tcp://h:4840", server: [] },
      "RegisterServer has invalid field server",
    ],
    [
      "a text where a boolean is wanted",
      { operation: "DeleteNode", nodeId: "i=1", deleteTargetReferences: "true" },
      "DeleteNode has invalid field deleteTargetReferences",
    ],
    [
      "an extra field",
      { operation: "ResolveBrowsePath", path: "/Objects", recursive: true },
      "ResolveBrowsePath has unknown field recursive",
    ],
    [
      "an extra field on an operation without fields",
      { operation: "ChoosePkiFolder", folder: "/tmp" },
      "ChoosePkiFolder has unknown field folder",
    ],
  ])("refuses %s before anything is sent", async (_, operation, message) => {
    // The faulty operation comes second: the valid first one must not be sent either.
    await expect(client.sendOperations([listProfiles, operation as BridgeOperation])).rejects.toThrow(message);
    expect(bridge.operationBatches).toEqual([]);
    // Nothing was left pending: a result for the first operation's handle is ignored.
    expect(() => bridge.result({ handle: 1, serviceResult: 0 })).not.toThrow();
  });

  it.each<[string, BridgeOperation]>([
    ["null where the field allows it", { operation: "NormalizeEventWhere", query: "", model: null }],
    ["any value in an any field", { operation: "CreatePkiCertificate", pkiFolderPath: "/pki", options: 7 }],
    ["an undefined optional field", { operation: "ReadTypedValue", nodeId: "i=85", attributeId: undefined }],
    ["a shared field table", { operation: "ModifyEventMonitoredItem", subscription: 1, monitoredItem: 2, nodeId: "i=2253", filterJson: "{}", queueSize: 10, discardOldest: true }],
  ])("accepts %s", (_, operation) => {
    void client.sendOperations([operation]).catch(() => {});
    expect(bridge.operationBatches).toHaveLength(1);
  });

  it("rejects an empty list", async () => {
    await expect(client.sendOperations([])).rejects.toThrow("sendOperations requires an operation");
  });

  it("sends the client's handle even when the caller left one on the operation", () => {
    void client.sendOperations([{ operation: "DeleteConnectionProfile", profileId: "p", handle: 99 }]).catch(() => {});
    expect(bridge.operationBatches[0]).toEqual([{ operation: "DeleteConnectionProfile", profileId: "p", handle: 1 }]);
  });
});

describe("result matching", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  // Deletions of the monitoring service answer Good with the number 0 rather than a record;
  // the check looks at the shape of the answer only, whatever its result holds.
  it.each<[string, Record<string, unknown>]>([
    ["a Good answer with the number 0", { serviceResult: 0, result: 0 }],
    ["a Good answer without a result", { serviceResult: 0 }],
    ["a Good answer with an empty record", { serviceResult: 0, result: {} }],
    ["a Bad answer with an empty record", { serviceResult: 2150891520, result: {} }],
    ["a Good answer with a record", { serviceResult: 0, result: { subscription: 3 } }],
  ])("passes %s to the caller as it came", async (_case, answer) => {
    const bridge = fakeBridge();
    const client = new BridgeClient(bridge);
    const sent = client.sendOperations([{ operation: "DeleteSubscriptions", subscription: 3 }]);
    const handle = bridge.operationBatches[0]![0]!.handle;
    expect(() => bridge.result({ handle, ...answer })).not.toThrow();
    await expect(sent).resolves.toEqual([{ handle, ...answer }]);
  });

  it("resolves operations in request order whatever order their results arrive in, bad status included", async () => {
    const bridge = fakeBridge();
    const client = new BridgeClient(bridge);
    const answer = client.sendOperations([listProfiles, { operation: "GetPerformanceStatistics" }]);
    expect(bridge.operationBatches).toEqual([
      [
        { handle: 1, operation: "ListConnectionProfiles" },
        { handle: 2, operation: "GetPerformanceStatistics" },
      ],
    ]);
    bridge.result({ handle: 2, serviceResult: 2147942400 });
    bridge.result({ handle: 77, serviceResult: 0 });
    bridge.result({ handle: 1, serviceResult: 0, result: { profiles: [] } });
    await expect(answer).resolves.toEqual([
      { handle: 1, serviceResult: 0, result: { profiles: [] } },
      { handle: 2, serviceResult: 2147942400 },
    ]);
    // Settled entries stopped their timers.
    expect(vi.getTimerCount()).toBe(0);
  });

  it("puts the parts that came ahead of a result before its own references, in order", async () => {
    const bridge = fakeBridge();
    const client = new BridgeClient(bridge);
    const browse = { operation: "Browse", view: {}, requestedMaxReferencesPerNode: 0, nodeToBrowse: { nodeId: "i=85" } };
    const answers = client.sendOperations([browse, browse]);
    // Parts of both operations interleave; a part of an unknown handle is dropped.
    bridge.resultPart({ handle: 1, references: [{ n: 1 }, { n: 2 }] });
    bridge.resultPart({ handle: 2, references: [{ n: "x" }] });
    bridge.resultPart({ handle: 77, references: [{ n: "lost" }] });
    bridge.resultPart({ handle: 1, references: [{ n: 3 }] });
    bridge.result({ handle: 1, serviceResult: 0, result: { statusCode: 0, references: [{ n: 4 }] } });
    // The next result of the same handle space has no parts left over.
    bridge.result({ handle: 2, serviceResult: 0, result: { statusCode: 0, references: [{ n: "y" }], nextOffset: 5 } });
    await expect(answers).resolves.toEqual([
      { handle: 1, serviceResult: 0, result: { statusCode: 0, references: [{ n: 1 }, { n: 2 }, { n: 3 }, { n: 4 }] } },
      { handle: 2, serviceResult: 0, result: { statusCode: 0, references: [{ n: "x" }, { n: "y" }], nextOffset: 5 } },
    ]);
  });

  it("takes a history page in parts as it came whole: values in order, each with the digits it was written with", async () => {
    const bridge = fakeBridge();
    const client = new BridgeClient(bridge);
    const read = {
      operation: "HistoryReadRaw",
      nodeId: "ns=1;s=Deep",
      startTime: "2026-01-01T00:00:00.000Z",
      endTime: "2026-01-02T00:00:00.000Z",
      maxValues: 5,
      returnBounds: false,
      timestampsToReturn: 2,
      indexRange: "",
    };
    const answer = client.sendOperations([read]);
    const value = (digits: string, at: number) => `{"UaType":11,"Value":${digits},"SourceTimestamp":"2026-01-01T00:00:0${at}.000Z"}`;
    const values = ["1.0", "9007199254740993", "-0", "1e400", "0.30000000000000004"].map(value);
    // As the native side writes them: each part a message of its own, the last in the result.
    const messages = [
      `{"kind":"resultPart","payload":{"handle":1,"values":[${values[0]},${values[1]}]}}`,
      `{"kind":"resultPart","payload":{"handle":1,"values":[${values[2]}]}}`,
      `{"kind":"result","payload":{"handle":1,"serviceResult":0,"result":{"values":[${values[3]},${values[4]}],"truncated":true,"continuationPoint":"AQ=="}}}`,
    ];
    for (const text of messages) {
      const message = parseBridgeMessageJson(text) as { kind: "resultPart" | "result"; payload: unknown };
      bridge[message.kind](message.payload);
    }
    const [{ result }] = await answer;
    expect(valueJsonTransport(result)).toBe(`{"values":[${values.join(",")}],"truncated":true,"continuationPoint":"AQ=="}`);
  });

  it("raises on a result whose parts name two different arrays", async () => {
    const bridge = fakeBridge();
    const client = new BridgeClient(bridge);
    const answer = client.sendOperations([listProfiles]);
    bridge.resultPart({ handle: 1, values: [{ n: 1 }] });
    expect(() => bridge.resultPart({ handle: 1, references: [{ n: 2 }] })).toThrow("The native bridge returned an invalid result part");
    bridge.result({ handle: 1, serviceResult: 0, result: { values: [{ n: 3 }] } });
    await expect(answer).resolves.toEqual([{ handle: 1, serviceResult: 0, result: { values: [{ n: 1 }, { n: 3 }] } }]);
  });

  it("drops the parts of an operation that timed out", async () => {
    const bridge = fakeBridge();
    const client = new BridgeClient(bridge);
    const late = client.sendOperations([listProfiles], 500);
    const failure = expect(late).rejects.toThrow("Operation ListConnectionProfiles (1) timed out");
    bridge.resultPart({ handle: 1, references: [{ n: 1 }] });
    vi.advanceTimersByTime(500);
    await failure;
    bridge.resultPart({ handle: 1, references: [{ n: 2 }] });
    expect(() => bridge.result({ handle: 1, serviceResult: 0, result: { references: [] } })).not.toThrow();
    const next = client.sendOperations([listProfiles]);
    bridge.result({ handle: 2, serviceResult: 0, result: { references: [{ n: 3 }] } });
    await expect(next).resolves.toEqual([{ handle: 2, serviceResult: 0, result: { references: [{ n: 3 }] } }]);
  });

  it("sends a command and resolves with its result", async () => {
    const bridge = fakeBridge();
    const client = new BridgeClient(bridge);
    const answer = client.sendCommand("connect", { profileId: "a" });
    expect(bridge.commands).toEqual([{ handle: 1, command: "connect", params: { profileId: "a" } }]);
    bridge.commandResult({ handle: 1, statusCode: 0, statusCodeName: "Good", retrying: true });
    await expect(answer).resolves.toEqual({ handle: 1, statusCode: 0, statusCodeName: "Good", retrying: true });
  });

  it("times out each request on its own timer and ignores the late result", async () => {
    const bridge = fakeBridge();
    const client = new BridgeClient(bridge);
    const command = client.sendCommand("connect", {});
    const operations = client.sendOperations([listProfiles, { operation: "BeginApplicationStartup" }], 500);
    const commandFailure = expect(command).rejects.toThrow("Command connect (1) timed out");
    const operationFailure = expect(operations).rejects.toThrow("Operation BeginApplicationStartup (3) timed out");
    bridge.result({ handle: 2, serviceResult: 0 });
    vi.advanceTimersByTime(500);
    await operationFailure;
    vi.advanceTimersByTime(defaultBridgeTimeoutMilliseconds - 500);
    await commandFailure;
    expect(() => bridge.result({ handle: 3, serviceResult: 0 })).not.toThrow();
    expect(() => bridge.commandResult({ handle: 1, statusCode: 0 })).not.toThrow();
  });

  it.each([
    ["an error", new Error("The native xq\\Torvan bridge is unavailable"), "The native xq\\Torvan bridge is unavailable"],
    ["a non-error value", "channel closed", "channel closed"],
  ])("rejects at once when the bridge's send throws %s", async (_, thrown, message) => {
    const bridge = fakeBridge();
    const client = new BridgeClient(bridge);
    bridge.failNextSend(thrown);
    const operations = client.sendOperations([listProfiles, listProfiles]);
    await expect(operations).rejects.toThrow(message);
    await expect(operations).rejects.toBeInstanceOf(Error);
    bridge.failNextSend(thrown);
    await expect(client.sendCommand("connect", {})).rejects.toThrow(message);
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each<[string, "commandResult" | "result" | "resultPart", unknown, string]>([
    ["a command result that is no object", "commandResult", [1, 0], "The native bridge returned an invalid command result"],
    ["a command result with a negative handle", "commandResult", { handle: -1, statusCode: 0 }, "The native bridge returned an invalid command result"],
    ["a command result with a status above 32 bits", "commandResult", { handle: 1, statusCode: 2 ** 32 }, "The native bridge returned an invalid command result"],
    ["a command result with a numeric name", "commandResult", { handle: 1, statusCode: 0, statusCodeName: 0 }, "The native bridge returned an invalid command result"],
    ["a command result with a text retrying flag", "commandResult", { handle: 1, statusCode: 0, retrying: "yes" }, "The native bridge returned an invalid command result"],
    ["an operation result without service result", "result", { handle: 1 }, "The native bridge returned an invalid operation result"],
    ["an operation result with a fractional handle", "result", { handle: 1.5, serviceResult: 0 }, "The native bridge returned an invalid operation result"],
    ["an operation result with an unsafe handle", "result", { handle: 2 ** 53, serviceResult: 0 }, "The native bridge returned an invalid operation result"],
    ["a null operation result", "result", null, "The native bridge returned an invalid operation result"],
    ["a result part without references", "resultPart", { handle: 2 }, "The native bridge returned an invalid result part"],
    ["a result part whose references are no list", "resultPart", { handle: 2, references: {} }, "The native bridge returned an invalid result part"],
    ["a result part with both references and values", "resultPart", { handle: 2, references: [], values: [] }, "The native bridge returned an invalid result part"],
  ])("raises on %s and delivers nothing", async (_, kind, payload, message) => {
    const bridge = fakeBridge();
    const client = new BridgeClient(bridge);
    const command = client.sendCommand("connect", {});
    const operations = client.sendOperations([listProfiles]);
    expect(() => bridge[kind](payload)).toThrow(message);
    // The requests are still waiting for a valid answer.
    bridge.commandResult({ handle: 1, statusCode: 0 });
    bridge.result({ handle: 2, serviceResult: 0 });
    await expect(command).resolves.toEqual({ handle: 1, statusCode: 0 });
    await expect(operations).resolves.toEqual([{ handle: 2, serviceResult: 0 }]);
  });
});

describe("envelope size", () => {
  const utf8Envelope = (text: string) =>
    new TextEncoder().encode(JSON.stringify({ channel: "xqNative", message: text })).length;

  it.each([
    ["an empty text", ""],
    ["plain JSON", '{"kind":"operations","payload":[{"handle":1}]}'],
    ["quotes and backslashes", 'a"b\\c"'],
    ["short and long control escapes", "\n\t\r\b\f\u0001\u001f"],
    ["two- and three-byte characters", "é€ü中"],
    ["a surrogate pair", "x😀y"],
    ["a lone high surrogate", "x\ud83dy"],
    ["a lone low surrogate at the end", "x\ude00"],
  ])("counts %s as the posted UTF-8 envelope", (_case, text) => {
    expect(envelopeBytes(text)).toBe(utf8Envelope(text));
  });

  let bridge: FakeBridge;
  let client: BridgeClient;
  beforeEach(() => {
    bridge = fakeBridge();
    client = new BridgeClient(bridge);
  });
  afterEach(() => client.dispose());

  // Fills `profileId` so that the operations envelope of the client's first handle has exactly
  // `bytes` bytes (over by one filler when the filler is a two-byte character).
  const sizedOperation = (bytes: number, filler = "x"): BridgeOperation => {
    const base = envelopeBytes(JSON.stringify({ kind: "operations", payload: [{ handle: 1, operation: "DeleteConnectionProfile", profileId: "" }] }));
    const count = Math.ceil((bytes - base) / new TextEncoder().encode(filler).length);
    return { operation: "DeleteConnectionProfile", profileId: filler.repeat(count) };
  };
  const conversion = (characters: number): BridgeOperation => ({
    operation: "ConvertValueEncoding",
    direction: "decode",
    encoding: "binary",
    format: "base64",
    value: "A".repeat(characters),
    dataTypeId: "i=12",
  });

  it.each<[string, () => BridgeOperation[], string | null]>([
    ["an operation of exactly 1,048,576 bytes", () => [sizedOperation(1048576)], null],
    [
      "an operation one byte larger",
      () => [sizedOperation(1048577)],
      "The operations would take 1,048,577 bytes, more than the 1,048,576 bytes the native bridge accepts in one message.",
    ],
    [
      "an operation under the limit in characters but over it in bytes",
      () => [sizedOperation(1048578, "é")],
      "The operations would take 1,048,578 bytes, more than the 1,048,576 bytes",
    ],
    ["value-encoding conversions of 3 MB", () => [conversion(1500000), conversion(1500000)], null],
    [
      "value-encoding conversions over 32 MiB",
      () => [conversion(33554432)],
      "more than the 33,554,432 bytes the native bridge accepts in one message.",
    ],
    ["one write of 3 MB", () => [{ operation: "WriteTypedValue", nodeId: "ns=1;s=Big", attributeId: 13, dataTypeId: "i=11", valueJson: "1".repeat(3000000) }], null],
    [
      "a write over 32 MiB",
      () => [{ operation: "WriteTypedValue", nodeId: "ns=1;s=Big", attributeId: 13, dataTypeId: "i=11", valueJson: "1".repeat(33554432) }],
      "The write would take 33,554,",
    ],
    [
      "two writes over 1 MiB",
      () => [1, 2].map((n) => ({ operation: "WriteTypedValue", nodeId: `ns=1;s=Big${n}`, attributeId: 13, dataTypeId: "i=11", valueJson: "1".repeat(600000) })),
      "The operations would take 1,200,",
    ],
    [
      "a conversion batched with another operation over 1 MiB",
      () => [conversion(1048576), listProfiles],
      "more than the 1,048,576 bytes the native bridge accepts in one message.",
    ],
  ])("%s", async (_case, operations, refusal) => {
    const sent = client.sendOperations(operations(), 50);
    if (refusal === null) {
      expect(bridge.operationBatches).toHaveLength(1);
      await expect(sent).rejects.toThrow("timed out");
      return;
    }
    await expect(sent).rejects.toThrow(refusal);
    expect(bridge.operationBatches).toEqual([]);
    // Nothing was left pending for the refused handles.
    expect(() => bridge.result({ handle: 1, serviceResult: 0 })).not.toThrow();
  });

  it("refuses a command the intake would drop at once", async () => {
    const started = Date.now();
    await expect(client.sendCommand("connect", { endpointUrl: "x".repeat(1048576) })).rejects.toThrow(
      /^The command would take 1,048,\d{3} bytes, more than the 1,048,576 bytes the native bridge accepts in one message\.$/,
    );
    expect(Date.now() - started).toBeLessThan(defaultBridgeTimeoutMilliseconds);
    expect(bridge.commands).toEqual([]);
  });
});

describe("notification delivery", () => {
  it("calls batch listeners with the whole batch, then notification listeners one by one", async () => {
    const bridge = fakeBridge();
    const client = new BridgeClient(bridge);
    const seen: string[] = [];
    client.subscribeNotificationBatches((batch) => seen.push("batch " + batch.length));
    const stop = client.subscribeNotifications((notification) => seen.push("one " + (notification as { message: string }).message));
    client.subscribeNotifications((notification) => seen.push("two " + (notification as { message: string }).message));
    await flushMicrotasks();
    bridge.notification([log("a"), log("b")]);
    expect(seen).toEqual(["batch 2", "one a", "two a", "one b", "two b"]);
    stop();
    bridge.notification([log("c")]);
    expect(seen.slice(5)).toEqual(["batch 1", "two c"]);
  });

  it("hands data changes to the batch listeners only", async () => {
    const bridge = fakeBridge();
    const client = new BridgeClient(bridge);
    const batches: unknown[][] = [];
    const single: unknown[] = [];
    client.subscribeNotificationBatches((batch) => batches.push([...batch]));
    client.subscribeNotifications((notification) => single.push(notification));
    await flushMicrotasks();
    const change = { type: "dataChange", monitoredItem: 7, value: { Value: 1 } };
    bridge.notification([change, log("a"), change]);
    expect(batches).toEqual([[change, log("a"), change]]);
    expect(single).toEqual([log("a")]);
  });

  it("keeps the 128 newest batches that arrive before anyone listens and delivers them in order", async () => {
    const bridge = fakeBridge();
    const client = new BridgeClient(bridge);
    for (let index = 1; index <= 130; index += 1) bridge.notification([log(String(index))]);
    const seen: string[] = [];
    client.subscribeNotifications((notification) => seen.push((notification as { message: string }).message));
    client.subscribeNotificationBatches(() => {});
    expect(seen).toEqual([]);
    await flushMicrotasks();
    expect(seen).toHaveLength(maximumPendingNotificationBatches);
    expect(seen[0]).toBe("3");
    expect(seen.at(-1)).toBe("130");
  });

  it("does not let a batch overtake queued batches that wait for their flush", async () => {
    const bridge = fakeBridge();
    const client = new BridgeClient(bridge);
    bridge.notification([log("queued")]);
    const seen: string[] = [];
    client.subscribeNotifications((notification) => seen.push((notification as { message: string }).message));
    bridge.notification([log("later")]);
    await flushMicrotasks();
    expect(seen).toEqual(["queued", "later"]);
  });

  it("takes the batches the bridge queued before the client existed", async () => {
    const bridge = fakeBridge();
    bridge.notification([log("early")]);
    const client = new BridgeClient(bridge);
    const seen: BridgeNotification[] = [];
    client.subscribeNotifications((notification) => seen.push(notification));
    await flushMicrotasks();
    expect(seen).toEqual([log("early")]);
  });

  it("survives an invalid batch queued before construction and keeps the batches behind it", async () => {
    const bridge = fakeBridge();
    bridge.notification([{ type: "bogus" }]);
    bridge.notification([log("after")]);
    const raised: unknown[] = [];
    const original = globalThis.queueMicrotask;
    // The check failure is raised from a microtask of its own; catch it there.
    globalThis.queueMicrotask = (task) =>
      original(() => {
        try {
          task();
        } catch (error) {
          raised.push(error);
        }
      });
    let client: BridgeClient;
    try {
      client = new BridgeClient(bridge);
      await flushMicrotasks();
    } finally {
      globalThis.queueMicrotask = original;
    }
    expect(raised).toEqual([new Error("The native bridge returned an invalid notification")]);
    const seen: BridgeNotification[] = [];
    client.subscribeNotifications((notification) => seen.push(notification));
    await flushMicrotasks();
    expect(seen).toEqual([log("after")]);
  });

  it("drops the whole batch when one notification in it is invalid", async () => {
    const bridge = fakeBridge();
    const client = new BridgeClient(bridge);
    const seen: unknown[] = [];
    client.subscribeNotifications((notification) => seen.push(notification));
    client.subscribeNotificationBatches((batch) => seen.push(batch));
    await flushMicrotasks();
    expect(() => bridge.notification([log("fine"), { type: "dataChange", monitoredItem: -1 }])).toThrow(
      "The native bridge returned an invalid DataChange notification",
    );
    expect(() => bridge.notification({ type: "log" })).toThrow("The native bridge returned an invalid notification batch");
    expect(seen).toEqual([]);
  });

  it("delivers connection information with its session NodeIds in display form", async () => {
    const bridge = fakeBridge();
    const client = new BridgeClient(bridge);
    const seen: BridgeNotification[] = [];
    client.subscribeNotifications((notification) => seen.push(notification));
    await flushMicrotasks();
    const raw = {
      type: "connectionInfo",
      secureChannel: { securityMode: "None" },
      session: { sessionId: "ns=0;i=1234", authenticationToken: "ns=0;b=AAEC", timeout: 1200000 },
    };
    bridge.notification([raw]);
    expect(seen).toEqual([
      {
        type: "connectionInfo",
        secureChannel: { securityMode: "None" },
        session: { sessionId: "i=1234", authenticationToken: "b=AAEC", timeout: 1200000 },
      },
    ]);
    expect(raw.session.sessionId).toBe("ns=0;i=1234");
  });
});

describe("value JSON transport on the page", () => {
  it("is published for the bridge script, which decodes incoming texts with it", () => {
    new BridgeClient(fakeBridge());
    const codec = window.__xqValueJson!;
    const value = codec.parse('{"kind":"result","payload":{"handle":1,"serviceResult":0,"result":{"v":18446744073709551615}}}') as {
      payload: { result: { v: number } };
    };
    expect(numberText(value.payload.result, "v")).toBe("18446744073709551615");
    expect(codec.stringify(value.payload.result)).toBe('{"v":18446744073709551615}');
  });
});

describe("dispose", () => {
  it("rejects everything pending, stops the timers and silences the callbacks", async () => {
    vi.useFakeTimers();
    try {
      const bridge = fakeBridge();
      const client = new BridgeClient(bridge);
      const command = client.sendCommand("connect", {});
      const operations = client.sendOperations([listProfiles]);
      const seen: unknown[] = [];
      client.subscribeNotifications((notification) => seen.push(notification));
      client.dispose();
      client.dispose();
      await expect(command).rejects.toThrow("The native bridge client was disposed");
      await expect(operations).rejects.toThrow("The native bridge client was disposed");
      expect(vi.getTimerCount()).toBe(0);
      // The bridge's callbacks now do nothing, even with input that would fail the checks.
      expect(() => bridge.result({ bogus: true })).not.toThrow();
      expect(() => bridge.notification([{ type: "bogus" }])).not.toThrow();
      expect(() => client.allocateResourceHandle()).toThrow("The native bridge client was disposed");
      await expect(client.sendOperations([listProfiles])).rejects.toThrow("The native bridge client was disposed");
      await vi.runAllTimersAsync();
      expect(seen).toEqual([]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("leaves a newer client's callbacks in place", async () => {
    const bridge = fakeBridge();
    const older = new BridgeClient(bridge);
    const newer = new BridgeClient(bridge);
    older.dispose();
    const answer = newer.sendCommand("connect", {});
    bridge.commandResult({ handle: 1, statusCode: 0 });
    await expect(answer).resolves.toEqual({ handle: 1, statusCode: 0 });
    newer.dispose();
  });
});

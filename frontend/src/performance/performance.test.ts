import { describe, expect, it } from "vitest";
import {
  checkStatistics,
  currentRates,
  defaultPerformanceSettings,
  dialTicks,
  dropNode,
  invalidStatisticsMessage,
  messagesPerTurn,
  needlePosition,
  niceScale,
  notReadableNodeMessage,
  ratesBetween,
  startParameters,
  statisticsLine,
  tooManyNodesMessage,
  turnText,
  validatePerformanceSettings,
  zeroStatistics,
  type PerformanceNode,
  type PerformanceSettings,
  type PerformanceStatistics,
} from "./performance";

const variable = (index: number): PerformanceNode => ({
  nodeId: "ns=2;i=" + index,
  displayName: "V" + index,
  browseName: "2:V" + index,
  nodeClass: 2,
});

const settings = (change: Partial<PerformanceSettings> = {}): PerformanceSettings => ({
  ...defaultPerformanceSettings,
  nodes: [variable(1)],
  ...change,
});

const stats = (change: Partial<PerformanceStatistics>): PerformanceStatistics => ({ ...zeroStatistics, ...change });

describe("validating the workload", () => {
  it.each<[string, Partial<PerformanceSettings>, string | undefined]>([
    ["the defaults with one node", {}, undefined],
    ["no nodes", { nodes: [] }, "Drop at least one variable into Nodes to read."],
    // The duration is checked before the nodes, so an empty pane in timed mode names it first.
    ["an emptied duration before the nodes", { nodes: [], durationSeconds: Number.NaN }, "Duration must be 1–86,400 seconds."],
    ["duration 0", { durationSeconds: 0 }, "Duration must be 1–86,400 seconds."],
    ["duration 86,401", { durationSeconds: 86401 }, "Duration must be 1–86,400 seconds."],
    ["a fractional duration", { durationSeconds: 1.5 }, "Duration must be 1–86,400 seconds."],
    ["continuous mode ignores the duration", { mode: "continuous", durationSeconds: Number.NaN }, undefined],
    ["1,025 nodes", { nodes: Array.from({ length: 1025 }, (_unused, index) => variable(index)) }, tooManyNodesMessage],
    ["1,024 nodes", { nodes: Array.from({ length: 1024 }, (_unused, index) => variable(index)) }, undefined],
    ["reads per request 1,001", { readsPerRequest: 1001 }, "Reads per request must be 1–1,000."],
    ["an emptied reads per request", { readsPerRequest: Number.NaN }, "Reads per request must be 1–1,000."],
    ["17 clients", { clients: 17 }, "Number of clients must be 1–16."],
    ["0 clients", { clients: 0 }, "Number of clients must be 1–16."],
    ["outstanding 10,001", { outstandingPerClient: 10001 }, "Outstanding requests/client must be 1–10,000."],
    ["16 × 625 × 6 is within both totals", { clients: 16, outstandingPerClient: 625, readsPerRequest: 6 }, undefined],
    [
      "16 × 625 × 7 reads in flight",
      { clients: 16, outstandingPerClient: 625, readsPerRequest: 7 },
      "Limit the workload to 10,000 outstanding requests and 64,000 in-flight reads in total.",
    ],
    [
      "16 × 626 outstanding",
      { clients: 16, outstandingPerClient: 626 },
      "Limit the workload to 10,000 outstanding requests and 64,000 in-flight reads in total.",
    ],
  ])("%s", (_name, change, expected) => {
    expect(validatePerformanceSettings(settings(change))).toBe(expected);
  });

  it("sends the duration only in timed mode", () => {
    expect(startParameters(settings({ durationSeconds: 30 }))).toEqual({
      nodeIds: ["ns=2;i=1"],
      readsPerRequest: 1,
      clients: 1,
      outstandingPerClient: 1000,
      durationSeconds: 30,
    });
    expect(startParameters(settings({ mode: "continuous", durationSeconds: 30 })).durationSeconds).toBe(0);
  });
});

describe("dropping nodes", () => {
  it.each([
    ["a Variable", 2, "added"],
    ["a VariableType", 16, "added"],
    ["an Object", 1, "refused"],
    ["a Method", 4, "refused"],
  ])("%s is %s", (_name, nodeClass, kind) => {
    const outcome = dropNode(settings({ nodes: [] }), { ...variable(9), nodeClass });
    expect(outcome.kind).toBe(kind);
    if (outcome.kind === "refused") expect(outcome.message).toBe(notReadableNodeMessage);
  });

  it("keeps one chip per node id and refuses the 1,025th node", () => {
    expect(dropNode(settings(), variable(1)).kind).toBe("duplicate");
    const full = settings({ nodes: Array.from({ length: 1024 }, (_unused, index) => variable(index)) });
    expect(dropNode(full, variable(5000))).toEqual({ kind: "refused", message: tooManyNodesMessage });
    const added = dropNode(settings(), variable(2));
    expect(added.kind === "added" && added.settings.nodes.map((node) => node.nodeId)).toEqual(["ns=2;i=1", "ns=2;i=2"]);
  });
});

describe("checking the statistics", () => {
  const valid = { ...zeroStatistics, running: true, completed: 12, elapsedSeconds: 1.5 };

  it("takes a complete answer and keeps only its known members", () => {
    expect(checkStatistics({ ...valid, extra: "ignored" })).toEqual(valid);
  });

  it.each<[string, unknown]>([
    ["null", null],
    ["an array", []],
    ["a missing member", { ...valid, bytes: undefined }],
    ["a flag as a number", { ...valid, running: 1 }],
    ["a negative counter", { ...valid, errors: -1 }],
    ["a counter as text", { ...valid, completed: "12" }],
    ["an infinite duration", { ...valid, elapsedSeconds: Number.POSITIVE_INFINITY }],
  ])("refuses %s", (_name, answer) => {
    expect(() => checkStatistics(answer)).toThrow(invalidStatisticsMessage);
  });
});

describe("rates", () => {
  it.each<[string, Partial<PerformanceStatistics>, Partial<PerformanceStatistics>, { messages: number; kbytes: number }]>([
    ["an interval", { completed: 100, bytes: 8000, elapsedSeconds: 1 }, { completed: 400, bytes: 32000, elapsedSeconds: 1.5 }, { messages: 600, kbytes: 48 }],
    ["a clock that stood still", { completed: 1, elapsedSeconds: 2 }, { completed: 5, elapsedSeconds: 2 }, { messages: 0, kbytes: 0 }],
    ["a clock that went back", { elapsedSeconds: 3 }, { completed: 5, elapsedSeconds: 2 }, { messages: 0, kbytes: 0 }],
    ["fewer completions", { completed: 10, elapsedSeconds: 1 }, { completed: 9, elapsedSeconds: 2 }, { messages: 0, kbytes: 0 }],
    ["fewer bytes", { bytes: 10, elapsedSeconds: 1 }, { completed: 9, bytes: 5, elapsedSeconds: 2 }, { messages: 0, kbytes: 0 }],
  ])("%s", (_name, before, after, expected) => {
    expect(ratesBetween(stats(before), stats({ running: true, ...after }))).toEqual(expected);
  });

  it("shows interval rates while running and whole-run averages once stopped", () => {
    const previous = stats({ running: true, completed: 900, bytes: 9000, elapsedSeconds: 9 });
    const last = { completed: 1000, bytes: 10000, elapsedSeconds: 10 };
    expect(currentRates(previous, stats({ running: true, ...last }))).toEqual({ messages: 100, kbytes: 1 });
    expect(currentRates(previous, stats({ running: false, ...last }))).toEqual({ messages: 100, kbytes: 1 });
    const uneven = stats({ running: true, completed: 100, bytes: 1000, elapsedSeconds: 9 });
    expect(currentRates(uneven, stats({ running: false, ...last }))).toEqual({ messages: 100, kbytes: 1 });
    expect(currentRates(uneven, stats({ running: true, ...last }))).toEqual({ messages: 900, kbytes: 9 });
  });
});

describe("the dials", () => {
  it.each([
    [0, 1000],
    [999, 1000],
    [1000, 1000],
    [1234, 2000],
    [2001, 5000],
    [5000, 5000],
    [7400, 10000],
    [10001, 20000],
    [Number.NaN, 1000],
  ])("a kbytes peak of %d gives a maximum of %d", (peak, maximum) => {
    expect(niceScale(peak)).toBe(maximum);
  });

  it.each<[string, number, number, boolean, { turn: number; angle: number }]>([
    ["zero", 0, 1000, false, { turn: 0, angle: 150 }],
    ["half", 500, 1000, false, { turn: 0, angle: 270 }],
    ["a single-turn dial stops at its end", 5000, 1000, false, { turn: 0, angle: 390 }],
    ["a negative value", -5, 1000, false, { turn: 0, angle: 150 }],
    ["not a number", Number.NaN, 1000, true, { turn: 0, angle: 150 }],
    ["the end of the first turn", messagesPerTurn, messagesPerTurn, true, { turn: 0, angle: 390 }],
    ["750,000 on the second turn", 750000, messagesPerTurn, true, { turn: 1, angle: 150 + 360 + 120 }],
  ])("%s", (_name, value, maximum, multiTurn, expected) => {
    expect(needlePosition(value, maximum, multiTurn)).toEqual(expected);
  });

  it("labels the turns beyond the first with their offset", () => {
    expect(turnText(0, messagesPerTurn)).toBeUndefined();
    expect(turnText(1, messagesPerTurn)).toBe("Turn 2 · +500K");
  });

  it("draws 41 ticks over 240 degrees with a label on every fifth", () => {
    const ticks = dialTicks(messagesPerTurn);
    expect(ticks).toHaveLength(41);
    expect([ticks[0].angle, ticks[40].angle]).toEqual([150, 390]);
    expect(ticks.filter((tick) => tick.major).map((tick) => tick.label)).toEqual([
      "0", "62.5K", "125K", "187.5K", "250K", "312.5K", "375K", "437.5K", "500K",
    ]);
  });
});

describe("the statistics line", () => {
  it("appears once the run has taken time and groups its digits", () => {
    expect(statisticsLine(zeroStatistics)).toBeUndefined();
    expect(
      statisticsLine(stats({ elapsedSeconds: 1, connectedClients: 2, outstanding: 1500, completed: 1234567, bytes: 9876543, errors: 0 })),
    ).toBe("2 connected · 1,500 outstanding · 1,234,567 responses · 9,877 kByte values · 0 errors.");
  });
});

import { describe, expect, it } from "vitest";
import {
  TrendBuffer,
  createTrendBuffer,
  recordDataValue,
  sparklinePath,
  trendBucketCount,
  trendSnapshotOf,
  type TrendSnapshot,
} from "./shortcut-trends";

function buffer(points: readonly [number, number | null][]): TrendBuffer {
  const made = new TrendBuffer();
  for (const [time, value] of points) made.append(time, value);
  return made;
}

describe("TrendBuffer", () => {
  it("keeps first, minimum, maximum and last of a second in time order", () => {
    const snapshot = buffer([
      [1000, 5],
      [1100, 9],
      [1200, 1],
      [1300, 4],
      [1400, 6],
    ]).snapshot();
    expect(snapshot).toEqual({
      startedAt: 1000,
      boolean: false,
      points: [
        { time: 1000, value: 5 },
        { time: 1100, value: 9 },
        { time: 1200, value: 1 },
        { time: 1400, value: 6 },
      ],
    });
  });

  it.each([
    ["an older time than the newest point", [[2000, 1], [1999, 2]], [[2000, 1]]],
    ["a time that is not finite", [[1000, 1], [Number.NaN, 2]], [[1000, 1]]],
    ["a value that is not finite", [[1000, 1], [1500, Number.POSITIVE_INFINITY]], [[1000, 1]]],
  ] as const)("ignores %s", (_case, points, expected) => {
    const snapshot = buffer(points as unknown as [number, number | null][]).snapshot();
    expect(snapshot?.points.map((point) => [point.time, point.value])).toEqual(expected);
  });

  it("shows a second with a gap as a null point at its start and its last point", () => {
    const snapshot = buffer([
      [1000, 3],
      [2000, 4],
      [2300, null],
      [2600, 7],
    ]).snapshot();
    expect(snapshot?.points).toEqual([
      { time: 1000, value: 3 },
      { time: 2000, value: null },
      { time: 2600, value: 7 },
    ]);
  });

  it("drops old buckets but keeps the one covering the window's left edge", () => {
    const made = buffer([
      [0, 1],
      [1000, 2],
      [2000, 3],
      [302000, 4],
    ]);
    // 302000 - 300000 = 2000: the bucket of second 1 ends before the edge, second 2 covers it.
    expect(made.snapshot()?.points.map((point) => point.time)).toEqual([1000, 2000, 302000]);
    made.append(302500, 5);
    expect(made.snapshot()?.points.map((point) => point.time)).toEqual([2000, 302000, 302500]);
  });

  it("never holds more buckets than its ring", () => {
    const ring = new TrendBuffer();
    for (let second = 0; second < trendBucketCount + 5; second += 1) ring.append(second * 1000, second);
    const points = ring.snapshot()?.points ?? [];
    expect(points).toHaveLength(trendBucketCount);
    expect(points[0]).toEqual({ time: 5000, value: 5 });
  });

  it("is rebuilt from its snapshot", () => {
    const made = buffer([
      [1000, 1],
      [1200, 8],
      [2000, null],
      [3000, 2],
    ]);
    const snapshot = made.snapshot()!;
    expect(TrendBuffer.fromSnapshot(snapshot).snapshot()).toEqual(snapshot);
    expect(new TrendBuffer().snapshot()).toBeUndefined();
  });
});

describe("recordDataValue", () => {
  it.each([
    ["a number", { UaType: 11, Value: 21.5 }, true, 21.5, false],
    ["a wrapped number", { Value: { UaType: 6, Value: 4 } }, true, 4, false],
    ["a boolean", { UaType: 1, Value: true }, true, 1, true],
    ["an uncertain status", { UaType: 11, Value: 3, Status: 0x40000000 }, true, null, false],
    ["a bad status object", { Status: { Code: 0x80340000, Symbol: "BadNodeIdUnknown" } }, true, null, false],
    ["a string", { UaType: 12, Value: "open" }, false, null, false],
  ])("records %s", (_case, dataValue, trended, value, boolean) => {
    const made = new TrendBuffer();
    expect(recordDataValue(made, 1000, dataValue)).toBe(trended);
    expect(made.snapshot()).toEqual({ startedAt: 1000, boolean, points: [{ time: 1000, value }] });
  });

  it("answers false through the store's trend when a value cannot be trended", () => {
    const trend = createTrendBuffer();
    expect(trend.add(1000, { Value: 1 })).toBe(true);
    expect(trend.add(2000, { Value: "x" })).toBe(false);
  });
});

describe("trendSnapshotOf", () => {
  it("keeps only well-formed points of another window's history", () => {
    expect(trendSnapshotOf({ startedAt: 5, boolean: true, points: [{ time: 5, value: 1 }, { time: "6" }, null] })).toEqual({
      startedAt: 5,
      boolean: true,
      points: [{ time: 5, value: 1 }],
    });
    expect(trendSnapshotOf([])).toBeUndefined();
    expect(trendSnapshotOf({ points: [] })).toBeUndefined();
  });
});

describe("sparklinePath", () => {
  const numeric = (points: [number, number | null][], startedAt = points[0][0]): TrendSnapshot => ({
    startedAt,
    boolean: false,
    points: points.map(([time, value]) => ({ time, value })),
  });

  it.each([
    ["no snapshot", undefined, 1000, 100, ""],
    ["no width", numeric([[0, 1]]), 1000, 0, ""],
    ["a flat line in the middle", numeric([[0, 4], [500, 4]]), 1000, 100, "M0.00,10.00 L50.00,10.00 H100.00"],
    ["a rising line", numeric([[0, 0], [1000, 10]]), 1000, 100, "M0.00,18.00 L100.00,2.00 H100.00"],
    ["a gap ends the run", numeric([[0, 0], [250, null], [500, 10], [1000, 0]]), 1000, 100, "M0.00,18.00 M50.00,2.00 L100.00,18.00 H100.00"],
    ["a trailing gap leaves the line open", numeric([[0, 0], [500, 10], [800, null]]), 1000, 100, "M0.00,18.00 L50.00,2.00"],
  ])("draws %s", (_case, snapshot, now, width, expected) => {
    expect(sparklinePath(snapshot, now, width)).toBe(expected);
  });

  it("steps a boolean trend on a 0 to 1 scale", () => {
    const snapshot: TrendSnapshot = { startedAt: 0, boolean: true, points: [{ time: 0, value: 0 }, { time: 500, value: 1 }] };
    expect(sparklinePath(snapshot, 1000, 100)).toBe("M0.00,18.00 H50.00 V2.00 H100.00");
  });

  it("shows five minutes once the trend is older, with the last point before the window", () => {
    const snapshot = numeric([[0, 0], [100000, 5], [400000, 10]]);
    // Window 100000..400000: the point at 0 is the last one before it and sits on the edge.
    expect(sparklinePath(snapshot, 400000, 300)).toBe("M0.00,18.00 L0.00,10.00 L300.00,2.00 H300.00");
    // At 450000 the window starts at 150000: only the point at 100000 is kept from before it.
    expect(sparklinePath(snapshot, 450000, 300)).toBe("M0.00,18.00 L250.00,2.00 H300.00");
  });

  it("keeps the order of values near the limits of a double", () => {
    const snapshot = numeric([[0, -1.7e308], [1000, 1.7e308]]);
    expect(sparklinePath(snapshot, 1000, 100)).toBe("M0.00,18.00 L100.00,2.00 H100.00");
  });
});

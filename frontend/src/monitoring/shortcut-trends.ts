// The five-minute trend of a shortcut: a ring of one bucket per second of receive time, which
// keeps a fast value at four points a second however often it changes, and the sparkline path
// drawn from it.
import { statusCodeOf, type StatusCodeValue } from "../shared/status-code";

export const trendBucketCount = 302;
export const trendWindowMilliseconds = 300000;
export const sparklineHeight = 20;

export interface TrendPoint {
  time: number;
  value: number | null;
}

export interface TrendSnapshot {
  startedAt: number;
  boolean: boolean;
  points: TrendPoint[];
}

interface Bucket {
  second: number;
  first: TrendPoint;
  last: TrendPoint;
  minimum: TrendPoint;
  maximum: TrendPoint;
  gap: boolean;
}

const uncertainOrBad = 0x40000000;

export class TrendBuffer {
  // Oldest first; at most `trendBucketCount` entries.
  private buckets: Bucket[] = [];
  startedAt: number | undefined;
  boolean = false;

  constructor(startedAt?: number, boolean = false) {
    this.startedAt = startedAt;
    this.boolean = boolean;
  }

  static fromSnapshot(snapshot: TrendSnapshot): TrendBuffer {
    const buffer = new TrendBuffer(snapshot.startedAt, snapshot.boolean);
    for (const point of snapshot.points) buffer.append(point.time, point.value);
    return buffer;
  }

  /** Adds a point; false when it was ignored (not a number, or older than the newest one). */
  append(time: number, value: number | null): boolean {
    if (!Number.isFinite(time)) return false;
    if (value !== null && (typeof value !== "number" || !Number.isFinite(value))) return false;
    const newest = this.buckets[this.buckets.length - 1];
    if (newest && newest.last.time > time) return false;
    this.startedAt ??= time;
    const point = { time, value };
    const second = Math.floor(time / 1000);
    if (newest && newest.second === second) {
      newest.last = point;
      if (value === null) newest.gap = true;
      else {
        if (newest.minimum.value === null || value < newest.minimum.value) newest.minimum = point;
        if (newest.maximum.value === null || value > newest.maximum.value) newest.maximum = point;
      }
    } else {
      if (this.buckets.length >= trendBucketCount) this.buckets.shift();
      this.buckets.push({ second, first: point, last: point, minimum: point, maximum: point, gap: value === null });
    }
    // The oldest bucket stays while it still covers the window's left edge.
    while (this.buckets.length > 1 && this.buckets[1].last.time < time - trendWindowMilliseconds) this.buckets.shift();
    return true;
  }

  snapshot(): TrendSnapshot | undefined {
    if (this.startedAt === undefined || this.buckets.length === 0) return undefined;
    const points: TrendPoint[] = [];
    for (const bucket of this.buckets) {
      if (bucket.gap) {
        points.push({ time: bucket.first.time, value: null });
        if (bucket.last !== bucket.first) points.push(bucket.last);
        continue;
      }
      const distinct = [...new Set([bucket.first, bucket.minimum, bucket.maximum, bucket.last])];
      distinct.sort((a, b) => a.time - b.time);
      points.push(...distinct);
    }
    return { startedAt: this.startedAt, boolean: this.boolean, points };
  }
}

/** The number a DataValue contributes to a trend: null for a gap, undefined when it has none. */
export function trendValueOf(dataValue: unknown): { value: number | null; boolean?: boolean } | undefined {
  const record = typeof dataValue === "object" && dataValue !== null ? (dataValue as Record<string, unknown>) : {};
  let value = record.Value;
  if (typeof value === "object" && value !== null && "UaType" in value) value = (value as { Value?: unknown }).Value;
  if (statusCodeOf(record.Status as StatusCodeValue | undefined) >= uncertainOrBad) return { value: null };
  if (typeof value === "boolean") return { value: value ? 1 : 0, boolean: true };
  if (typeof value === "number" && Number.isFinite(value)) return { value, boolean: false };
  return undefined;
}

/**
 * Records a received DataValue. False when the value cannot be trended (a string, a structure);
 * it is then recorded as a gap and the caller drops the trend.
 */
export function recordDataValue(buffer: TrendBuffer, time: number, dataValue: unknown): boolean {
  const point = trendValueOf(dataValue);
  if (!point) {
    buffer.append(time, null);
    return false;
  }
  if (point.boolean !== undefined) buffer.boolean = point.boolean;
  buffer.append(time, point.value);
  return true;
}

/** The trend the shortcut store keeps per shortcut. */
export interface ShortcutTrend {
  add(time: number, dataValue: unknown): boolean;
  snapshot(): TrendSnapshot | undefined;
}

export function createTrendBuffer(): ShortcutTrend {
  const buffer = new TrendBuffer();
  return {
    add: (time, dataValue) => recordDataValue(buffer, time, dataValue),
    snapshot: () => buffer.snapshot(),
  };
}

/** A trend snapshot as it arrived from another window, or undefined when it is not one. */
export function trendSnapshotOf(raw: unknown): TrendSnapshot | undefined {
  if (typeof raw !== "object" || raw === null) return undefined;
  const { startedAt, boolean, points } = raw as Record<string, unknown>;
  if (typeof startedAt !== "number" || !Number.isFinite(startedAt) || !Array.isArray(points)) return undefined;
  const kept: TrendPoint[] = [];
  for (const point of points) {
    if (typeof point !== "object" || point === null) continue;
    const { time, value } = point as Record<string, unknown>;
    if (typeof time === "number" && (value === null || typeof value === "number")) kept.push({ time, value });
  }
  return { startedAt, boolean: boolean === true, points: kept };
}

const coordinate = (value: number) => value.toFixed(2);

/**
 * The SVG path of a sparkline `width` pixels wide at time `now`. The window grows from the
 * first point until it spans five minutes; a gap ends the line and the next value starts a
 * new one.
 */
export function sparklinePath(snapshot: TrendSnapshot | undefined, now: number, width: number, height = sparklineHeight): string {
  if (!snapshot || snapshot.points.length === 0 || !(width > 0)) return "";
  const start = Math.max(snapshot.startedAt, now - trendWindowMilliseconds);
  const end = Math.max(start + 1, now);
  const before = snapshot.points.filter((point) => point.time < start);
  const used = [...before.slice(-1), ...snapshot.points.filter((point) => point.time >= start && point.time <= end)];
  if (used.length === 0) return "";

  let minimum = 0;
  let maximum = 1;
  if (!snapshot.boolean) {
    const values = used.map((point) => point.value).filter((value): value is number => value !== null);
    if (values.length === 0) return "";
    minimum = Math.min(...values);
    maximum = Math.max(...values);
  }
  // Scaled before subtracting so that values near the limits of a double keep their order.
  const scale = Math.max(Math.abs(minimum), Math.abs(maximum), 1);
  const low = minimum / scale;
  const span = maximum / scale - low;
  const x = (time: number) => Math.min(width, Math.max(0, ((time - start) / (end - start)) * width));
  const y = (value: number) => (span === 0 ? height / 2 : height - 2 - (height - 4) * ((value / scale - low) / span));

  const parts: string[] = [];
  let running = false;
  for (const point of used) {
    if (point.value === null) {
      running = false;
      continue;
    }
    const px = coordinate(x(point.time));
    const py = coordinate(y(point.value));
    if (!running) parts.push(`M${px},${py}`);
    else if (snapshot.boolean) parts.push(`H${px}`, `V${py}`);
    else parts.push(`L${px},${py}`);
    running = true;
  }
  if (running) parts.push(`H${coordinate(width)}`);
  return parts.join(" ");
}

const twoDigits = (value: number) => String(value).padStart(2, "0");

/** "14:03:07.042": the local 24-hour time of day with milliseconds. */
export function localTimeWithMilliseconds(milliseconds: number): string {
  const date = new Date(milliseconds);
  if (Number.isNaN(date.getTime())) return "";
  return (
    `${twoDigits(date.getHours())}:${twoDigits(date.getMinutes())}:${twoDigits(date.getSeconds())}.` +
    String(date.getMilliseconds()).padStart(3, "0")
  );
}

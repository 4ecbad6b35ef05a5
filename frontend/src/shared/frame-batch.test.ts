import { describe, expect, it, vi } from "vitest";
import { frameBatch, frameSubscription, spacedFrames, throttledFrames, type FrameScheduler } from "./frame-batch";

function manualFrames() {
  const callbacks = new Map<number, () => void>();
  let next = 0;
  const schedule: FrameScheduler = (callback) => {
    const id = next++;
    callbacks.set(id, callback);
    return () => callbacks.delete(id);
  };
  const runFrame = () => {
    const due = [...callbacks.values()];
    callbacks.clear();
    due.forEach((callback) => callback());
  };
  return { schedule, runFrame, scheduled: () => callbacks.size };
}

describe("frameBatch", () => {
  it("delivers a burst once, in order, at the next frame", () => {
    const frames = manualFrames();
    const delivered: number[][] = [];
    const batch = frameBatch<number>((items) => delivered.push(items), frames.schedule);
    batch.push(1);
    batch.push(2, 3);
    expect(frames.scheduled()).toBe(1);
    expect(delivered).toEqual([]);
    frames.runFrame();
    expect(delivered).toEqual([[1, 2, 3]]);
    frames.runFrame();
    batch.push(4);
    frames.runFrame();
    expect(delivered).toEqual([[1, 2, 3], [4]]);
  });

  it("delivers at once on flush and not again at the frame; cancel drops what waits", () => {
    const frames = manualFrames();
    const delivered: number[][] = [];
    const batch = frameBatch<number>((items) => delivered.push(items), frames.schedule);
    batch.push(1);
    batch.flush();
    expect(delivered).toEqual([[1]]);
    expect(frames.scheduled()).toBe(0);
    batch.flush();
    batch.push(2);
    batch.cancel();
    frames.runFrame();
    expect(delivered).toEqual([[1]]);
    batch.push(3);
    frames.runFrame();
    expect(delivered).toEqual([[1], [3]]);
  });

  it("keeps items pushed while it delivers for the next frame", () => {
    const frames = manualFrames();
    const delivered: number[][] = [];
    const batch = frameBatch<number>((items) => {
      delivered.push(items);
      if (items[0] === 1) batch.push(2);
    }, frames.schedule);
    batch.push(1);
    frames.runFrame();
    expect(delivered).toEqual([[1]]);
    frames.runFrame();
    expect(delivered).toEqual([[1], [2]]);
  });

  it("waits the pause and then a frame with spaced frames; a cancel stops both", () => {
    vi.useFakeTimers();
    try {
      const frames = manualFrames();
      const delivered: number[][] = [];
      const batch = frameBatch<number>((items) => delivered.push(items), spacedFrames(150, frames.schedule));
      batch.push(1);
      vi.advanceTimersByTime(149);
      batch.push(2);
      expect(frames.scheduled()).toBe(0);
      vi.advanceTimersByTime(1);
      frames.runFrame();
      expect(delivered).toEqual([[1, 2]]);
      batch.push(3);
      vi.advanceTimersByTime(150);
      batch.cancel();
      frames.runFrame();
      batch.push(4);
      batch.cancel();
      vi.advanceTimersByTime(150);
      frames.runFrame();
      expect(delivered).toEqual([[1, 2]]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("delivers a change after a quiet spell on the next frame and a stream once per spell", () => {
    vi.useFakeTimers();
    try {
      const frames = manualFrames();
      const delivered: number[][] = [];
      const batch = frameBatch<number>(
        (items) => delivered.push(items),
        throttledFrames(1000, frames.schedule, () => Date.now()),
      );
      batch.push(1);
      frames.runFrame();
      expect(delivered).toEqual([[1]]);
      // A stream: what comes within the spell waits for its end, then for a frame.
      vi.advanceTimersByTime(300);
      batch.push(2);
      batch.push(3);
      frames.runFrame();
      expect(delivered).toEqual([[1]]);
      vi.advanceTimersByTime(699);
      frames.runFrame();
      expect(delivered).toEqual([[1]]);
      vi.advanceTimersByTime(1);
      frames.runFrame();
      expect(delivered).toEqual([[1], [2, 3]]);
      // The spell counts from the last delivery: after a quiet second the next change goes out at once.
      vi.advanceTimersByTime(1000);
      batch.push(4);
      frames.runFrame();
      expect(delivered).toEqual([[1], [2, 3], [4]]);
      // A cancel stops both the wait and the frame.
      batch.push(5);
      vi.advanceTimersByTime(1000);
      batch.cancel();
      frames.runFrame();
      batch.push(6);
      batch.cancel();
      vi.advanceTimersByTime(1000);
      frames.runFrame();
      expect(delivered).toEqual([[1], [2, 3], [4]]);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("frameSubscription", () => {
  it("tells a listener once at the frame after a burst of changes, and not after it unsubscribed", () => {
    const frames = manualFrames();
    const listeners = new Set<() => void>();
    const change = () => listeners.forEach((listener) => listener());
    const subscribe = frameSubscription((listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    }, frames.schedule);
    const told: string[] = [];
    const stopFirst = subscribe(() => told.push("first"));
    subscribe(() => told.push("second"));
    change();
    change();
    change();
    expect(told).toEqual([]);
    frames.runFrame();
    expect(told).toEqual(["first", "second"]);
    frames.runFrame();
    expect(told).toEqual(["first", "second"]);
    // Gone while a frame waits: the frame tells only the one still subscribed.
    change();
    stopFirst();
    frames.runFrame();
    expect(told).toEqual(["first", "second", "second"]);
    expect(listeners.size).toBe(1);
  });
});

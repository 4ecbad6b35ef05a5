import { describe, expect, it, vi } from "vitest";
import {
  browserPreloadScheduler,
  onceLoader,
  startIdlePreload,
  type PreloadScheduler,
} from "./on-demand";

function deferred<T = void>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("onceLoader", () => {
  it("loads once and gives every caller the same promise", async () => {
    const load = vi.fn(() => Promise.resolve("pane"));
    const loader = onceLoader(load);
    const first = loader();
    expect(loader()).toBe(first);
    await first;
    expect(loader()).toBe(first);
    expect(load).toHaveBeenCalledTimes(1);
  });

  it("tries again after a failed load", async () => {
    const load = vi
      .fn<() => Promise<string>>()
      .mockRejectedValueOnce(new Error("chunk missing"))
      .mockResolvedValueOnce("pane");
    const loader = onceLoader(load);
    const failed = loader();
    expect(loader()).toBe(failed);
    await expect(failed).rejects.toThrow("chunk missing");
    await expect(loader()).resolves.toBe("pane");
    expect(load).toHaveBeenCalledTimes(2);
  });
});

// A scheduler that runs nothing by itself, so a test can step frames and idle slots.
class SteppedScheduler implements PreloadScheduler {
  frames: (() => void)[] = [];
  idles: (() => void)[] = [];
  frame(callback: () => void) {
    this.frames.push(callback);
    return () => this.frames.splice(this.frames.indexOf(callback) >>> 0, 1);
  }
  idle(callback: () => void) {
    this.idles.push(callback);
    return () => this.idles.splice(this.idles.indexOf(callback) >>> 0, 1);
  }
  runFrame() {
    this.frames.shift()!();
  }
  runIdle() {
    this.idles.shift()!();
  }
}

function loaders(count: number) {
  const loads = Array.from({ length: count }, () => deferred());
  const started: number[] = [];
  const list = loads.map((load, index) => () => {
    started.push(index);
    return load.promise;
  });
  return { loads, started, list };
}

describe("startIdlePreload", () => {
  it("waits two frames, then starts loaders one idle slot each, at most two in flight", async () => {
    const scheduler = new SteppedScheduler();
    const { loads, started, list } = loaders(4);
    startIdlePreload(list, scheduler);
    expect(scheduler.idles).toHaveLength(0);
    scheduler.runFrame();
    expect(scheduler.idles).toHaveLength(0);
    scheduler.runFrame();
    expect(started).toEqual([]);

    scheduler.runIdle();
    expect(started).toEqual([0]);
    scheduler.runIdle();
    expect(started).toEqual([0, 1]);
    expect(scheduler.idles).toHaveLength(0);

    loads[1].reject(new Error("offline"));
    await settle();
    scheduler.runIdle();
    expect(started).toEqual([0, 1, 2]);
    expect(scheduler.idles).toHaveLength(0);

    loads[0].resolve();
    await settle();
    scheduler.runIdle();
    expect(started).toEqual([0, 1, 2, 3]);
    loads[2].resolve();
    loads[3].resolve();
    await settle();
    expect(scheduler.idles).toHaveLength(0);
  });

  it.each([
    ["during the first frame", 0],
    ["during the second frame", 1],
    ["with an idle slot pending", 2],
  ])("stopped %s cancels what is scheduled and starts nothing more", async (_name, frames) => {
    const scheduler = new SteppedScheduler();
    const { loads, started, list } = loaders(3);
    const stop = startIdlePreload(list, scheduler);
    for (let i = 0; i < frames; i += 1) scheduler.runFrame();
    if (frames === 2) {
      scheduler.runIdle();
      expect(started).toEqual([0]);
    }
    stop();
    expect(scheduler.frames).toHaveLength(0);
    expect(scheduler.idles).toHaveLength(0);
    loads[0].resolve();
    await settle();
    expect(scheduler.idles).toHaveLength(0);
    expect(started).toEqual(frames === 2 ? [0] : []);
  });

  it("ignores a loader that throws instead of rejecting", async () => {
    const scheduler = new SteppedScheduler();
    const second = vi.fn(() => Promise.resolve());
    startIdlePreload(
      [
        () => {
          throw new Error("broken");
        },
        second,
      ],
      scheduler,
    );
    scheduler.runFrame();
    scheduler.runFrame();
    scheduler.runIdle();
    scheduler.runIdle();
    expect(second).toHaveBeenCalledTimes(1);
  });
});

describe("browserPreloadScheduler", () => {
  function fakeWindow(withIdle: boolean) {
    return {
      requestAnimationFrame: vi.fn(() => 1),
      cancelAnimationFrame: vi.fn(),
      setTimeout: vi.fn(() => 2),
      clearTimeout: vi.fn(),
      ...(withIdle ? { requestIdleCallback: vi.fn(() => 3), cancelIdleCallback: vi.fn() } : {}),
    };
  }

  it("uses an idle callback with a 100 ms time-out where there is one", () => {
    const target = fakeWindow(true);
    const cancel = browserPreloadScheduler(target as never).idle(() => undefined);
    expect(target.requestIdleCallback).toHaveBeenCalledWith(expect.any(Function), {
      timeout: 100,
    });
    expect(target.setTimeout).not.toHaveBeenCalled();
    cancel();
    expect(target.cancelIdleCallback).toHaveBeenCalledWith(3);
  });

  it("falls back to a 16 ms timer without idle callbacks", () => {
    const target = fakeWindow(false);
    const cancel = browserPreloadScheduler(target as never).idle(() => undefined);
    expect(target.setTimeout).toHaveBeenCalledWith(expect.any(Function), 16);
    cancel();
    expect(target.clearTimeout).toHaveBeenCalledWith(2);
  });

  it("waits for punctual timer ticks before it calls the idle callback, and not forever", () => {
    let clock = 0;
    const timers: (() => void)[] = [];
    const target = {
      ...fakeWindow(false),
      setTimeout: vi.fn((callback: () => void) => timers.push(callback)),
      performance: { now: () => clock },
    };
    const tick = (milliseconds: number) => {
      clock += milliseconds;
      timers.shift()?.();
    };
    const idle = vi.fn();
    browserPreloadScheduler(target as never).idle(idle);
    tick(16);
    tick(300); // a long task held the page
    tick(16);
    expect(idle).not.toHaveBeenCalled();
    tick(16);
    expect(idle).toHaveBeenCalledOnce();

    const busy = vi.fn();
    browserPreloadScheduler(target as never).idle(busy);
    while (timers.length > 0 && busy.mock.calls.length === 0) tick(100);
    expect(busy).toHaveBeenCalledOnce();
    expect(clock).toBeLessThan(3000 + 1000);
  });
});

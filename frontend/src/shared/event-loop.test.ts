import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { pauseAfter } from "./event-loop";

describe("pauseAfter", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  // Each row: the clock at each call, and whether that call gave the page's other tasks their
  // turn. The count starts at the first call and again once a yield has ended.
  it.each([
    ["steps within the budget share the task", [0, 5, 23], [false, false, false]],
    ["the step that ends the budget yields", [100, 110, 124], [false, false, true]],
    ["after a yield the count starts again", [0, 30, 40, 53, 54], [false, true, false, false, true]],
  ])("%s", async (_name, clock, yielded) => {
    let now = 0;
    const pause = pauseAfter(24, () => now);
    const seen: boolean[] = [];
    for (const at of clock) {
      now = at;
      const done = pause();
      seen.push(vi.getTimerCount() > 0);
      await vi.runAllTimersAsync();
      await done;
    }
    expect(seen).toEqual(yielded);
  });
});

import { describe, expect, it } from "vitest";
import { holdIdleWork } from "../shared/idle-work";
import type { PreloadScheduler } from "../shared/on-demand";
import { preparePanesWhileIdle } from "./pane-preparation";

// Idle slots that come only when the test gives them.
class SteppedIdle implements PreloadScheduler {
  idles: (() => void)[] = [];
  frame(): () => void {
    throw new Error("no frames are asked for");
  }
  idle(callback: () => void) {
    this.idles.push(callback);
    return () => this.idles.splice(this.idles.indexOf(callback) >>> 0, 1);
  }
  async runIdle() {
    this.idles.shift()!();
    await settle();
  }
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

// Panes whose steps are written to `log`; a pane's making ends when the test says so.
function panes(names: string[], failing: string[] = []) {
  const log: string[] = [];
  const made = new Set<string>();
  const finish = new Map<string, () => void>();
  const steps = names.map((name) => ({
    made: () => made.has(name),
    load: () => {
      log.push(`load ${name}`);
      return failing.includes(name) ? Promise.reject(new Error("chunk missing")) : Promise.resolve();
    },
    make: () => {
      log.push(`make ${name}`);
      return new Promise<void>((resolve) => finish.set(name, () => (made.add(name), resolve())));
    },
  }));
  return { log, made, steps, finish: async (name: string) => (finish.get(name)!(), await settle()) };
}

describe("preparePanesWhileIdle", () => {
  it("loads and makes each pane in an idle slot of its own, the next once the one before is in the page", async () => {
    const idle = new SteppedIdle();
    const { log, steps, finish } = panes(["events", "graph"]);
    preparePanesWhileIdle(steps, idle);
    await settle();
    expect(log).toEqual([]);
    await idle.runIdle();
    expect(log).toEqual(["load events"]);
    await idle.runIdle();
    expect(log).toEqual(["load events", "make events"]);
    // No slot is asked for while the pane is being made.
    expect(idle.idles).toHaveLength(0);
    await finish("events");
    await idle.runIdle();
    await idle.runIdle();
    expect(log).toEqual(["load events", "make events", "load graph", "make graph"]);
  });

  it("leaves a pane shown meanwhile, and one whose code failed to load, and goes on with the next", async () => {
    const idle = new SteppedIdle();
    const { log, made, steps, finish } = panes(["events", "graph", "history", "mcp"], ["history"]);
    made.add("events");
    preparePanesWhileIdle(steps, idle);
    await idle.runIdle();
    await idle.runIdle();
    expect(log).toEqual(["load graph"]);
    // Shown between its load and its making.
    made.add("graph");
    await idle.runIdle();
    await idle.runIdle();
    await idle.runIdle();
    await idle.runIdle();
    expect(log).toEqual(["load graph", "load history", "load mcp", "make mcp"]);
    await finish("mcp");
    expect(idle.idles).toHaveLength(0);
  });

  it("once stopped, makes nothing more and asks for no further slot", async () => {
    const idle = new SteppedIdle();
    const { log, steps } = panes(["events", "graph"]);
    const stop = preparePanesWhileIdle(steps, idle);
    await idle.runIdle();
    stop();
    expect(idle.idles).toHaveLength(0);

    const again = panes(["events", "graph"]);
    const stopAgain = preparePanesWhileIdle(again.steps, idle);
    await idle.runIdle();
    await idle.runIdle();
    // Stopped while a pane is being made: that one ends, no other starts.
    stopAgain();
    await again.finish("events");
    expect([log, again.log, idle.idles.length]).toEqual([["load events"], ["load events", "make events"], 0]);
  });

  it("makes no pane while the idle work is held back, also in a slot that came before the hold", async () => {
    const idle = new SteppedIdle();
    const { log, steps } = panes(["events"]);
    const release = holdIdleWork();
    preparePanesWhileIdle(steps, idle);
    await settle();
    // Held from the start: no slot is even asked for.
    expect(idle.idles).toHaveLength(0);
    release();
    await settle();
    await idle.runIdle();
    expect(log).toEqual(["load events"]);
    // A slot asked for before the hold, given while it holds, is not taken.
    const again = holdIdleWork();
    await idle.runIdle();
    expect([log, idle.idles.length]).toEqual([["load events"], 0]);
    // A second release of the same hold changes nothing; the last hold's release resumes.
    const other = holdIdleWork();
    again();
    again();
    await settle();
    expect(idle.idles).toHaveLength(0);
    other();
    await settle();
    await idle.runIdle();
    expect(log).toEqual(["load events", "make events"]);
  });
});

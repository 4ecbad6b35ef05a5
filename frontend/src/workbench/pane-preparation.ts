// Makes the main panes the user has not opened yet while the page is idle, one at a time, so
// that a pane's first showing is a switch like any other. Made on its first click, a pane's
// module, its whole tree and its tables' first layout fell into that click's task: 100-220 ms
// for the DataChange, Events, History and Graph panes. Made here, its code comes in one idle
// slot, its tree is drawn, hidden, in another, in the background (React's rendering of a
// transition yields every few milliseconds), and the main window lays it out in a third; the
// click only moves it in.
//
//   const stop = preparePanesWhileIdle(steps, browserPreloadScheduler());   // stop() on unmount

import { idleWorkFree, isIdleWorkFree } from "../shared/idle-work";
import type { PreloadScheduler } from "../shared/on-demand";

export interface PanePreparation {
  /** Already there (shown, or made before): nothing to do for it. */
  made(): boolean;
  /** Brings the pane's code in. */
  load(): Promise<unknown>;
  /** Makes the pane, hidden; resolves once it is in the page and settled there. */
  make(): Promise<void>;
}

// Goes through `steps` in order, each pane's load and its making in idle slots of their own
// (none while the idle work is held back, see idle-work.ts),
// the next pane only once the one before is in the page and settled. A pane whose code fails to load is
// left to its first showing, which tries again. Returns the function that stops it: what is
// scheduled is cancelled and no further pane is made.
export function preparePanesWhileIdle(steps: readonly PanePreparation[], scheduler: PreloadScheduler): () => void {
  let stopped = false;
  let cancel: (() => void) | undefined;
  const slot = () =>
    new Promise<void>((resolve) => {
      if (stopped) return;
      cancel = scheduler.idle(() => {
        cancel = undefined;
        resolve();
      });
    });
  // Resolves in the next idle slot that no one holds back; never once stopped.
  const idle = (): Promise<void> =>
    isIdleWorkFree() ? slot().then(() => (isIdleWorkFree() ? undefined : idle())) : idleWorkFree().then(idle);
  void (async () => {
    for (const step of steps) {
      await idle();
      if (step.made()) continue;
      try {
        await step.load();
      } catch {
        continue;
      }
      await idle();
      if (!step.made()) await step.make();
    }
  })();
  return () => {
    stopped = true;
    cancel?.();
    cancel = undefined;
  };
}

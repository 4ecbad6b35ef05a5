// On-demand loading of the main view's panes and dialogs: a once-loader per module, the
// page-wide preload list every lazy pane joins, and the idle preloader that warms the list once
// the workbench is up so a pane the user opens later is usually already there.
//
//   const loadGraph = onceLoader(loadGraphModule);   // loadGraphModule: () => import(...)
//   const stop = startIdlePreload(panePreloadList);   // on mount; stop() on unmount

export type OnceLoader<T = unknown> = () => Promise<T>;

// A failed load is forgotten rather than kept: the module may be reachable the next time the
// pane is shown, and a kept rejection would fail it for the rest of the page's life.
export function onceLoader<T>(load: () => Promise<T>): OnceLoader<T> {
  let kept: Promise<T> | undefined;
  return () => {
    if (kept) return kept;
    const attempt = load();
    kept = attempt;
    loadsInFlight.add(attempt);
    const settled = () => loadsInFlight.delete(attempt);
    attempt.then(settled, () => {
      settled();
      if (kept === attempt) kept = undefined;
    });
    return attempt;
  };
}

const loadsInFlight = new Set<Promise<unknown>>();

// Once every load asked for so far has come in or failed. A load may wait for a painted frame
// before it imports its module: a test file ends only after this, so no module is evaluated
// once its page is gone.
export async function loadsSettled(): Promise<void> {
  while (loadsInFlight.size > 0) await Promise.allSettled([...loadsInFlight]);
}

// Lazy panes add their loaders here in the order they are defined.
export const panePreloadList: OnceLoader[] = [];

export interface PreloadScheduler {
  // Each returns the function that cancels what it scheduled.
  frame(callback: () => void): () => void;
  idle(callback: () => void): () => void;
}

export const maximumPreloadsInFlight = 2;
const idleTimeoutMilliseconds = 100;
const idleFallbackMilliseconds = 16;
// A tick later than this found the page busy.
const punctualToleranceMilliseconds = 8;
const calmTicksForIdle = 2;
// However busy the page stays, the preload goes on after this long.
const longestIdleWaitMilliseconds = 2000;

type SchedulingWindow = Pick<
  Window,
  "requestAnimationFrame" | "cancelAnimationFrame" | "setTimeout" | "clearTimeout"
> &
  Partial<Pick<Window, "requestIdleCallback" | "cancelIdleCallback" | "performance">>;

export function browserPreloadScheduler(target: SchedulingWindow = window): PreloadScheduler {
  return {
    frame(callback) {
      const id = target.requestAnimationFrame(() => callback());
      return () => target.cancelAnimationFrame(id);
    },
    idle(callback) {
      if (typeof target.requestIdleCallback === "function") {
        const id = target.requestIdleCallback(() => callback(), {
          timeout: idleTimeoutMilliseconds,
        });
        return () => target.cancelIdleCallback?.(id);
      }
      // WebKitGTK has no idle callbacks. A short timer that fires on time is the sign of an idle
      // page; one that fires late followed a long task, such as the render of a connection
      // coming up, which a chunk evaluated now would only lengthen.
      const now = () => target.performance?.now() ?? Date.now();
      const started = now();
      let calm = 0;
      let id = 0;
      const probe = (due: number) => {
        id = target.setTimeout(() => {
          const at = now();
          calm = at - due <= punctualToleranceMilliseconds ? calm + 1 : 0;
          if (calm >= calmTicksForIdle || at - started >= longestIdleWaitMilliseconds) callback();
          else probe(at + idleFallbackMilliseconds);
        }, idleFallbackMilliseconds);
      };
      probe(started + idleFallbackMilliseconds);
      return () => target.clearTimeout(id);
    },
  };
}

// Waits two frames so the first paint of the workbench is not competing with chunk parsing,
// then starts the loaders in list order, each from its own idle slot, never more than two at a
// time. Returns the function that stops it: whatever is scheduled is cancelled and nothing more
// starts (loads already under way run to their end).
export function startIdlePreload(
  loaders: readonly OnceLoader[],
  scheduler: PreloadScheduler = browserPreloadScheduler(),
): () => void {
  let stopped = false;
  let next = 0;
  let inFlight = 0;
  let cancelScheduled: (() => void) | undefined;

  const pump = () => {
    if (stopped || cancelScheduled || next >= loaders.length) return;
    if (inFlight >= maximumPreloadsInFlight) return;
    cancelScheduled = scheduler.idle(() => {
      cancelScheduled = undefined;
      if (stopped) return;
      const load = loaders[next++];
      inFlight += 1;
      let settled: Promise<unknown>;
      try {
        settled = Promise.resolve(load());
      } catch (error) {
        settled = Promise.reject(error);
      }
      settled
        .catch(() => undefined)
        .then(() => {
          inFlight -= 1;
          pump();
        });
      pump();
    });
  };

  cancelScheduled = scheduler.frame(() => {
    cancelScheduled = scheduler.frame(() => {
      cancelScheduled = undefined;
      pump();
    });
  });

  return () => {
    stopped = true;
    cancelScheduled?.();
    cancelScheduled = undefined;
  };
}

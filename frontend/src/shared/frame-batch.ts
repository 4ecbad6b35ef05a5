// Folds a burst of items into one delivery per animation frame: a notification stream that
// brings hundreds of records a second then costs one state update and one render per frame
// instead of one per record.
//
//   const batch = frameBatch<Entry>((entries) => setRows((rows) => [...rows, ...entries]));
//   batch.push(entry);      // delivered with the others of this frame
//   batch.flush();          // deliver now, e.g. before a change that must not overtake them
//   batch.cancel();         // on unmount: drop what waits

export interface FrameBatch<T> {
  push(...items: T[]): void;
  flush(): void;
  cancel(): void;
}

export type FrameScheduler = (callback: () => void) => () => void;

// Without animation frames (a hidden or test page) a short timer takes their place.
export const nextFrame: FrameScheduler = (callback) => {
  if (typeof requestAnimationFrame === "function") {
    const frame = requestAnimationFrame(() => callback());
    return () => cancelAnimationFrame(frame);
  }
  const timer = setTimeout(callback, 16);
  return () => clearTimeout(timer);
};

// The frame after a pause: a view whose every repaint costs the program's main loop time (a busy
// log beside tool calls that are timed) repaints a few times a second instead of every frame.
export function spacedFrames(milliseconds: number, frame: FrameScheduler = nextFrame): FrameScheduler {
  return (callback) => {
    let cancelFrame: (() => void) | undefined;
    const timer = setTimeout(() => {
      cancelFrame = frame(callback);
    }, milliseconds);
    return () => {
      clearTimeout(timer);
      cancelFrame?.();
    };
  };
}

// At most one delivery per `milliseconds`, on a frame: the first items after a quiet spell go
// out on the next frame, a steady stream of them once per spell. A view whose every repaint
// costs the program's main loop time (a log filling beside tool calls that are timed) then
// shows a lone change at once and repaints a stream only a few times a second.
export function throttledFrames(
  milliseconds: number,
  frame: FrameScheduler = nextFrame,
  now: () => number = () => performance.now(),
): FrameScheduler {
  let lastDelivery = Number.NEGATIVE_INFINITY;
  return (callback) => {
    let cancelFrame: (() => void) | undefined;
    const onFrame = () => {
      cancelFrame = frame(() => {
        lastDelivery = now();
        callback();
      });
    };
    const wait = lastDelivery + milliseconds - now();
    if (wait <= 0) {
      onFrame();
      return () => cancelFrame?.();
    }
    const timer = setTimeout(onFrame, wait);
    return () => {
      clearTimeout(timer);
      cancelFrame?.();
    };
  };
}

/**
 * A store's subscription whose listener is told at most once per frame, however many changes
 * came before it: a view that follows a stream of batches reads the store and draws once, just
 * before the frame is painted, instead of once per batch. What a frame paints is the same.
 */
export function frameSubscription(
  subscribe: (listener: () => void) => () => void,
  schedule: FrameScheduler = nextFrame,
): (listener: () => void) => () => void {
  return (listener) => {
    let cancel: (() => void) | undefined;
    const stop = subscribe(() => {
      cancel ??= schedule(() => {
        cancel = undefined;
        listener();
      });
    });
    return () => {
      stop();
      cancel?.();
      cancel = undefined;
    };
  };
}

export function frameBatch<T>(deliver: (items: T[]) => void, schedule: FrameScheduler = nextFrame): FrameBatch<T> {
  let waiting: T[] = [];
  let cancelScheduled: (() => void) | undefined;

  const flush = () => {
    cancelScheduled?.();
    cancelScheduled = undefined;
    if (waiting.length === 0) return;
    const items = waiting;
    waiting = [];
    deliver(items);
  };

  return {
    push(...items) {
      if (items.length === 0) return;
      waiting.push(...items);
      cancelScheduled ??= schedule(flush);
    },
    flush,
    cancel() {
      cancelScheduled?.();
      cancelScheduled = undefined;
      waiting = [];
    },
  };
}

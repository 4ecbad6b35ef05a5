// Lets the page's thread take its other tasks (input, a frame, the next message) before long
// work goes on: work split at these points shows no task long enough to freeze
// the window.
import { nextFrame } from "./frame-batch";
export function yieldToEventLoop(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

/** The same, and a frame drawn before the work goes on: the window shows each step. */
export function yieldToFrame(): Promise<void> {
  return new Promise((resolve) => {
    nextFrame(resolve);
  });
}

/** Once the next frame has been drawn: work that must not hold back what that frame shows. */
export function afterNextPaint(): Promise<void> {
  return new Promise((resolve) => {
    nextFrame(() => setTimeout(resolve, 0));
  });
}

/**
 * A pause for long work done in steps that yields only once the task has run for
 * `milliseconds`: steps much shorter than a frame then share a task, instead of each waiting
 * behind the page's other tasks, which on a busy machine costs more than the step itself. The
 * first call, made at the start of a task, begins the count.
 */
export function pauseAfter(milliseconds: number, now: () => number = () => performance.now()): () => Promise<void> {
  let taskStart: number | undefined;
  return async () => {
    const at = now();
    taskStart ??= at;
    if (at - taskStart < milliseconds) return;
    await yieldToEventLoop();
    taskStart = now();
  };
}

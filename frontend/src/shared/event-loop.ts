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

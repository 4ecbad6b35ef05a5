// jsdom has no ResizeObserver. This one records what each observer watches, so that a test can
// lay the watched boxes out at a width of its choosing; undo it with `vi.unstubAllGlobals()`.
import { act } from "@testing-library/react";
import { vi } from "vitest";

/** Gives every watched box that `watched` accepts (all of them by default) a width, 300 px high. */
export type LayOut = (width: number, watched?: (target: Element) => boolean) => void;

export function stubResizeObservers(): LayOut {
  const observers: { callback: ResizeObserverCallback; targets: Element[] }[] = [];
  vi.stubGlobal(
    "ResizeObserver",
    class {
      private readonly entry: { callback: ResizeObserverCallback; targets: Element[] };
      constructor(callback: ResizeObserverCallback) {
        this.entry = { callback, targets: [] };
        observers.push(this.entry);
      }
      observe(target: Element) {
        this.entry.targets.push(target);
      }
      unobserve() {}
      disconnect() {
        this.entry.targets = [];
      }
    },
  );
  return (width, watched = () => true) =>
    act(() => {
      for (const { callback, targets } of observers) {
        const boxes = targets.filter(watched);
        if (boxes.length === 0) continue;
        const entries = boxes.map((target) => ({ target, contentRect: new DOMRect(0, 0, width, 300) }) as unknown as ResizeObserverEntry);
        callback(entries, {} as ResizeObserver);
      }
    });
}

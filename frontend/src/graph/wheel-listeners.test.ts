import { describe, expect, it, vi } from "vitest";
import { holdWheelListeners } from "./wheel-listeners";

describe("holdWheelListeners", () => {
  it("binds one wheel listener per phase and calls the held ones in order, as a rebinding leaves them", () => {
    const element = document.createElement("div");
    const parent = document.createElement("section");
    parent.appendChild(element);
    const bound = vi.spyOn(element, "addEventListener");
    holdWheelListeners(element);
    holdWheelListeners(element);
    const calls: string[] = [];
    const first = () => calls.push("first");
    const second = function (this: unknown, event: Event) {
      calls.push("second:" + (this === element) + ":" + event.defaultPrevented);
    };
    const early = { handleEvent: () => calls.push("capture") };

    // A rebinding as React Flow's makes it: the old listener removed, a new one added.
    element.addEventListener("wheel", first, { passive: false });
    element.removeEventListener("wheel", first);
    element.addEventListener("wheel", (event) => event.preventDefault(), { passive: false });
    element.addEventListener("wheel", second);
    element.addEventListener("wheel", second);
    element.addEventListener("wheel", early, true);
    expect(bound.mock.calls.map(([type, , options]) => [type, options])).toEqual([
      ["wheel", { capture: false, passive: false }],
      ["wheel", { capture: true, passive: false }],
    ]);

    element.dispatchEvent(new WheelEvent("wheel", { bubbles: true, cancelable: true }));
    expect(calls).toEqual(["capture", "second:true:true"]);

    // Other events, and a wheel listener that goes by itself, are bound as they ask.
    const clicked = vi.fn();
    element.addEventListener("click", clicked);
    element.click();
    element.removeEventListener("click", clicked);
    element.click();
    expect(clicked).toHaveBeenCalledTimes(1);
    const once = vi.fn();
    element.addEventListener("wheel", once, { once: true });
    element.dispatchEvent(new WheelEvent("wheel"));
    element.dispatchEvent(new WheelEvent("wheel"));
    expect(once).toHaveBeenCalledTimes(1);
  });
});

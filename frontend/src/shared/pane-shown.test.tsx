import { act, cleanup, render } from "@testing-library/react";
import { useSyncExternalStore } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { PaneVisibility, PaneVisibilityProvider, useShownSubscription, useWhileShown } from "./pane-shown";

afterEach(cleanup);

// A source of numbers whose listeners the test counts.
function source(value = 0) {
  const listeners = new Set<() => void>();
  return {
    value,
    listeners,
    subscribe: (listener: () => void) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    set(next: number) {
      this.value = next;
      for (const listener of [...listeners]) listener();
    },
  };
}

describe("a component in a kept pane", () => {
  it("follows its source only while the pane shows, draws nothing for the pane alone, and reads anew once shown", () => {
    const numbers = source(1);
    const visibility = new PaneVisibility(true);
    const draws = { count: 0 };
    function Reader() {
      const value = useSyncExternalStore(useShownSubscription(numbers.subscribe), () => numbers.value);
      draws.count += 1;
      return <output>{value}</output>;
    }
    const view = render(
      <PaneVisibilityProvider value={visibility}>
        <Reader />
      </PaneVisibilityProvider>,
    );
    const shown = () => view.container.querySelector("output")!.textContent;
    const drawn = draws.count;

    act(() => visibility.set(false));
    expect(numbers.listeners.size).toBe(0);
    act(() => numbers.set(2));
    expect([shown(), draws.count]).toEqual(["1", drawn]);

    // Shown again with nothing new read: nothing drawn; with a new value: drawn once.
    act(() => visibility.set(true));
    expect(draws.count).toBe(drawn + 1);
    expect(shown()).toBe("2");
    act(() => visibility.set(false));
    act(() => visibility.set(true));
    expect(draws.count).toBe(drawn + 1);
    act(() => numbers.set(3));
    expect(shown()).toBe("3");
  });

  it("runs its work while the pane shows and stops it while hidden, without drawing again", () => {
    const visibility = new PaneVisibility(false);
    const stop = vi.fn();
    const start = vi.fn((_target: string) => stop);
    const draws = { count: 0 };
    function Poller({ target }: { target: string }) {
      useWhileShown(() => start(target), [target]);
      draws.count += 1;
      return null;
    }
    const view = render(
      <PaneVisibilityProvider value={visibility}>
        <Poller target="a" />
      </PaneVisibilityProvider>,
    );
    expect(start).not.toHaveBeenCalled();
    act(() => visibility.set(true));
    act(() => visibility.set(false));
    act(() => visibility.set(true));
    expect([start.mock.calls.length, stop.mock.calls.length, draws.count]).toEqual([2, 1, 1]);
    // A new target while shown starts again for it; leaving stops it.
    view.rerender(
      <PaneVisibilityProvider value={visibility}>
        <Poller target="b" />
      </PaneVisibilityProvider>,
    );
    expect(start).toHaveBeenLastCalledWith("b");
    view.unmount();
    expect([start.mock.calls.length, stop.mock.calls.length]).toEqual([3, 3]);
  });

  it("outside a kept pane counts as always shown", () => {
    const numbers = source(5);
    const start = vi.fn();
    function Reader() {
      useWhileShown(start, []);
      return <output>{useSyncExternalStore(useShownSubscription(numbers.subscribe), () => numbers.value)}</output>;
    }
    const view = render(<Reader />);
    act(() => numbers.set(6));
    expect([view.container.textContent, start.mock.calls.length]).toEqual(["6", 1]);
  });
});

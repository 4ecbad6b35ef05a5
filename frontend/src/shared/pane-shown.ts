// Whether the pane a component lies in is the one shown. The main view keeps each of its panes
// once shown, laid out but undrawn while another shows, so that showing it again only draws it;
// a kept pane that went on following its sources while hidden would cost the page all the
// while, so what follows a store, a timer or a poll stops while its pane is hidden.
//
// Showing or hiding a pane draws none of it again by itself: a component follows the pane's
// visibility through a subscription and draws again only when what it reads changed. Outside
// a kept pane (the separate windows, a tool pane) everything counts as shown.
//
//   useWhileShown(() => startPolling(bridge), [bridge]);   // startPolling answers its stop
//   useSyncExternalStore(useShownSubscription(source.subscribe), source.snapshot);
//   if (!usePaneVisibility().shown) …                      // read when needed, not followed
import { createContext, useContext, useEffect, useMemo, type DependencyList } from "react";

/** A kept pane's visibility, which its host sets once it has shown or hidden the pane. */
export class PaneVisibility {
  private listeners = new Set<() => void>();
  private stepping = 0;

  constructor(
    private current: boolean,
    private laid = true,
  ) {}

  get shown(): boolean {
    return this.current;
  }

  /** Whether the pane is in the layout: one made ahead is made first and laid out later. */
  get laidOut(): boolean {
    return this.laid;
  }

  set(shown: boolean): void {
    if (shown === this.current) return;
    this.current = shown;
    this.changed();
  }

  setLaidOut(laid: boolean): void {
    if (laid === this.laid) return;
    this.laid = laid;
    this.changed();
  }

  /**
   * Drawing that a pane made ahead does in idle steps of its own once it is laid out. Until all
   * of it has ended the pane is not settled, and the next pane is not made ahead: made meanwhile,
   * its work fell into the same idle tasks. Returns the function that ends it.
   */
  drawInSteps(): () => void {
    this.stepping += 1;
    let ended = false;
    return () => {
      if (ended) return;
      ended = true;
      this.stepping -= 1;
      this.changed();
    };
  }

  /** Laid out, with no drawing in steps under way. */
  get settled(): boolean {
    return this.laid && this.stepping === 0;
  }

  private changed(): void {
    for (const listener of [...this.listeners]) listener();
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
}

const PaneVisibilityContext = createContext(new PaneVisibility(true));

export const PaneVisibilityProvider = PaneVisibilityContext.Provider;

export function usePaneVisibility(): PaneVisibility {
  return useContext(PaneVisibilityContext);
}

/**
 * Runs `start` while the pane shows and the function it returns once the pane is hidden (or
 * the component goes, or a dependency changes), as an effect would, without the component
 * drawing again for either.
 */
export function useWhileShown(start: () => (() => void) | void, deps: DependencyList): void {
  const visibility = usePaneVisibility();
  useEffect(() => {
    let stop: (() => void) | undefined;
    const follow = () => {
      if (visibility.shown && !stop) stop = start() ?? (() => {});
      else if (!visibility.shown && stop) {
        stop();
        stop = undefined;
      }
    };
    const unwatch = visibility.subscribe(follow);
    follow();
    return () => {
      unwatch();
      stop?.();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the caller's dependencies are start's
  }, [visibility, ...deps]);
}

/**
 * `subscribe` while the pane shows: hidden, the component hears of nothing, and shown again it
 * is told once, so it reads the source anew and draws again if what it read changed.
 */
export function useShownSubscription(subscribe: (listener: () => void) => () => void): (listener: () => void) => () => void {
  const visibility = usePaneVisibility();
  return useMemo(
    () => (listener: () => void) => {
      let stop = visibility.shown ? subscribe(listener) : undefined;
      const unwatch = visibility.subscribe(() => {
        if (visibility.shown && !stop) {
          stop = subscribe(listener);
          listener();
        } else if (!visibility.shown && stop) {
          stop();
          stop = undefined;
        }
      });
      return () => {
        unwatch();
        stop?.();
      };
    },
    [visibility, subscribe],
  );
}

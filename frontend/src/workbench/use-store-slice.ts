// Components read the workbench store through a slice, so a write re-renders only the
// components whose slice it changed. A connection brings a burst of writes (its state, the
// connection information a few times over, profiles, the first browse); a page that
// re-rendered everything for each of them stalled while the connection came up.
import { useRef, useSyncExternalStore } from "react";
import { usePaneVisibility, useShownSubscription } from "../shared/pane-shown";
import { shallowEqual, type Store } from "./store";

/**
 * The part of the store a component reads. The component re-renders only when the selected
 * slice changes by `equal` (shallow by default); the selector may build a fresh object on
 * every call, the last equal one is handed back so React sees no change. In a kept pane that
 * is hidden the slice is the one read last: the pane follows the store again once shown.
 */
export function useStoreSlice<T, S>(store: Store<T>, select: (state: T) => S, equal: (previous: S, next: S) => boolean = shallowEqual): S {
  const visibility = usePaneVisibility();
  const last = useRef<{ slice: S } | null>(null);
  const snapshot = () => {
    if (!visibility.shown && last.current) return last.current.slice;
    const next = select(store.get());
    if (last.current && equal(last.current.slice, next)) return last.current.slice;
    last.current = { slice: next };
    return next;
  };
  return useSyncExternalStore(useShownSubscription(store.subscribe), snapshot);
}

// The workbench keeps one state record; controllers and components write partial records and
// every listener hears about every write. Components read their slice of it through
// `useStoreSlice` (use-store-slice.ts).
export type StateUpdate<T> = Partial<T> | ((current: T) => Partial<T>);

export interface Store<T> {
  get(): T;
  set(update: StateUpdate<T>): void;
  subscribe(listener: () => void): () => void;
}

export function createStore<T extends object>(initial: T): Store<T> {
  let value = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => value,
    set(update) {
      const partial = typeof update === "function" ? update(value) : update;
      value = { ...value, ...partial };
      // A listener may unsubscribe another while the set is walked; iterate over a copy.
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

/** Equal when both are the same value or objects whose own members are the same values. */
export function shallowEqual(first: unknown, second: unknown): boolean {
  if (Object.is(first, second)) return true;
  if (typeof first !== "object" || typeof second !== "object" || first === null || second === null) return false;
  if (Array.isArray(first) !== Array.isArray(second)) return false;
  const firstKeys = Object.keys(first);
  if (firstKeys.length !== Object.keys(second).length) return false;
  return firstKeys.every(
    (key) => Object.prototype.hasOwnProperty.call(second, key) && Object.is((first as Record<string, unknown>)[key], (second as Record<string, unknown>)[key]),
  );
}

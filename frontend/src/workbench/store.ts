// The workbench keeps one state record; controllers and components write partial records and
// every listener hears about every write, so React can read it through useSyncExternalStore.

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

// ItemValues: the latest value of each listed item, read by the items table's value cells one
// item at a time. Values change many times a second while the rows themselves rarely do, so
// the table keeps its rows while only values move, and a change re-renders the cells of the
// items it touched, not the rows, the table or the pane.
//
//   const values = new ItemValues();
//   values.take(items);                               // while rendering a new list (true: values changed)
//   useLayoutEffect(() => values.notify());           // then tell the cells
//   const stop = values.subscribe(resource, repaint); // a cell
//   values.get(resource);
//
// Everything runs on the page thread.

type ValueListener = () => void;

interface ListedItem {
  readonly resource: number;
  readonly value?: unknown;
}

export class ItemValues {
  private values = new Map<number, unknown>();
  private readonly listeners = new Map<number, Set<ValueListener>>();
  private readonly changed = new Set<number>();
  private taken: readonly ListedItem[] | undefined;

  get(resource: number): unknown {
    return this.values.get(resource);
  }

  subscribe(resource: number, listener: ValueListener): () => void {
    let set = this.listeners.get(resource);
    if (!set) {
      set = new Set();
      this.listeners.set(resource, set);
    }
    set.add(listener);
    return () => {
      set.delete(listener);
      if (set.size === 0 && this.listeners.get(resource) === set) this.listeners.delete(resource);
    };
  }

  /**
   * Takes the values of the list as it is now, during the render that shows it, so that a cell
   * of a new row reads its value at once; `notify` then tells the cells of the items whose
   * value changed (after the render, from a layout effect). True when a value changed.
   */
  take(items: readonly ListedItem[]): boolean {
    if (items === this.taken) return false;
    this.taken = items;
    const previous = this.values;
    const next = new Map<number, unknown>();
    for (const item of items) {
      next.set(item.resource, item.value);
      if (previous.get(item.resource) !== item.value) this.changed.add(item.resource);
    }
    this.values = next;
    return this.changed.size > 0;
  }

  /** The values that changed since the last `notify`. */
  changedValues(): unknown[] {
    return [...this.changed].map((resource) => this.values.get(resource));
  }

  notify(): void {
    const changed = [...this.changed];
    this.changed.clear();
    for (const resource of changed) {
      const set = this.listeners.get(resource);
      if (set) for (const listener of [...set]) listener();
    }
  }
}

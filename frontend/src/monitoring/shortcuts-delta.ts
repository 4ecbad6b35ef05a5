// How the main window's shortcuts reach the Node Shortcuts window: one whole state, then only
// what changed from one state to the next. Each text the main window publishes names its
// stream (a page's publisher) and its place in it, so the window applies a change only to the
// state it follows from and asks for the whole state again when one went missing.
//
//   whole        { schemaVersion, epoch, sequence, ...members }
//   checkpoint   the same with form "checkpoint": kept for a window that opens later
//   delta        { schemaVersion, form: "delta", epoch, sequence, set?, unset?, rows? }
//   trend        { schemaVersion, form: "trend", endpointUrl, trend }: a history one window asked for
//
// A delta's `set` holds the members other than the rows that changed, `unset` those that are
// gone (as the dragged node between drags), and `rows` the rows that changed (whole rows, by
// NodeId) with the new order of the NodeIds when the list itself changed.

export interface ShortcutsRowsChange {
  order?: string[];
  changed?: Record<string, unknown>[];
}

export interface ShortcutsChange {
  set?: Record<string, unknown>;
  unset?: string[];
  rows?: ShortcutsRowsChange;
}

type Content = Record<string, unknown>;
type Row = { nodeId: string };

// Members are compared as the window will read them, by content; the same object is the same.
function sameMember(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  return JSON.stringify(a) === JSON.stringify(b);
}

function rowsChange(before: readonly Row[], next: readonly Row[]): ShortcutsRowsChange | undefined {
  const sameOrder = before.length === next.length && next.every((row, index) => row.nodeId === before[index].nodeId);
  const held = sameOrder ? undefined : new Map(before.map((row) => [row.nodeId, row]));
  const changed = next.filter((row, index) => {
    const previous = held ? held.get(row.nodeId) : before[index];
    return previous === undefined || !sameMember(previous, row);
  });
  if (sameOrder && changed.length === 0) return undefined;
  return {
    ...(sameOrder ? {} : { order: next.map((row) => row.nodeId) }),
    ...(changed.length > 0 ? { changed: changed as unknown as Record<string, unknown>[] } : {}),
  };
}

const isRows = (value: unknown): value is Row[] =>
  Array.isArray(value) && value.every((row) => typeof row === "object" && row !== null && typeof (row as Row).nodeId === "string");

/** What changed from `before` to `next`, or undefined when nothing did. */
export function shortcutsChange(before: Content, next: Content): ShortcutsChange | undefined {
  const set: Record<string, unknown> = {};
  const unset: string[] = [];
  for (const key of Object.keys(next)) {
    if (key === "rows") continue;
    if (!(key in before) || !sameMember(before[key], next[key])) set[key] = next[key];
  }
  for (const key of Object.keys(before)) if (key !== "rows" && !(key in next)) unset.push(key);
  let rows: ShortcutsRowsChange | undefined;
  if (before.rows !== next.rows) {
    const from = isRows(before.rows) ? before.rows : [];
    const to = isRows(next.rows) ? next.rows : [];
    rows = rowsChange(from, to);
  }
  const change: ShortcutsChange = {
    ...(Object.keys(set).length > 0 ? { set } : {}),
    ...(unset.length > 0 ? { unset } : {}),
    ...(rows ? { rows } : {}),
  };
  return Object.keys(change).length > 0 ? change : undefined;
}

/**
 * The rows after `change`: the rows held before where they did not change, so that each keeps
 * its identity; undefined when the change does not fit the rows (it names a row they lack).
 */
export function applyRowsChange<R extends Row>(before: readonly R[], change: ShortcutsRowsChange | undefined, valid: (row: unknown) => row is R): readonly R[] | undefined {
  if (!change) return before;
  const changed = new Map<string, R>();
  for (const row of change.changed ?? []) if (valid(row)) changed.set(row.nodeId, row);
  if (change.order) {
    const held = new Map(before.map((row) => [row.nodeId, row]));
    const rows: R[] = [];
    for (const nodeId of change.order) {
      const row = changed.get(nodeId) ?? held.get(nodeId);
      if (!row) return undefined;
      rows.push(row);
    }
    return rows;
  }
  if (changed.size === 0) return before;
  const found = new Set<string>();
  const rows = before.map((row) => {
    const next = changed.get(row.nodeId);
    if (next) found.add(row.nodeId);
    return next ?? row;
  });
  return found.size === changed.size ? rows : undefined;
}

/** A publisher's name, different for each page that publishes. */
export function newShortcutsEpoch(): string {
  return Date.now().toString(36) + "-" + Math.random().toString(36).slice(2, 10);
}

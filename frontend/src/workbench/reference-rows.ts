// The References table's rows without React. A folder may hold tens of thousands of
// references: their order is worked out on one small key per reference, and a row's texts are
// made only for the page that shows it.
import { panePreloadList } from "../shared/on-demand";
import { qualifyBrowseName, stripNamespaceZero } from "../shared/opcua-text";
import { nodeClassName, type TableLayout } from "./node-detail-model";

export interface ReferenceEntry {
  nodeId?: string;
  browseName?: string;
  displayName?: string;
  referenceTypeId?: string;
  nodeClass?: number;
  isForward?: boolean;
  isRemote?: boolean;
  [member: string]: unknown;
}

export interface ReferenceRow {
  id: string;
  type: string;
  direction: string;
  browseName: string;
  nodeId: string;
  nodeClass: string;
  reference?: ReferenceEntry;
}

type Names = Readonly<Record<string, string>>;
type ColumnText = (reference: ReferenceEntry, names: Names) => string;

const columnTexts: Record<Exclude<keyof ReferenceRow, "id" | "reference">, ColumnText> = {
  type: (reference, names) => {
    const typeId = reference.referenceTypeId ?? "";
    return names[typeId] || stripNamespaceZero(typeId);
  },
  direction: (reference) => (reference.isForward === false ? "Inverse" : "Forward"),
  browseName: (reference) => qualifyBrowseName(reference.browseName ?? ""),
  nodeId: (reference) => stripNamespaceZero(reference.nodeId ?? ""),
  nodeClass: (reference) => (reference.nodeClass === undefined ? "" : nodeClassName(reference.nodeClass)),
};

/** The row of the reference at `index` of the browse answer; the index is its id. */
export function referenceRow(reference: ReferenceEntry, index: number, names: Names): ReferenceRow {
  return {
    id: String(index),
    type: columnTexts.type(reference, names),
    direction: columnTexts.direction(reference, names),
    browseName: columnTexts.browseName(reference, names),
    nodeId: columnTexts.nodeId(reference, names),
    nodeClass: columnTexts.nodeClass(reference, names),
    reference,
  };
}

/** Whether the order of the rows depends on the reference type names. */
export function orderUsesNames(sort: TableLayout["sort"]): boolean {
  return sort[0]?.field === "type";
}

// The grid's own comparison of cell texts, so the order is the one its header promises. Made on
// first use: a page's first collator loads the engine's collation data, which the first screen,
// with no references to sort, would otherwise wait for while its modules are evaluated. The idle
// preload makes it once the workbench is up, so the first node selected does not pay for it.
let textCollator: Intl.Collator | undefined;

function collator(): Intl.Collator {
  textCollator ??= new Intl.Collator();
  return textCollator;
}

panePreloadList.push(async () => {
  collator();
});

/**
 * The positions of the references in the order the table's sort asks for, the browse order
 * where it asks for none; references whose texts compare equal keep the browse order, in
 * either direction. Each distinct text is compared once against the others: a column of few
 * distinct texts (the direction, the type) sorts tens of thousands of rows at the cost of a
 * numeric sort.
 */
export function referenceOrder(references: readonly ReferenceEntry[], names: Names, sort: TableLayout["sort"]): number[] {
  const order = Array.from(references, (_, index) => index);
  const wanted = sort[0];
  const text = wanted ? columnTexts[wanted.field as keyof typeof columnTexts] : undefined;
  // Fewer than two have one order; the first screen's empty table makes no collator for it.
  if (!wanted || !text || references.length < 2) return order;
  const keys = references.map((reference) => text(reference, names));
  const { compare } = collator();
  const distinct = [...new Set(keys)].sort(compare);
  const ranks = new Map<string, number>();
  let rank = 0;
  distinct.forEach((key, position) => {
    if (position > 0 && compare(distinct[position - 1], key) !== 0) rank += 1;
    ranks.set(key, rank);
  });
  const rankOf = Int32Array.from(keys, (key) => ranks.get(key)!);
  const sign = wanted.sort === "desc" ? -1 : 1;
  order.sort((a, b) => sign * (rankOf[a] - rankOf[b]) || a - b);
  return order;
}

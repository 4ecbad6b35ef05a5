// The address-space tree as plain records: nodes built from Browse references, the fixed top
// every connection starts from, search in what has been loaded, and the flattening into the
// rows a tree view draws. The view windows those rows, so a folder with thousands of children
// costs only the rows on screen.
import { normalizeNodeId } from "../shared/node-id";
import { panePreloadList } from "../shared/on-demand";

export interface ReferenceRecord {
  nodeId: string;
  browseName: string;
  browsePathElement: string;
  displayName: string;
  referenceTypeId?: string;
  typeDefinitionId?: string;
  nodeClass: number;
  isForward: boolean;
  isRemote: boolean;
}

export interface TreeNode extends ReferenceRecord {
  children: TreeNode[];
  expanded: boolean;
  loaded: boolean;
  loading: boolean;
  error?: string;
}

export interface TreeRow {
  node: TreeNode;
  depth: number;
  rowKey: string;
}

const hasTypeDefinitionId = "i=40";

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function optionalNodeId(value: unknown): string | undefined {
  return typeof value === "string" && value !== "" ? normalizeNodeId(value) : undefined;
}

/** One element of a Browse answer's "references", with node ids in display form. */
export function normalizeReference(reference: unknown): ReferenceRecord {
  const source = (reference !== null && typeof reference === "object" ? reference : {}) as Record<string, unknown>;
  const record: ReferenceRecord = {
    nodeId: normalizeNodeId(text(source.nodeId)),
    browseName: text(source.browseName),
    browsePathElement: text(source.browsePathElement),
    displayName: text(source.displayName),
    nodeClass: typeof source.nodeClass === "number" ? source.nodeClass : 0,
    isForward: source.isForward !== false,
    isRemote: source.isRemote === true,
  };
  const referenceTypeId = optionalNodeId(source.referenceTypeId);
  const typeDefinitionId = optionalNodeId(source.typeDefinitionId);
  if (referenceTypeId !== undefined) record.referenceTypeId = referenceTypeId;
  if (typeDefinitionId !== undefined) record.typeDefinitionId = typeDefinitionId;
  return record;
}

export function isFolderNode(node: { readonly typeDefinitionId?: string }): boolean {
  return node.typeDefinitionId === "i=61";
}

/** A fresh node for a reference; a node rebuilt after a reload keeps how the user left it. */
export function makeTreeNode(reference: ReferenceRecord, previous?: TreeNode): TreeNode {
  return {
    ...reference,
    children: [],
    expanded: previous?.expanded ?? false,
    loaded: previous?.loaded ?? false,
    loading: false,
  };
}

function fixedNode(nodeId: string, name: string): TreeNode {
  return makeTreeNode({
    nodeId,
    browseName: "0:" + name,
    browsePathElement: name,
    displayName: name,
    nodeClass: 1,
    typeDefinitionId: "i=61",
    isForward: true,
    isRemote: false,
  });
}

export function createRootTree(): TreeNode {
  const root = fixedNode("i=84", "Root");
  root.children = [fixedNode("i=85", "Objects"), fixedNode("i=86", "Types"), fixedNode("i=87", "Views")];
  root.expanded = true;
  root.loaded = true;
  return root;
}

// Item 2 before Item 10, and case or accents alone never decide the order. Made on first use:
// a page's first collator loads the engine's collation data, about 10 ms that the first screen,
// which sorts nothing, would otherwise wait for while its modules are evaluated. The idle
// preload makes it once the workbench is up, so the first folder opened does not pay for it.
let collator: Intl.Collator | undefined;

function nameCollator(): Intl.Collator {
  collator ??= new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });
  return collator;
}

panePreloadList.push(async () => {
  nameCollator();
});

function displayText(node: ReferenceRecord): string {
  return node.displayName || node.browseName;
}

const enum Code {
  Zero = 48,
  Nine = 57,
  UpperA = 65,
  UpperZ = 90,
  LowerA = 97,
  LowerZ = 122,
}

const isDigit = (code: number) => code >= Code.Zero && code <= Code.Nine;
// Lower-case ASCII letters keep their code, upper-case ones take their lower-case one; anything
// else is -1.
const letterOf = (code: number) =>
  code >= Code.LowerA && code <= Code.LowerZ ? code : code >= Code.UpperA && code <= Code.UpperZ ? code + 32 : -1;

/**
 * The collator's order for two names made of ASCII letters and digits alone, which is most of
 * what servers call their nodes: letters by their base letter, digit runs by their number (so
 * leading zeros do not count), digits before letters. Undefined where a character other than
 * those comes before the names differ, which leaves the order to the collator. The
 * collator takes microseconds per comparison, which for a folder of 20,000 children is a
 * frozen window.
 */
export function compareAsciiNames(a: string, b: string): number | undefined {
  let i = 0;
  let j = 0;
  while (i < a.length && j < b.length) {
    const x = a.charCodeAt(i);
    const y = b.charCodeAt(j);
    const digitX = isDigit(x);
    const digitY = isDigit(y);
    if (digitX && digitY) {
      while (a.charCodeAt(i) === Code.Zero && isDigit(a.charCodeAt(i + 1))) i += 1;
      while (b.charCodeAt(j) === Code.Zero && isDigit(b.charCodeAt(j + 1))) j += 1;
      let endX = i;
      let endY = j;
      while (isDigit(a.charCodeAt(endX))) endX += 1;
      while (isDigit(b.charCodeAt(endY))) endY += 1;
      // A run that goes on in other digits (Arabic-Indic, full-width) is the collator's.
      if (a.charCodeAt(endX) >= 0x80 || b.charCodeAt(endY) >= 0x80) return undefined;
      if (endX - i !== endY - j) return endX - i < endY - j ? -1 : 1;
      for (; i < endX; i += 1, j += 1) {
        const difference = a.charCodeAt(i) - b.charCodeAt(j);
        if (difference !== 0) return difference < 0 ? -1 : 1;
      }
      continue;
    }
    const letterX = letterOf(x);
    const letterY = letterOf(y);
    if ((!digitX && letterX < 0) || (!digitY && letterY < 0)) return undefined;
    if (digitX !== digitY) return digitX ? -1 : 1;
    if (letterX !== letterY) return letterX < letterY ? -1 : 1;
    i += 1;
    j += 1;
  }
  // The rest must be plain too, or the collator decides.
  for (let k = i; k < a.length; k += 1) if (!isDigit(a.charCodeAt(k)) && letterOf(a.charCodeAt(k)) < 0) return undefined;
  for (let k = j; k < b.length; k += 1) if (!isDigit(b.charCodeAt(k)) && letterOf(b.charCodeAt(k)) < 0) return undefined;
  return i < a.length ? 1 : j < b.length ? -1 : 0;
}

// Some languages order plain ASCII letters their own way (Lithuanian puts y after i, Czech ch
// after h): the short way is taken only where the page's collator agrees with it on such names.
const collationProbe = ["a", "B", "c", "ch", "cz", "d", "dz", "h", "i", "ij", "j", "k", "l", "ll", "n", "ng", "o", "oe", "s", "t", "th", "u", "v", "w", "y", "z", "aa", "ae", "Item2", "item02", "Item10", "1", "01", "10", "a1", "ab", "Z9", "z10"];
let asciiOrderAgrees: boolean | undefined;

function asciiOrderMatchesCollator(): boolean {
  if (asciiOrderAgrees === undefined) {
    asciiOrderAgrees = collationProbe.every((a) =>
      collationProbe.every((b) => compareAsciiNames(a, b) === Math.sign(nameCollator().compare(a, b))),
    );
  }
  return asciiOrderAgrees;
}

function compareNames(a: string, b: string): number {
  const quick = asciiOrderMatchesCollator() ? compareAsciiNames(a, b) : undefined;
  return quick ?? nameCollator().compare(a, b);
}

function compareChildren(a: TreeNode, b: TreeNode): number {
  return compareNames(displayText(a), displayText(b)) || compareNames(a.browseName, b.browseName) || a.nodeId.localeCompare(b.nodeId);
}

/**
 * The children a node shows: a node reached through several references appears once, under
 * the first; type definitions and nodes of other servers are not part of the hierarchy.
 */
export function childrenFromReferences(references: readonly ReferenceRecord[]): TreeNode[] {
  const taken = new Set<string>();
  const children: TreeNode[] = [];
  for (const reference of references) {
    if (reference.referenceTypeId === hasTypeDefinitionId || !reference.nodeId || reference.isRemote) continue;
    if (taken.has(reference.nodeId)) continue;
    taken.add(reference.nodeId);
    children.push(makeTreeNode(reference));
  }
  // Servers often list children in this order already; checking costs one comparison per
  // child, where sorting a folder of thousands costs a dozen each.
  for (let index = 1; index < children.length; index += 1) {
    if (compareChildren(children[index - 1], children[index]) > 0) return children.sort(compareChildren);
  }
  return children;
}

// Iterative, so a deep chain of loaded nodes cannot exhaust the call stack.
export function pathToNode(root: TreeNode, nodeId: string): TreeNode[] | undefined {
  const stack: TreeNode[][] = [[root]];
  while (stack.length > 0) {
    const path = stack.pop() as TreeNode[];
    const node = path[path.length - 1];
    if (node.nodeId === nodeId) return path;
    const children = node.children ?? [];
    for (let index = children.length - 1; index >= 0; index -= 1) stack.push([...path, children[index]]);
  }
  return undefined;
}

export function findTreeNode(root: TreeNode, nodeId: string): TreeNode | undefined {
  const path = pathToNode(root, nodeId);
  return path?.[path.length - 1];
}

function childKey(nodeId: string): string {
  return String(nodeId.length) + ":" + nodeId;
}

/** The rows of the expanded tree in display order; collapsed subtrees give no rows. */
export function visibleTreeRows(root: TreeNode): TreeRow[] {
  const rows: TreeRow[] = [];
  const stack: TreeRow[] = [{ node: root, depth: 0, rowKey: childKey(root.nodeId) }];
  while (stack.length > 0) {
    const row = stack.pop() as TreeRow;
    rows.push(row);
    if (!row.node.expanded) continue;
    const children = row.node.children ?? [];
    for (let index = children.length - 1; index >= 0; index -= 1) {
      const child = children[index];
      stack.push({ node: child, depth: row.depth + 1, rowKey: row.rowKey + "/" + childKey(child.nodeId) });
    }
  }
  return rows;
}

export const treeRowHeight = 28;
export const treeOverscanRows = 10;
export const treeWindowingThreshold = 400;

export interface TreeWindow {
  start: number;
  end: number;
}

/** The slice of rows to put in the document; all of them for a short list. */
export function treeWindow(rowCount: number, scrollTop: number, viewHeight: number, windowed: boolean): TreeWindow {
  if (!windowed) return { start: 0, end: rowCount };
  const start = Math.min(rowCount, Math.max(0, Math.floor(scrollTop / treeRowHeight) - treeOverscanRows));
  const end = Math.min(rowCount, start + Math.ceil(Math.max(0, viewHeight) / treeRowHeight) + 2 * treeOverscanRows);
  return { start, end };
}

/** The scroll offset that puts a row in the middle of the view. */
export function centredScrollTop(rowIndex: number, viewHeight: number): number {
  return Math.max(0, rowIndex * treeRowHeight - (viewHeight - treeRowHeight) / 2);
}

export type TreeKey = "ArrowUp" | "ArrowDown" | "ArrowLeft" | "ArrowRight";

export type TreeKeyAction = { kind: "focus"; index: number } | { kind: "toggle"; index: number } | { kind: "none" };

function parentIndex(rows: readonly TreeRow[], index: number): number {
  const depth = rows[index].depth;
  for (let candidate = index - 1; candidate >= 0; candidate -= 1) {
    if (rows[candidate].depth < depth) return candidate;
  }
  return -1;
}

/** What an arrow key does on the focused row. */
export function treeKeyAction(rows: readonly TreeRow[], index: number, key: TreeKey): TreeKeyAction {
  if (index < 0 || index >= rows.length) return rows.length > 0 ? { kind: "focus", index: 0 } : { kind: "none" };
  const node = rows[index].node;
  switch (key) {
    case "ArrowUp":
      return index > 0 ? { kind: "focus", index: index - 1 } : { kind: "none" };
    case "ArrowDown":
      return index < rows.length - 1 ? { kind: "focus", index: index + 1 } : { kind: "none" };
    case "ArrowRight":
      if (!node.expanded) return { kind: "toggle", index };
      return index < rows.length - 1 ? { kind: "focus", index: index + 1 } : { kind: "none" };
    case "ArrowLeft": {
      if (node.expanded) return { kind: "toggle", index };
      const parent = parentIndex(rows, index);
      return parent >= 0 ? { kind: "focus", index: parent } : { kind: "none" };
    }
  }
}

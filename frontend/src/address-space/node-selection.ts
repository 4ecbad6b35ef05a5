// Browsing behind the tree views and pickers, and the rules a picked node must satisfy: the
// Browse request, expanding and collapsing a node of the tree model, finding a node that has
// not been loaded yet by walking up its inverse references, and checking a typed NodeId
// against a selection constraint on the server.
import { isBridgeTimeout } from "../bridge/client";
import type { BridgeOperation, OperationResult } from "../bridge/messages";
import { normalizeNodeId } from "../shared/node-id";
import { formatStatusCodeNumber } from "../shared/status-code";
import {
  childrenFromReferences,
  findTreeNode,
  normalizeReference,
  pathToNode,
  type ReferenceRecord,
  type TreeNode,
} from "./address-space-tree";
import { nodeClassName } from "./namespace-colors";
import { isValidNodeIdText } from "./node-id-text";
import {
  hasSubtypeId,
  nodeSelectionPresets,
  type ConstraintRoot,
  type NodeSelectionConstraint,
} from "../shared/node-selection-constraint";

export { nodeSelectionPresets, type ConstraintRoot, type NodeSelectionConstraint };

export interface OperationSender {
  sendOperations(operations: readonly BridgeOperation[], timeoutMilliseconds?: number): Promise<OperationResult[]>;
}

export const browseTimeoutMilliseconds = 10000;
export const hierarchicalReferencesId = "i=33";
export { hasSubtypeId };

export type BrowseDirection = 0 | 1;

/** One Browse of a node's references in one direction, normalised for the tree model. */
export async function browseReferences(
  bridge: OperationSender,
  nodeId: string,
  direction: BrowseDirection,
  timeoutMilliseconds = browseTimeoutMilliseconds,
  referenceTypeId = hierarchicalReferencesId,
): Promise<ReferenceRecord[]> {
  const shown = normalizeNodeId(nodeId);
  let answers: OperationResult[];
  try {
    answers = await bridge.sendOperations(
      [
        {
          operation: "Browse",
          view: {},
          requestedMaxReferencesPerNode: 0,
          nodeToBrowse: {
            nodeId,
            browseDirection: direction,
            referenceTypeId,
            includeSubtypes: true,
            nodeClassMask: 0,
            resultMask: 63,
          },
        },
      ],
      timeoutMilliseconds,
    );
  } catch (error) {
    if (isBridgeTimeout(error)) throw new Error(`Browse ${shown} timed out`);
    throw error;
  }
  const answer = answers[0];
  if (!answer || answer.serviceResult !== 0) {
    const status = answer ? formatStatusCodeNumber(answer.serviceResult) : "missing";
    throw new Error(`Browse ${shown} failed with status ${status}`);
  }
  const references = (answer.result as { references?: unknown } | undefined)?.references;
  return (Array.isArray(references) ? references : []).map(normalizeReference);
}

export function browseForward(bridge: OperationSender, nodeId: string, timeoutMilliseconds?: number, referenceTypeId?: string) {
  return browseReferences(bridge, nodeId, 0, timeoutMilliseconds, referenceTypeId);
}

export function browseInverse(bridge: OperationSender, nodeId: string, timeoutMilliseconds?: number, referenceTypeId?: string) {
  return browseReferences(bridge, nodeId, 1, timeoutMilliseconds, referenceTypeId);
}

export type ChildrenLoader = (node: TreeNode) => Promise<readonly ReferenceRecord[]>;

/** Opens a node, loading its children unless they are loaded or a load is running. */
export async function expandNode(node: TreeNode, load: ChildrenLoader, reload = false): Promise<void> {
  node.expanded = true;
  if (node.loading || (node.loaded && !reload)) return;
  node.loading = true;
  node.error = undefined;
  try {
    const previous = new Map(node.children.map((child) => [child.nodeId, child]));
    const children = childrenFromReferences(await load(node));
    // A reload keeps what the user had opened below this node.
    node.children = children.map((child) => {
      const before = previous.get(child.nodeId);
      return before ? { ...child, expanded: before.expanded, loaded: before.loaded, children: before.children } : child;
    });
    node.loaded = true;
  } catch (error) {
    node.error = error instanceof Error && error.message ? error.message : "Browse failed";
    throw error;
  } finally {
    node.loading = false;
  }
}

export function collapseNode(node: TreeNode): void {
  node.expanded = false;
}

const otherServerOrNamespaceUri = /(^|;)(svr=|svu=|nsu=)/;

/** A reference into this server's address space, which the tree can follow. */
export function isLocalReference(reference: { readonly nodeId?: string; readonly isRemote?: boolean }): boolean {
  return Boolean(reference.nodeId) && reference.isRemote !== true && !otherServerOrNamespaceUri.test(reference.nodeId ?? "");
}

export interface LocateOptions {
  isCurrent?: () => boolean;
  maximumDepth?: number;
  maximumVisited?: number;
}

function expandAncestors(root: TreeNode, nodeId: string): TreeNode | undefined {
  const path = pathToNode(root, nodeId);
  if (!path) return undefined;
  for (const ancestor of path.slice(0, -1)) ancestor.expanded = true;
  return path[path.length - 1];
}

/**
 * Finds a node in the tree, loading what lies between it and the loaded part: upward through
 * inverse references until a loaded node is met, then down again along the links found.
 */
export async function locateNode(
  root: TreeNode,
  nodeId: string,
  loadForward: ChildrenLoader,
  loadInverse: (nodeId: string) => Promise<readonly ReferenceRecord[]>,
  options: LocateOptions = {},
): Promise<TreeNode | undefined> {
  const wanted = normalizeNodeId(nodeId);
  const isCurrent = options.isCurrent ?? (() => true);
  const maximumDepth = options.maximumDepth ?? 64;
  const maximumVisited = options.maximumVisited ?? 512;
  const known = expandAncestors(root, wanted);
  if (known) return known;

  const reachedFrom = new Map<string, string>();
  const seen = new Set<string>([wanted]);
  const queue: { nodeId: string; depth: number }[] = [{ nodeId: wanted, depth: 0 }];
  let visited = 0;
  while (queue.length > 0) {
    const current = queue.shift() as { nodeId: string; depth: number };
    if (current.depth >= maximumDepth) continue;
    visited += 1;
    if (visited > maximumVisited) return undefined;
    const parents = await loadInverse(current.nodeId);
    if (!isCurrent()) return undefined;
    if (parents.length === 0 && current.nodeId === wanted) return undefined;
    for (const reference of parents) {
      if (!isLocalReference(reference) || seen.has(reference.nodeId)) continue;
      seen.add(reference.nodeId);
      reachedFrom.set(reference.nodeId, current.nodeId);
      const anchor = findTreeNode(root, reference.nodeId);
      if (anchor) return walkDown(root, anchor, wanted, reachedFrom, loadForward, isCurrent);
      queue.push({ nodeId: reference.nodeId, depth: current.depth + 1 });
    }
  }
  return undefined;
}

async function walkDown(
  root: TreeNode,
  anchor: TreeNode,
  wanted: string,
  reachedFrom: ReadonlyMap<string, string>,
  loadForward: ChildrenLoader,
  isCurrent: () => boolean,
): Promise<TreeNode | undefined> {
  expandAncestors(root, anchor.nodeId);
  let node: TreeNode | undefined = anchor;
  while (node && node.nodeId !== wanted) {
    const next = reachedFrom.get(node.nodeId);
    if (next === undefined) return undefined;
    await expandNode(node, loadForward);
    if (!isCurrent()) return undefined;
    node = node.children.find((child) => child.nodeId === next);
  }
  return node;
}

// ---- Node-selection constraints ------------------------------------------------------------

export const defaultPickerRoot: ConstraintRoot = {
  nodeId: "i=84",
  browseName: "0:Root",
  displayName: "Root",
  nodeClass: 1,
  typeDefinitionId: "i=61",
};

/** Whether a node of the tree may be picked under the constraint (class and listed ids). */
export function constraintAllows(
  constraint: NodeSelectionConstraint | undefined,
  node: { readonly nodeId: string; readonly nodeClass: number },
): boolean {
  if (!constraint) return true;
  const nodeId = normalizeNodeId(node.nodeId);
  if (constraint.excludeRoot && constraint.root && normalizeNodeId(constraint.root.nodeId) === nodeId) return false;
  if (constraint.allowedNodeIds && !constraint.allowedNodeIds.some((id) => normalizeNodeId(id) === nodeId)) return false;
  if (constraint.nodeClasses && constraint.nodeClasses.length > 0 && !constraint.nodeClasses.includes(node.nodeClass)) {
    return false;
  }
  return true;
}

export function constraintClassNames(constraint: NodeSelectionConstraint | undefined): string[] {
  return (constraint?.nodeClasses ?? []).map(nodeClassName);
}

export const selectionMessages = {
  invalidNodeId: "Enter a valid NodeId",
  timedOut: "Node selection validation timed out; please try again",
  notAllowed: "This node is not an allowed selection",
  tooLarge: "The hierarchy is too large to validate this selection",
} as const;

const validationBudgetMilliseconds = 15000;
const validationCallMilliseconds = 10000;
const maximumProcessed = 128;
const maximumSeen = 4096;

class BudgetExhausted extends Error {}

// The NodeClass attribute arrives as a typed value: a Variant (or a DataValue around one)
// holding the Int32 enumeration, written as a number or as "<Name>_<number>".
function nodeClassOfTypedResult(result: unknown): number {
  const text = (result as { valueJson?: unknown } | undefined)?.valueJson;
  let value: unknown;
  try {
    value = typeof text === "string" ? JSON.parse(text) : undefined;
  } catch {
    return NaN;
  }
  for (let depth = 0; depth < 3 && value !== null && typeof value === "object" && "Value" in value; depth += 1) {
    value = (value as { Value: unknown }).Value;
  }
  if (typeof value === "number") return value;
  const match = typeof value === "string" ? /^(?:.*_)?(\d+)$/.exec(value) : null;
  return match ? Number(match[1]) : NaN;
}

/**
 * Checks a typed NodeId against a constraint on the server. Resolves with the message that
 * refuses it, or undefined when it is acceptable; an aborted check resolves with undefined
 * and its answer is of no interest to anyone.
 */
export async function validateNodeSelection(
  bridge: OperationSender,
  text: string,
  constraint: NodeSelectionConstraint,
  signal?: AbortSignal,
  now: () => number = () => Date.now(),
): Promise<string | undefined> {
  const trimmed = text.trim();
  if (!isValidNodeIdText(trimmed, true)) return selectionMessages.invalidNodeId;
  const nodeId = normalizeNodeId(trimmed);
  const deadline = now() + validationBudgetMilliseconds;
  const remaining = () => {
    const left = deadline - now();
    if (left <= 0) throw new BudgetExhausted();
    return Math.min(validationCallMilliseconds, left);
  };
  const rootId = constraint.root ? normalizeNodeId(constraint.root.nodeId) : undefined;
  if (constraint.excludeRoot && rootId === nodeId) return selectionMessages.notAllowed;
  if (constraint.allowedNodeIds && !constraint.allowedNodeIds.some((id) => normalizeNodeId(id) === nodeId)) {
    return selectionMessages.notAllowed;
  }
  try {
    if (constraint.nodeClasses && constraint.nodeClasses.length > 0) {
      const [answer] = await bridge.sendOperations([{ operation: "ReadTypedValue", nodeId, attributeId: 2 }], remaining());
      if (signal?.aborted) return undefined;
      if (!answer || answer.serviceResult !== 0) {
        throw new Error("NodeClass read failed: " + formatStatusCodeNumber(answer?.serviceResult ?? 0x80010000));
      }
      const nodeClass = nodeClassOfTypedResult(answer.result);
      if (!constraint.nodeClasses.includes(nodeClass)) {
        return "Select a node of class " + constraintClassNames(constraint).join(" or ");
      }
    }
    if (!constraint.root || rootId === nodeId) return undefined;
    const referenceTypeId = constraint.referenceTypeId ?? hierarchicalReferencesId;
    const seen = new Set<string>([nodeId]);
    const queue = [nodeId];
    let processed = 0;
    while (queue.length > 0) {
      if (signal?.aborted) return undefined;
      processed += 1;
      if (processed > maximumProcessed) return selectionMessages.tooLarge;
      const current = queue.shift() as string;
      const parents = await browseInverse(bridge, current, remaining(), referenceTypeId);
      if (signal?.aborted) return undefined;
      for (const parent of parents) {
        if (!isLocalReference(parent) || seen.has(parent.nodeId)) continue;
        if (parent.nodeId === rootId) return undefined;
        seen.add(parent.nodeId);
        if (seen.size > maximumSeen) return selectionMessages.tooLarge;
        queue.push(parent.nodeId);
      }
    }
    return `Select ${constraint.root.displayName} or one of its descendants`;
  } catch (error) {
    if (signal?.aborted) return undefined;
    if (error instanceof BudgetExhausted || (error instanceof Error && / timed out$/.test(error.message))) {
      return selectionMessages.timedOut;
    }
    return error instanceof Error ? error.message : String(error);
  }
}

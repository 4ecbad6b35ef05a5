// Tree expansion, selection, location sync and browse-path navigation of the main window's
// address-space tree. Two generations guard it: `addressSpaceGeneration` drops browse answers
// for a tree that was replaced (disconnect, reload), `navigationGeneration` drops a navigation
// the user overtook by clicking elsewhere.
import type { BridgeOperation, OperationResult } from "../bridge/messages";
import { normalizeNodeId } from "../shared/node-id";
import { childrenFromReferences, normalizeReference, type ReferenceRecord, type TreeNode } from "../address-space/address-space-tree";
import { formatStatusCode } from "../shared/status-code";
import { browsePathOf, locationText, objectsFolderId, treePath, type HistoryMode } from "../shared/location";
import type { StateUpdate } from "./store";
import { findTreeNode, freshTreeRoot, type WorkbenchState } from "./workbench-state";
import { afterNextPaint, yieldToFrame } from "../shared/event-loop";
import { movePathText, type NamespaceMove } from "../shared/namespace-move";

export interface OperationClient {
  sendOperations(operations: readonly BridgeOperation[], timeoutMilliseconds?: number): Promise<OperationResult[]>;
}

const resolveTimeoutMilliseconds = 10000;
const remotePart = /(^|;)(srv|nsu)=/;

export async function resolveBrowsePath(client: OperationClient, path: string): Promise<string> {
  const [answer] = await client.sendOperations([{ operation: "ResolveBrowsePath", path }], resolveTimeoutMilliseconds);
  if (!answer || answer.result === undefined || answer.serviceResult !== 0) {
    const status = !answer || answer.result === undefined ? "missing" : formatStatusCode(answer.serviceResult);
    throw new Error("BrowsePath resolution failed with status " + status);
  }
  const targets = (answer.result as { targets?: unknown }).targets;
  const list = Array.isArray(targets) ? targets : [];
  if (list.length === 0) throw new Error("BrowsePath did not resolve to a target");
  if (list.length > 1) throw new Error("BrowsePath resolves to multiple targets");
  const target = list[0] as { nodeId?: unknown; isRemote?: unknown };
  if (typeof target.nodeId !== "string" || target.nodeId === "" || target.isRemote === true || remotePart.test(target.nodeId)) {
    throw new Error("BrowsePath resolved to a remote target");
  }
  return normalizeNodeId(target.nodeId);
}

const hierarchicalReferences = "i=33";

async function browse(client: OperationClient, nodeId: string, direction: 0 | 1): Promise<ReferenceRecord[]> {
  const [answer] = await client.sendOperations([
    {
      operation: "Browse",
      view: {},
      requestedMaxReferencesPerNode: 0,
      nodeToBrowse: {
        nodeId,
        browseDirection: direction,
        referenceTypeId: hierarchicalReferences,
        includeSubtypes: true,
        nodeClassMask: 0,
        resultMask: 63,
      },
    },
  ]);
  if (!answer || answer.serviceResult !== 0) {
    throw new Error("Browse failed with status " + (answer ? formatStatusCode(answer.serviceResult) : "missing"));
  }
  const references = (answer.result as { references?: unknown } | undefined)?.references;
  return (Array.isArray(references) ? references : []).map(normalizeReference);
}

// From this many references a folder's children are built and drawn in tasks of their own.
const largeFolder = 2000;

// The tree model builds the children: one node per target, sorted as the tree shows them, with
// type definitions in display form so folders get their folder icon from the first draw.
function childNodes(references: readonly ReferenceRecord[]): TreeNode[] {
  return childrenFromReferences(references).map((child) => ({
    ...child,
    displayName: child.displayName || child.browseName,
  }));
}

export interface NavigatorOptions {
  client: OperationClient;
  read: () => WorkbenchState;
  write: (update: StateUpdate<WorkbenchState>) => void;
  /** The location field follows the selection; the connection's owner writes it. */
  showLocation: (location: string, mode: HistoryMode) => void;
  report: (action: string, error: unknown) => void;
}

const maximumRevealDepth = 64;
// The open branches a reconnection browses again, at most.
const maximumReopenedBranches = 256;

// The open branches, parents before their children.
function expandedNodes(root: TreeNode): TreeNode[] {
  const nodes: TreeNode[] = [];
  const visit = (node: TreeNode) => {
    if (!node.expanded || nodes.length >= maximumReopenedBranches) return;
    nodes.push(node);
    for (const child of node.children ?? []) visit(child);
  };
  for (const child of root.children ?? []) visit(child);
  return nodes;
}

// Branches that are closed, or beyond those browsed again, are browsed anew when opened. A
// branch in `current` holds children of the connection that is up: browsed again, or opened by
// the user while the others were.
function forgetClosedBranches(node: TreeNode, current: (node: TreeNode) => boolean): void {
  for (const child of node.children ?? []) {
    if (current(child)) forgetClosedBranches(child, current);
    else if (child.loaded || child.error) {
      child.children = [];
      child.loaded = false;
      child.expanded = false;
      child.error = undefined;
    }
  }
}

export class AddressSpaceNavigator {
  private addressSpaceGeneration = 0;
  private navigationGeneration = 0;
  // A tree kept through a lost connection, browsed again in place once it is back.
  private kept = false;
  // The branches whose children came from the connection that is up.
  private browsedNow = new WeakSet<TreeNode>();
  // Counts the location field's updates, so a deferred one gives way to any made meanwhile.
  private locationGeneration = 0;

  constructor(private readonly options: NavigatorOptions) {}

  private get state() {
    return this.options.read();
  }

  // A connect or disconnect under way (Apply & Reconnect among them) is leaving the session the
  // state still calls connected: nothing is browsed until the next one is up.
  private connected(): boolean {
    return this.state.connectionState === "connected" && !this.state.connectionBusy;
  }

  // Nodes are mutated in place while browsing; publishing swaps in a shallow copy of the root
  // so the tree view sees a new value and redraws.
  private publish(): void {
    this.options.write((state) => ({ addressSpaceRoot: { ...state.addressSpaceRoot } }));
  }

  cancelNavigation(): void {
    this.navigationGeneration += 1;
  }

  syncLocation(mode: HistoryMode = "push"): void {
    this.locationGeneration += 1;
    const state = this.state;
    const location = locationText(state.endpointUrl, browsePathOf(state.addressSpaceRoot, state.selectedNodeId));
    this.options.showLocation(location, mode);
  }

  select(nodeId: string, mode: HistoryMode = "push"): void {
    this.options.write({ selectedNodeId: normalizeNodeId(nodeId) });
    this.syncLocation(mode);
  }

  /**
   * A fresh tree. With `reopen` (a lost connection that is back) the tree and its selection stay
   * as they are, and the next initializeConnectedLocation browses its open branches again in
   * place: rows the server still has keep their place, and the selection moves only when its
   * node is gone.
   */
  reset(sync = true, reopen = false): void {
    this.addressSpaceGeneration += 1;
    this.navigationGeneration += 1;
    this.kept = reopen;
    // Branches of the connection that ended are not of the next one, whatever they hold.
    this.browsedNow = new WeakSet<TreeNode>();
    if (reopen) return;
    this.options.write({ addressSpaceRoot: freshTreeRoot(), selectedNodeId: objectsFolderId });
    if (sync) this.syncLocation("replace");
  }

  private async loadChildren(node: TreeNode): Promise<boolean> {
    if (node.loaded) return true;
    if (!this.connected()) return false;
    const generation = this.addressSpaceGeneration;
    node.loading = true;
    // The failure of an earlier browse is no longer news once the branch is browsed again.
    node.error = undefined;
    try {
      const references = await browse(this.options.client, node.nodeId, 0);
      // A folder of thousands: the answer's parse, the children's sort and their first draw
      // each get a task of their own, so the window never freezes for the sum of them.
      const large = references.length >= largeFolder;
      if (large) await yieldToFrame();
      if (generation !== this.addressSpaceGeneration) return false;
      const children = childNodes(references);
      if (large) await yieldToFrame();
      if (generation !== this.addressSpaceGeneration) return false;
      node.children = children;
      node.loaded = true;
      node.error = undefined;
      this.browsedNow.add(node);
      return true;
    } catch (error) {
      if (generation === this.addressSpaceGeneration) node.error = error instanceof Error ? error.message : "Browse failed";
      throw error;
    } finally {
      node.loading = false;
    }
  }

  private async expand(node: TreeNode): Promise<boolean> {
    node.expanded = true;
    // The row shows its busy mark from the first draw after the click.
    if (!node.loaded && this.connected()) node.loading = true;
    this.publish();
    try {
      return await this.loadChildren(node);
    } finally {
      this.publish();
    }
  }

  async toggle(node: TreeNode): Promise<void> {
    this.cancelNavigation();
    const target = findTreeNode(this.state.addressSpaceRoot, node.nodeId) ?? node;
    if (target.expanded) {
      this.select(node.nodeId);
      target.expanded = false;
      this.publish();
      return;
    }
    // The children's browse goes out before the selection's: a large folder's answer then
    // reaches the tree before the details pane's own browse of the same node, which answers
    // about as much, and the tree draws first. The location field follows once the children
    // are drawn, so the title bar's redraw is no part of the tree's.
    const expanding = this.expand(target);
    this.options.write({ selectedNodeId: normalizeNodeId(node.nodeId) });
    const location = ++this.locationGeneration;
    try {
      await expanding;
    } catch (error) {
      target.expanded = false;
      this.publish();
      if (this.connected()) this.options.report("Browse " + (node.displayName || node.browseName), error);
    }
    await afterNextPaint();
    if (location === this.locationGeneration) this.syncLocation();
  }

  // Finds the node in the tree, browsing parents upwards until a known node is met and then
  // expanding the chain back down.
  private async reveal(nodeId: string, isCurrent: () => boolean): Promise<TreeNode | undefined> {
    const wanted = normalizeNodeId(nodeId);
    const chain: string[] = [];
    let cursor = wanted;
    for (let depth = 0; depth < maximumRevealDepth; depth += 1) {
      if (findTreeNode(this.state.addressSpaceRoot, cursor)) break;
      chain.unshift(cursor);
      if (!this.connected()) return undefined;
      const generation = this.addressSpaceGeneration;
      const parents = (await browse(this.options.client, cursor, 1)).filter(
        (reference) => reference.nodeId !== "" && !reference.isRemote && reference.referenceTypeId !== "i=40",
      );
      if (generation !== this.addressSpaceGeneration || !isCurrent()) return undefined;
      if (parents.length === 0) return undefined;
      cursor = normalizeNodeId(parents[0].nodeId);
    }
    let node = findTreeNode(this.state.addressSpaceRoot, cursor);
    for (const next of chain) {
      if (!node || !isCurrent()) return undefined;
      if (!node.loaded && !(await this.loadChildren(node))) return undefined;
      node.expanded = true;
      node = node.children?.find((child) => child.nodeId === next);
    }
    for (const ancestor of treePath(this.state.addressSpaceRoot, wanted)?.slice(0, -1) ?? []) {
      (ancestor as TreeNode).expanded = true;
    }
    return node;
  }

  async navigateToReference(reference: { nodeId: string; isRemote?: boolean }): Promise<void> {
    if (!this.connected() || reference.isRemote || !reference.nodeId) return;
    const generation = ++this.navigationGeneration;
    const isCurrent = () => generation === this.navigationGeneration;
    try {
      const found = await this.reveal(reference.nodeId, isCurrent);
      this.publish();
      if (found && isCurrent()) this.select(found.nodeId);
    } catch (error) {
      this.publish();
      if (isCurrent()) this.options.report("Open reference target", error);
    }
  }

  async navigateBrowsePath(path: string, mode: HistoryMode): Promise<void> {
    if (!this.connected()) return;
    const generation = ++this.navigationGeneration;
    const isCurrent = () => generation === this.navigationGeneration;
    const nodeId = await resolveBrowsePath(this.options.client, path === "" ? objectsFolderId : path);
    if (!isCurrent()) return;
    const found = await this.reveal(nodeId, isCurrent);
    if (!isCurrent()) return;
    this.publish();
    if (!found) throw new Error("BrowsePath target " + nodeId + " could not be revealed");
    this.select(found.nodeId, mode);
  }

  /**
   * Opens the location once connected. `moved` tells how the node ids and browse names of the
   * previous connection to this server are written now, when its namespaces moved: the kept
   * tree's rows then name other nodes, so the tree is browsed anew, and the location follows
   * its namespace; one whose namespace is gone leaves Objects selected.
   */
  async initializeConnectedLocation(
    path: string,
    mode: HistoryMode,
    moved?: Promise<NamespaceMove | undefined>,
  ): Promise<void> {
    const generation = this.addressSpaceGeneration;
    if (this.kept) {
      this.kept = false;
      const move = moved && (await moved);
      if (generation !== this.addressSpaceGeneration) return;
      if (!move) return this.refreshKeptTree(path);
      this.options.write({ addressSpaceRoot: freshTreeRoot(), selectedNodeId: objectsFolderId });
    }
    try {
      const objects = findTreeNode(this.state.addressSpaceRoot, objectsFolderId);
      if (objects) await this.expand(objects);
      const move = moved && (await moved);
      const target = move ? movePathText(path, move) : { text: path };
      if ("missing" in target) {
        if (generation === this.addressSpaceGeneration && this.connected()) this.select(objectsFolderId, "replace");
        return;
      }
      await this.navigateBrowsePath(target.text, mode);
    } catch (error) {
      // A tree replaced meanwhile belongs to a connection that ended: its failures are not news.
      if (generation !== this.addressSpaceGeneration || !this.connected()) return;
      this.options.report("Open connected location", error);
      this.select(objectsFolderId, "replace");
    }
  }

  // The kept tree's open branches are browsed again, parents first; a row the server still has
  // keeps its place and its own branch, one it no longer has goes. The selection stays while
  // its node is still in the tree; otherwise `path` (the node selected when the connection was
  // lost) is looked for again, and failing that Objects is selected.
  private async refreshKeptTree(path: string): Promise<void> {
    const generation = this.addressSpaceGeneration;
    const current = () => generation === this.addressSpaceGeneration && this.connected();
    const refreshed = this.browsedNow;
    try {
      for (const node of expandedNodes(this.state.addressSpaceRoot)) {
        if (!current()) return;
        // A branch dropped with its parent, or closed by the user meanwhile, is not browsed.
        if (findTreeNode(this.state.addressSpaceRoot, node.nodeId) !== node || !node.expanded) continue;
        const previous = new Map((node.children ?? []).map((child) => [child.nodeId, child]));
        const references = await browse(this.options.client, node.nodeId, 0);
        if (!current()) return;
        node.children = childNodes(references).map((child) => {
          const kept = previous.get(child.nodeId);
          if (!kept) return child;
          // In place, so the branches listed above still find their rows.
          const { children, expanded, loaded, loading, error } = kept;
          return Object.assign(kept, child, { children, expanded, loaded, loading, error });
        });
        node.loaded = true;
        node.error = undefined;
        refreshed.add(node);
        this.publish();
      }
      forgetClosedBranches(this.state.addressSpaceRoot, (node) => refreshed.has(node));
      this.publish();
      const selected = this.state.selectedNodeId;
      if (findTreeNode(this.state.addressSpaceRoot, selected)) return;
      await this.navigateBrowsePath(path || selected, "replace");
    } catch (error) {
      if (!current()) return;
      this.publish();
      this.options.report("Open connected location", error);
      this.select(objectsFolderId, "replace");
    }
  }

  async reload(): Promise<void> {
    const state = this.state;
    const path = browsePathOf(state.addressSpaceRoot, state.selectedNodeId);
    this.reset(false);
    if (this.connected()) await this.initializeConnectedLocation(path, "replace");
    else this.syncLocation("replace");
  }

  /**
   * After a node was added below `parentId`: that branch is browsed again in place, the rest of
   * the tree stays as the user left it, and the new node (else the parent) is selected.
   */
  async nodeAdded(parentId: string, nodeId: string): Promise<void> {
    if (!(await this.refreshBranch(parentId))) return this.reloadToNode(nodeId);
    const parent = findTreeNode(this.state.addressSpaceRoot, parentId);
    const added = parent?.children?.find((child) => child.nodeId === normalizeNodeId(nodeId));
    this.select(added ? added.nodeId : parentId);
  }

  /**
   * After `nodeId` was deleted: its parent's branch is browsed again in place and the next
   * sibling (else the previous one, else the parent) is selected.
   */
  async nodeDeleted(nodeId: string): Promise<void> {
    const path = treePath(this.state.addressSpaceRoot, normalizeNodeId(nodeId));
    const parent = path && path.length >= 2 ? (path[path.length - 2] as TreeNode) : undefined;
    if (!parent) return this.reloadToNode(objectsFolderId);
    const siblings = (parent.children ?? []).map((child) => child.nodeId);
    const index = siblings.indexOf(path![path!.length - 1].nodeId);
    const candidates = [...siblings.slice(index + 1), ...siblings.slice(0, index).reverse()];
    if (!(await this.refreshBranch(parent.nodeId))) return this.reloadToNode(parent.nodeId);
    const remaining = new Set((findTreeNode(this.state.addressSpaceRoot, parent.nodeId)?.children ?? []).map((child) => child.nodeId));
    this.select(candidates.find((id) => remaining.has(id)) ?? parent.nodeId);
  }

  // Browses one loaded branch again; children that stay keep their own open sub-branches.
  // False when the branch is not in the tree or the tree was replaced meanwhile.
  private async refreshBranch(parentId: string): Promise<boolean> {
    const parent = findTreeNode(this.state.addressSpaceRoot, parentId);
    if (!parent || !this.connected()) return false;
    this.cancelNavigation();
    const generation = this.addressSpaceGeneration;
    const previous = new Map((parent.children ?? []).map((child) => [child.nodeId, child]));
    parent.loading = true;
    this.publish();
    try {
      const references = await browse(this.options.client, parent.nodeId, 0);
      if (generation !== this.addressSpaceGeneration) return false;
      parent.children = childNodes(references).map((child) => {
        const kept = previous.get(child.nodeId);
        return kept ? { ...child, children: kept.children, expanded: kept.expanded, loaded: kept.loaded } : child;
      });
      parent.loaded = true;
      parent.expanded = true;
      parent.error = undefined;
      this.browsedNow.add(parent);
      return true;
    } catch (error) {
      if (generation !== this.addressSpaceGeneration) return false;
      this.options.report("Browse " + (parent.displayName || parent.browseName), error);
      return true;
    } finally {
      parent.loading = false;
      this.publish();
    }
  }

  async reloadToNode(nodeId: string): Promise<void> {
    this.reset(false);
    await this.initializeConnectedLocation(nodeId, "push");
  }
}

// The graph view's workspace: it decides what is visible, where it stands and what is pinned, and
// hands immutable snapshots to the pane, the layout client and the export. Everything runs on
// the page thread; staleness of awaited replies is caught by generation counters and by the
// identity of a visible node's entry.
import { normalizeNodeId } from "../shared/node-id";
import {
  graphNodeLimit,
  graphReferenceLimit,
  nodeLimitMessage,
  type GraphBridge,
  type NodeSummary,
  type GraphReference,
  type NodeRecord,
  type GraphPoint,
  type GraphPort,
  type VisibleNode,
  type VisibleEdge,
  type GraphSnapshot,
  type GraphLayout,
  type EdgeRoute,
} from "./graph-model";
import { GraphRepository, asError } from "./graph-repository";
import { yieldToEventLoop } from "../shared/event-loop";

const referenceLimitMessage = "Graph reference limit reached (50,000). Fold or remove branches first.";
const remoteTargetMessage = "Remote target cannot be browsed through this connection";

export const initialGraphNodes: readonly NodeSummary[] = Object.freeze([
  {
    nodeId: "i=85",
    browseName: "Objects",
    browsePathElement: "Objects",
    displayName: "Objects",
    nodeClass: 1,
    referenceTypeId: "i=35",
    typeDefinitionId: "i=61",
    isForward: true,
    isRemote: false,
  },
  {
    nodeId: "i=86",
    browseName: "Types",
    browsePathElement: "Types",
    displayName: "Types",
    nodeClass: 1,
    referenceTypeId: "i=35",
    typeDefinitionId: "i=61",
    isForward: true,
    isRemote: false,
  },
]);

const largeUnfold = 32;
const largeBatch = 32;
const smallBatch = 4;
const positionTolerance = 0.01;

function edgeOf(reference: GraphReference): VisibleEdge {
  return Object.freeze({
    id: reference.id,
    sourceNodeId: reference.sourceNodeId,
    targetNodeId: reference.targetNodeId,
    label: reference.type.forwardName,
    referenceTypeId: reference.type.nodeId,
    symmetric: reference.type.symmetric,
    hierarchical: reference.type.hierarchical,
    kind: reference.type.kind,
  });
}

// A card the layout left where it was, with the same ports, keeps its snapshot entry.
function samePorts(a: readonly GraphPort[] | undefined, b: readonly GraphPort[] | undefined): boolean {
  if (a === b) return true;
  if (!a || !b || a.length !== b.length) return false;
  return a.every((port, index) => {
    const other = b[index];
    return port.id === other.id && port.type === other.type && port.x === other.x && port.y === other.y;
  });
}

function samePoint(a: GraphPoint | undefined, b: GraphPoint | undefined): boolean {
  return a === b || (!!a && !!b && a.x === b.x && a.y === b.y);
}

// An edge the layout routed as before keeps its snapshot entry, as a card left in place does:
// arranging a card shown beside a few hundred others then draws again only the edges whose path
// moved, most of them keeping theirs.
function sameRoute(a: EdgeRoute | undefined, b: EdgeRoute | undefined): boolean {
  if (a === b) return true;
  if (!a || !b) return false;
  return (
    a.sourceHandle === b.sourceHandle &&
    a.targetHandle === b.targetHandle &&
    a.labelHidden === b.labelHidden &&
    samePoint(a.label, b.label) &&
    a.sections.length === b.sections.length &&
    a.sections.every((section, index) => {
      const other = b.sections[index];
      return section.length === other.length && section.every((point, at) => samePoint(point, other[at]));
    })
  );
}

type Listener = (snapshot: GraphSnapshot) => void;

// A map that counts its changes, so that a publication can tell whether the snapshot's arrays
// must be built again.
class CountingMap<K, V> extends Map<K, V> {
  changes = 0;

  override set(key: K, value: V): this {
    this.changes += 1;
    return super.set(key, value);
  }

  override delete(key: K): boolean {
    this.changes += 1;
    return super.delete(key);
  }

  override clear(): void {
    this.changes += 1;
    super.clear();
  }
}

// What the snapshot's node and edge arrays were built from.
interface StructureKey {
  nodes: CountingMap<string, VisibleNode>;
  nodeChanges: number;
  edges: CountingMap<string, VisibleEdge>;
  edgeChanges: number;
  touches: number;
}

// While a large unfold runs, its progress is published after every batch, but the arrays of up
// to 10,000 nodes and 50,000 edges are built at most this often: building them per batch of 32
// made an unfold quadratic in its size. The last publication of an unfold always builds them.
const structureIntervalMilliseconds = 100;

export class GraphWorkspace {
  readonly repository: GraphRepository;
  private readonly listeners = new Set<Listener>();
  private visibleNodes = new CountingMap<string, VisibleNode>();
  private visibleEdges = new CountingMap<string, VisibleEdge>();
  private anchors = new Set<string>();
  private expandedReferences = new Map<string, GraphReference>();
  private snapshot: GraphSnapshot;
  private titleOnly = false;
  private hideReferenceLabels = false;
  private connected = false;
  // True while the cards of a lost connection wait on the canvas for its return.
  private cardsKept = false;
  private generation = 0;
  private initialNodesRequested = false;
  private expansion: { completed: number; total: number } | undefined;
  private expansionToken = 0;
  private batchDepth = 0;
  // Snapshot copies of entries that did not change since the last publication are reused, so
  // publishing a large graph costs one array, not one object per node.
  private frozenNodes = new WeakMap<VisibleNode, VisibleNode>();
  private touches = 0;
  private structure: StructureKey | undefined;
  private structureBuiltAt = 0;

  constructor(client: GraphBridge) {
    this.repository = new GraphRepository(client);
    this.snapshot = this.makeSnapshot(0);
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  getSnapshot(): GraphSnapshot {
    return this.snapshot;
  }

  beginConnection(): void {
    if (this.connected) return;
    this.connected = true;
    if (this.cardsKept) {
      this.cardsKept = false;
      this.publish();
      return;
    }
    this.reset(true);
  }

  /**
   * The connection went. With `keepCards` (a lost connection being retried) the cards stay on
   * the canvas as they were, and the next beginConnection keeps them instead of starting over.
   */
  endConnection(keepCards = false): void {
    if (!this.connected) {
      // The retry ended without the connection (a disconnect, an error): the kept cards go.
      if (!keepCards && this.cardsKept) {
        this.cardsKept = false;
        this.reset(true);
      }
      return;
    }
    this.connected = false;
    if (keepCards) {
      this.cancelExpansion(false);
      this.generation += 1;
      this.cardsKept = true;
      this.publish();
      return;
    }
    this.cardsKept = false;
    this.reset(true);
  }

  clear(): void {
    this.reset(false);
  }

  /**
   * The server came back with its namespaces moved: the cards kept through the lost connection
   * name other nodes under the same ids now, so the graph starts over.
   */
  namespacesMoved(): void {
    if (this.connected) this.reset(true);
  }

  private reset(repository: boolean): void {
    this.cancelExpansion(false);
    this.generation += 1;
    this.initialNodesRequested = false;
    if (repository) this.repository.reset();
    this.visibleNodes = new CountingMap();
    this.visibleEdges = new CountingMap();
    this.anchors = new Set();
    this.expandedReferences = new Map();
    this.publish();
  }

  ensureInitialNodes(): void {
    if (!this.connected || this.initialNodesRequested) return;
    this.initialNodesRequested = true;
    initialGraphNodes.forEach((seed, index) => {
      void this.ensureNode(seed, { x: 80 + 360 * index, y: 80 }, true);
    });
  }

  async ensureNode(seed: NodeSummary, position: GraphPoint = { x: 80, y: 80 }, anchor = true): Promise<void> {
    if (!this.connected) return;
    const nodeId = normalizeNodeId(seed.nodeId);
    let entry = this.visibleNodes.get(nodeId);
    if (!entry && this.visibleNodes.size >= graphNodeLimit) throw new Error(nodeLimitMessage());
    if (anchor) this.anchors.add(nodeId);
    if (entry && (entry.record || entry.loading)) return;
    if (!entry) {
      entry = { nodeId, seed: { ...seed, nodeId }, x: position.x, y: position.y, pinned: false, loading: false };
      this.visibleNodes.set(nodeId, entry);
    }
    entry.loading = true;
    entry.error = undefined;
    this.touch(entry);
    this.publish();
    const generation = this.generation;
    const current = entry;
    let record: NodeRecord | undefined;
    let error: string | undefined;
    try {
      record = await this.repository.loadNode(current.seed);
    } catch (thrown) {
      error = asError(thrown).message;
    }
    if (generation !== this.generation || !this.connected || this.visibleNodes.get(nodeId) !== current) return;
    current.record = record;
    current.error = error;
    current.loading = false;
    this.touch(current);
    this.publish();
  }

  async revealReference(reference: GraphReference, load = true): Promise<boolean> {
    const otherId = reference.other.nodeId;
    if (!this.connected || !otherId || this.expandedReferences.has(reference.id)) return false;
    if (this.expandedReferences.size >= graphReferenceLimit) throw new Error(referenceLimitMessage);
    if (this.visibleNodes.size >= graphNodeLimit && !this.visibleNodes.has(otherId)) {
      throw new Error(nodeLimitMessage());
    }
    const owner = this.visibleNodes.get(reference.ownerNodeId);
    if (!owner) return false;
    const generation = this.generation;
    const count = this.visibleNodes.size;
    const position = { x: owner.x + (count % 16) * 336, y: owner.y + 320 + Math.floor(count / 16) * 180 };
    this.expandedReferences.set(reference.id, reference);
    this.visibleEdges.set(reference.id, edgeOf(reference));
    const isNew = !this.visibleNodes.has(otherId);
    if (!reference.other.isRemote && load) {
      await this.ensureNode(reference.other, position, false);
    } else if (isNew) {
      this.visibleNodes.set(otherId, {
        nodeId: otherId,
        seed: reference.other,
        x: position.x,
        y: position.y,
        pinned: false,
        loading: false,
        error: reference.other.isRemote ? remoteTargetMessage : undefined,
      });
    }
    if (!this.connected || generation !== this.generation || this.expandedReferences.get(reference.id) !== reference) {
      return false;
    }
    this.publish();
    return isNew;
  }

  async showTreeNode(node: NodeSummary, parent?: NodeSummary | null): Promise<void> {
    if (!this.connected) return;
    const nodeId = normalizeNodeId(node.nodeId);
    const parentId = parent ? normalizeNodeId(parent.nodeId) : "";
    const parentEntry = parentId ? this.visibleNodes.get(parentId) : undefined;
    if (parentEntry) {
      const generation = this.generation;
      await this.ensureNode(parentEntry.seed, parentEntry, false);
      if (generation !== this.generation || this.visibleNodes.get(parentId) !== parentEntry) return;
      const typeId = node.referenceTypeId ? normalizeNodeId(node.referenceTypeId) : "";
      const reference = parentEntry.record?.references.find(
        (candidate) =>
          candidate.forwardFromOwner &&
          candidate.other.nodeId === nodeId &&
          (!typeId || candidate.type.nodeId === typeId),
      );
      if (reference) {
        await this.revealReference(reference, true);
        return;
      }
    }
    let x = 80;
    for (const visible of this.visibleNodes.values()) x = Math.max(x, visible.x + 360);
    await this.ensureNode({ ...node, nodeId }, { x, y: 80 }, true);
  }

  async setReferencesExpanded(references: readonly GraphReference[], expand: boolean): Promise<boolean> {
    this.cancelExpansion();
    if (!expand) {
      this.foldReferences(references);
      return true;
    }
    const pending = references.filter((reference) => !this.expandedReferences.has(reference.id));
    const large = pending.length > largeUnfold;
    const size = large ? largeBatch : smallBatch;
    const token = ++this.expansionToken;
    const total = pending.length;
    this.expansion = { completed: 0, total };
    this.publish();
    for (let start = 0; start < total; start += size) {
      if (token !== this.expansionToken || !this.connected) return false;
      const batch = pending.slice(start, start + size);
      this.batchDepth += 1;
      let reveals: Promise<boolean>[];
      try {
        reveals = batch.map((reference) => this.revealReference(reference, !large));
      } finally {
        this.batchDepth -= 1;
      }
      this.publish();
      const outcomes = await Promise.allSettled(reveals);
      if (token !== this.expansionToken) return false;
      this.expansion = { completed: start + batch.length, total };
      this.publish();
      const failure = outcomes.find((outcome) => outcome.status === "rejected");
      if (failure) {
        // A failed unfold is over: its progress must not stay on the toolbar.
        this.expansion = undefined;
        this.publish();
        throw (failure as PromiseRejectedResult).reason;
      }
      if (start + size < total) await yieldToEventLoop();
    }
    if (token !== this.expansionToken) return false;
    this.expansion = undefined;
    this.publish();
    return true;
  }

  cancelExpansion(publish = true): void {
    this.expansionToken += 1;
    if (this.expansion) {
      this.expansion = undefined;
      if (publish) this.publish();
    }
  }

  async loadNodeReferences(nodeId: string): Promise<void> {
    const entry = this.visibleNodes.get(normalizeNodeId(nodeId));
    if (!entry) return;
    if (entry.record && !entry.loading) {
      entry.record = undefined;
      this.touch(entry);
    }
    await this.ensureNode(entry.seed, entry, false);
  }

  foldReference(reference: GraphReference): void {
    this.foldReferences([reference]);
  }

  foldReferences(references: readonly GraphReference[]): void {
    this.cancelExpansion();
    let removed = false;
    for (const reference of references) {
      if (this.expandedReferences.delete(reference.id)) {
        this.visibleEdges.delete(reference.id);
        removed = true;
      }
    }
    if (!removed) return;
    this.keepReachable();
    this.publish();
  }

  private keepReachable(): void {
    const next = new Map<string, string[]>();
    for (const reference of this.expandedReferences.values()) {
      let list = next.get(reference.ownerNodeId);
      if (!list) next.set(reference.ownerNodeId, (list = []));
      list.push(reference.other.nodeId);
    }
    const reached = new Set<string>();
    const queue: string[] = [];
    for (const [nodeId, node] of this.visibleNodes) {
      if (this.anchors.has(nodeId) || node.pinned) {
        reached.add(nodeId);
        queue.push(nodeId);
      }
    }
    for (let index = 0; index < queue.length; index += 1) {
      for (const other of next.get(queue[index]) ?? []) {
        if (!reached.has(other) && this.visibleNodes.has(other)) {
          reached.add(other);
          queue.push(other);
        }
      }
    }
    for (const nodeId of [...this.visibleNodes.keys()]) {
      if (!reached.has(nodeId)) this.visibleNodes.delete(nodeId);
    }
    for (const [id, reference] of [...this.expandedReferences]) {
      if (!this.visibleNodes.has(reference.ownerNodeId) || !this.visibleNodes.has(reference.other.nodeId)) {
        this.expandedReferences.delete(id);
        this.visibleEdges.delete(id);
      }
    }
  }

  removeNode(nodeId: string): void {
    this.cancelExpansion();
    const id = normalizeNodeId(nodeId);
    this.visibleNodes.delete(id);
    this.anchors.delete(id);
    for (const [referenceId, reference] of [...this.expandedReferences]) {
      const owner = reference.ownerNodeId;
      const other = reference.other.nodeId;
      if (owner !== id && other !== id) continue;
      this.expandedReferences.delete(referenceId);
      this.visibleEdges.delete(referenceId);
      if (owner === id && this.visibleNodes.has(other)) this.anchors.add(other);
    }
    this.publish();
  }

  /**
   * After the node was deleted from the server's address space: its card and edges go as with
   * removeNode, its cached browse is forgotten (a node made again under its id is browsed
   * afresh), and the cards whose references listed it browse again, so that no row of theirs
   * still offers the deleted node.
   */
  async nodeDeleted(nodeId: string): Promise<void> {
    const id = normalizeNodeId(nodeId);
    this.repository.forgetNode(id);
    const listing = [...this.visibleNodes.values()].filter(
      (entry) => entry.nodeId !== id && entry.record?.references.some((reference) => reference.other.nodeId === id),
    );
    if (this.visibleNodes.has(id)) this.removeNode(id);
    await Promise.all(
      listing.map((entry) => {
        this.repository.forgetNode(entry.nodeId);
        return this.loadNodeReferences(entry.nodeId);
      }),
    );
  }

  setPosition(nodeId: string, x: number, y: number): void {
    this.setPositions(new Map([[nodeId, { x, y }]]));
  }

  setPositions(positions: ReadonlyMap<string, GraphPoint>): void {
    let moved = false;
    for (const [nodeId, position] of positions) {
      const entry = this.visibleNodes.get(normalizeNodeId(nodeId));
      if (!entry || !Number.isFinite(position.x) || !Number.isFinite(position.y)) continue;
      if (entry.x === position.x && entry.y === position.y) continue;
      entry.x = position.x;
      entry.y = position.y;
      this.touch(entry);
      moved = true;
    }
    if (!moved) return;
    this.forgetRoutes();
    this.publish();
  }

  setTitleOnly(flag: boolean): void {
    if (this.titleOnly === flag) return;
    this.titleOnly = flag;
    for (const entry of this.visibleNodes.values()) {
      entry.ports = undefined;
      this.touch(entry);
    }
    this.forgetRoutes();
    this.publish();
  }

  setHideReferenceLabels(flag: boolean): void {
    if (this.hideReferenceLabels === flag) return;
    this.hideReferenceLabels = flag;
    this.publish();
  }

  togglePinned(nodeId: string): void {
    const entry = this.visibleNodes.get(normalizeNodeId(nodeId));
    if (entry) this.setPinned([entry.nodeId], !entry.pinned);
  }

  setPinned(nodeIds: readonly string[], flag: boolean): void {
    let changed = false;
    for (const nodeId of nodeIds) {
      const entry = this.visibleNodes.get(normalizeNodeId(nodeId));
      if (entry && entry.pinned !== flag) {
        entry.pinned = flag;
        this.touch(entry);
        changed = true;
      }
    }
    if (changed) this.publish();
  }

  applyLayout(layout: GraphLayout): boolean {
    if (layout.revision !== this.snapshot.revision) return false;
    for (const [nodeId, entry] of this.visibleNodes) {
      const placed = layout.nodes[nodeId];
      if (!placed || !Number.isFinite(placed.x) || !Number.isFinite(placed.y)) return false;
      if (
        entry.pinned &&
        (Math.abs(placed.x - entry.x) > positionTolerance || Math.abs(placed.y - entry.y) > positionTolerance)
      ) {
        return false;
      }
    }
    for (const [nodeId, entry] of this.visibleNodes) {
      const placed = layout.nodes[nodeId];
      const moved = !entry.pinned && (entry.x !== placed.x || entry.y !== placed.y);
      if (!moved && samePorts(entry.ports, placed.ports)) continue;
      if (moved) {
        entry.x = placed.x;
        entry.y = placed.y;
      }
      entry.ports = placed.ports;
      this.touch(entry);
    }
    for (const [id, edge] of this.visibleEdges) {
      const route = layout.routes[id];
      if (!sameRoute(route, edge.route)) this.visibleEdges.set(id, Object.freeze({ ...edge, route }));
    }
    this.publish();
    return true;
  }

  private forgetRoutes(): void {
    for (const [id, edge] of this.visibleEdges) {
      if (edge.route) this.visibleEdges.set(id, Object.freeze({ ...edge, route: undefined }));
    }
  }

  private frozenCopy(node: VisibleNode): VisibleNode {
    let copy = this.frozenNodes.get(node);
    if (!copy) this.frozenNodes.set(node, (copy = Object.freeze({ ...node })));
    return copy;
  }

  private touch(entry: VisibleNode): void {
    this.frozenNodes.delete(entry);
    this.touches += 1;
  }

  private publish(): void {
    if (this.batchDepth > 0) return;
    this.snapshot = this.makeSnapshot(this.snapshot.revision + 1);
    for (const listener of [...this.listeners]) listener(this.snapshot);
  }

  private makeSnapshot(revision: number): GraphSnapshot {
    const previous = this.snapshot as GraphSnapshot | undefined;
    let nodes = previous?.nodes;
    let edges = previous?.edges;
    if (!previous || this.structureChanged()) {
      const now = performance.now();
      const unfolding = this.expansion !== undefined && this.expansion.total > largeUnfold;
      if (!previous || !unfolding || now - this.structureBuiltAt >= structureIntervalMilliseconds) {
        nodes = Object.freeze([...this.visibleNodes.values()].map((node) => this.frozenCopy(node)));
        edges = Object.freeze([...this.visibleEdges.values()]);
        this.structure = {
          nodes: this.visibleNodes,
          nodeChanges: this.visibleNodes.changes,
          edges: this.visibleEdges,
          edgeChanges: this.visibleEdges.changes,
          touches: this.touches,
        };
        this.structureBuiltAt = now;
      }
    }
    return Object.freeze({
      revision,
      titleOnly: this.titleOnly,
      hideReferenceLabels: this.hideReferenceLabels,
      expansion: this.expansion ? Object.freeze({ ...this.expansion }) : undefined,
      nodes: nodes ?? [],
      edges: edges ?? [],
    });
  }

  private structureChanged(): boolean {
    const built = this.structure;
    return (
      built === undefined ||
      built.nodes !== this.visibleNodes ||
      built.nodeChanges !== this.visibleNodes.changes ||
      built.edges !== this.visibleEdges ||
      built.edgeChanges !== this.visibleEdges.changes ||
      built.touches !== this.touches
    );
  }
}

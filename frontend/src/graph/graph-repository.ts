// The graph view's repository: it browses references and resolves reference types through the
// bridge client, a few requests at a time, and drops what a changed connection still answers.
import type { BridgeOperation, OperationResult } from "../bridge/messages";
import { normalizeNodeId } from "../shared/node-id";
import { stripNamespaceZero } from "../shared/opcua-text";
import { formatStatusCodeNumber } from "../shared/status-code";
import {
  graphBridgeSlots,
  browseTimeoutMilliseconds,
  standardReferenceTypes,
  type GraphBridge,
  type NodeSummary,
  type ReferenceType,
  type GraphReference,
  type NodeRecord,
} from "./graph-model";

const connectionChanged = "Graph connection changed";

// ---- Browse -----------------------------------------------------------------------------

function text(value: unknown): string {
  return typeof value === "string" ? value : value === undefined || value === null ? "" : String(value);
}

function idText(value: unknown): string {
  return normalizeNodeId(text(value));
}

export function normalizeSummary(raw: unknown): NodeSummary {
  const item = (raw && typeof raw === "object" ? raw : {}) as Record<string, unknown>;
  return {
    nodeId: idText(item.nodeId),
    browseName: text(item.browseName),
    browsePathElement: text(item.browsePathElement),
    displayName: text(item.displayName),
    nodeClass: typeof item.nodeClass === "number" ? item.nodeClass : Number(item.nodeClass) || 0,
    referenceTypeId: idText(item.referenceTypeId),
    typeDefinitionId: idText(item.typeDefinitionId),
    isForward: item.isForward !== false,
    isRemote: item.isRemote === true,
  };
}

function browseOperation(nodeId: string): BridgeOperation {
  return {
    operation: "Browse",
    view: {},
    requestedMaxReferencesPerNode: 0,
    nodeToBrowse: {
      nodeId,
      browseDirection: 2,
      referenceTypeId: "i=31",
      includeSubtypes: true,
      nodeClassMask: 0,
      resultMask: 63,
    },
  };
}

function browseReferencesOf(result: OperationResult | undefined, nodeId: string): NodeSummary[] {
  const nodeText = stripNamespaceZero(nodeId);
  if (!result || result.serviceResult !== 0) {
    throw new Error(
      "References " +
        nodeText +
        " failed with status " +
        (result ? formatStatusCodeNumber(result.serviceResult) : "missing"),
    );
  }
  const references = (result.result as { references?: unknown } | undefined)?.references;
  return Array.isArray(references) ? references.map(normalizeSummary) : [];
}

export function asError(thrown: unknown): Error {
  return thrown instanceof Error ? thrown : new Error(String(thrown));
}

/** The references of one node in both directions. */
export async function browseReferences(
  bridge: GraphBridge,
  nodeId: string,
  timeout = browseTimeoutMilliseconds,
): Promise<NodeSummary[]> {
  try {
    const [result] = await bridge.sendOperations([browseOperation(nodeId)], timeout);
    return browseReferencesOf(result, nodeId);
  } catch (thrown) {
    const error = asError(thrown);
    if (error.message.includes("timed out")) {
      throw new Error("References " + stripNamespaceZero(nodeId) + " timed out");
    }
    throw error;
  }
}

// ---- Repository -------------------------------------------------------------------------

function readOperation(nodeId: string, attributeId: number): BridgeOperation {
  return { operation: "Read", maxAge: 0, timestampsToReturn: 3, nodeToRead: { nodeId, attributeId } };
}

function readText(result: OperationResult | undefined): string | undefined {
  if (!result || result.serviceResult !== 0) return undefined;
  const value = (result.result as { valueText?: unknown } | undefined)?.valueText;
  if (typeof value !== "string") return undefined;
  const trimmed = value.trim();
  return trimmed === "" || trimmed === "No value" ? undefined : trimmed;
}

export class GraphRepository {
  generation = 0;
  private nodeRequests = new Map<string, Promise<NodeRecord>>();
  private referenceTypeRequests = new Map<string, Promise<ReferenceType>>();
  private activeRequests = 0;
  private waiting: Array<() => void> = [];
  private readonly client: GraphBridge;
  readonly bridge: GraphBridge;

  constructor(client: GraphBridge) {
    this.client = client;
    this.bridge = { sendOperations: (operations, timeout) => this.send(operations, timeout) };
  }

  /** Forgets every cached load; calls still waiting for a slot fail once they get one. */
  reset(): void {
    this.generation += 1;
    this.nodeRequests = new Map();
    this.referenceTypeRequests = new Map();
  }

  /** Forgets the cached load of one node, so that the next request browses it again. */
  forgetNode(nodeId: string): void {
    this.nodeRequests.delete(normalizeNodeId(nodeId));
  }

  private acquire(): Promise<void> {
    if (this.activeRequests < graphBridgeSlots) {
      this.activeRequests += 1;
      return Promise.resolve();
    }
    return new Promise((resolve) => this.waiting.push(resolve));
  }

  // The slot passes straight to the first waiter, so a burst of callers cannot overtake it.
  private release(): void {
    const next = this.waiting.shift();
    if (next) next();
    else this.activeRequests -= 1;
  }

  private async send(operations: readonly BridgeOperation[], timeout?: number): Promise<OperationResult[]> {
    const generation = this.generation;
    await this.acquire();
    try {
      if (generation !== this.generation) throw new Error(connectionChanged);
      return await this.client.sendOperations(operations, timeout);
    } finally {
      this.release();
    }
  }

  loadNode(seed: NodeSummary): Promise<NodeRecord> {
    const nodeId = normalizeNodeId(seed.nodeId);
    const cached = this.nodeRequests.get(nodeId);
    if (cached) return cached;
    const generation = this.generation;
    const requests = this.nodeRequests;
    const load = (async (): Promise<NodeRecord> => {
      const summaries = await browseReferences(this.bridge, nodeId);
      const typeIds = [...new Set(summaries.map((summary) => summary.referenceTypeId || "i=31"))];
      const types = new Map(
        await Promise.all(typeIds.map(async (id) => [id, await this.resolveReferenceType(id)] as const)),
      );
      if (generation !== this.generation) throw new Error(connectionChanged);
      const references = summaries.map((other) =>
        graphReference(nodeId, other, types.get(other.referenceTypeId || "i=31") as ReferenceType),
      );
      return Object.freeze({ ...seed, nodeId, references: Object.freeze(references) });
    })();
    requests.set(nodeId, load);
    load.catch(() => {
      if (generation === this.generation && requests.get(nodeId) === load) requests.delete(nodeId);
    });
    return load;
  }

  resolveReferenceType(typeId: string): Promise<ReferenceType> {
    return this.resolveType(normalizeNodeId(typeId), new Set());
  }

  // `chain` holds the types whose resolution waits on this one: a server whose supertype links
  // form a cycle would otherwise leave the promises waiting on each other forever.
  private resolveType(typeId: string, chain: ReadonlySet<string>): Promise<ReferenceType> {
    const standard = standardReferenceTypes.get(typeId);
    if (standard) return Promise.resolve(standard);
    const cached = this.referenceTypeRequests.get(typeId);
    if (cached && !chain.has(typeId)) return cached;
    if (chain.has(typeId)) return Promise.resolve(unresolvedType(typeId));
    const requests = this.referenceTypeRequests;
    const generation = this.generation;
    const resolution = this.loadType(typeId, new Set([...chain, typeId]));
    requests.set(typeId, resolution);
    resolution.catch(() => {
      if (generation === this.generation && requests.get(typeId) === resolution) requests.delete(typeId);
    });
    return resolution;
  }

  private async loadType(typeId: string, chain: ReadonlySet<string>): Promise<ReferenceType> {
    const results = await this.bridge.sendOperations(
      [readOperation(typeId, 4), readOperation(typeId, 9), readOperation(typeId, 10), browseOperation(typeId)],
      browseTimeoutMilliseconds,
    );
    const displayName = readText(results[0]);
    const symmetricText = readText(results[1])?.toLowerCase();
    const inverseText = readText(results[2]);
    const browsed = results[3] && results[3].serviceResult === 0 ? browseReferencesOf(results[3], typeId) : [];
    const superReference = browsed.find(
      (reference) => !reference.isForward && reference.nodeClass === 32 && reference.referenceTypeId === "i=45",
    );
    const supertype = superReference ? await this.resolveType(superReference.nodeId, chain) : undefined;
    const symmetric =
      symmetricText === "true" ? true : symmetricText === "false" ? false : (supertype?.symmetric ?? false);
    return Object.freeze({
      nodeId: typeId,
      forwardName: displayName ?? stripNamespaceZero(typeId),
      inverseName: symmetric ? undefined : inverseText,
      symmetric,
      hierarchical: supertype?.hierarchical ?? false,
      kind: supertype?.kind ?? "association",
      supertypeId: supertype?.nodeId,
    });
  }
}

function unresolvedType(typeId: string): ReferenceType {
  return { nodeId: typeId, forwardName: stripNamespaceZero(typeId), symmetric: false, hierarchical: false, kind: "association" };
}

export function graphReference(ownerNodeId: string, other: NodeSummary, type: ReferenceType): GraphReference {
  const forwardFromOwner = other.isForward !== false || type.symmetric;
  const sourceNodeId = forwardFromOwner ? ownerNodeId : other.nodeId;
  const targetNodeId = forwardFromOwner ? other.nodeId : ownerNodeId;
  const ends = type.symmetric ? [sourceNodeId, targetNodeId].sort() : [sourceNodeId, targetNodeId];
  return Object.freeze({
    id: type.nodeId + "|" + ends[0] + "|" + ends[1],
    ownerNodeId,
    other,
    sourceNodeId,
    targetNodeId,
    forwardFromOwner,
    type,
  });
}

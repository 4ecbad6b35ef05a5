// The server's namespace table and the NamespaceMetadata of each namespace, read once per
// connection. Every activation and every end of a connection starts a new generation, so an
// answer that belongs to an earlier connection is never stored.
import type { BridgeClient } from "../bridge/client";
import type { OperationResult } from "../bridge/messages";
import { formatStatusCodeNumber } from "../shared/status-code";
import { onceLoader } from "../shared/on-demand";
import { normalizeReference, type ReferenceRecord } from "./address-space-tree";
import type { NamespaceEntry } from "./namespace-colors";

export const namespaceArrayNodeId = "i=2255";
export const serverNamespacesNodeId = "i=11715";
export const namespaceTimeoutMilliseconds = 15000;

export const noMetadataMessage = "No NamespaceMetadata object is advertised for this namespace";

export interface NamespaceProperty {
  name: string;
  nodeId: string;
  value: string;
  group?: "NamespaceFile";
}

export interface NamespaceCacheEntry extends NamespaceEntry {
  properties: NamespaceProperty[];
}

export interface NamespaceDetails extends NamespaceCacheEntry {
  metadataNodeId?: string;
  metadataBrowseName?: string;
  metadataError?: string;
}

type NamespaceBridge = Pick<BridgeClient, "sendOperations">;

interface MetadataIndex {
  objects: Map<number, ReferenceRecord>;
  error?: string;
}

const propertyOrder = [
  "NamespaceUri",
  "NamespaceVersion",
  "ModelVersion",
  "NamespacePublicationDate",
  "ConfigurationVersion",
  "IsNamespaceSubset",
  "StaticNodeIdTypes",
  "StaticNumericNodeIdRange",
  "StaticStringNodeIdPattern",
  "DefaultRolePermissions",
  "DefaultUserRolePermissions",
  "DefaultAccessRestrictions",
  "NamespaceFile",
  "Size",
  "Writable",
  "UserWritable",
  "OpenCount",
  "MimeType",
  "MaxByteStringLength",
  "LastModifiedTime",
];

function propertyRank(name: string): number {
  const index = propertyOrder.indexOf(name);
  return index < 0 ? propertyOrder.length : index;
}

export function sortNamespaceProperties(properties: NamespaceProperty[]): NamespaceProperty[] {
  return properties.sort((a, b) => propertyRank(a.name) - propertyRank(b.name) || a.name.localeCompare(b.name));
}

const indexPrefix = /^\d+:/;

function withoutIndex(browseName: string): string {
  return browseName.replace(indexPrefix, "");
}

function browseNameIndex(browseName: string): number | undefined {
  const match = /^(\d+):/.exec(browseName);
  return match ? Number(match[1]) : undefined;
}

/**
 * Pairs every namespace with its metadata object: the one named after the namespace URI,
 * else the one whose browse name lives in that namespace. Each object is taken once.
 */
export function matchMetadataObjects(
  namespaces: readonly NamespaceEntry[],
  candidates: readonly ReferenceRecord[],
): Map<number, ReferenceRecord> {
  const free = [...candidates];
  const matched = new Map<number, ReferenceRecord>();
  for (const namespace of [...namespaces].sort((a, b) => a.index - b.index)) {
    let position = free.findIndex((candidate) => withoutIndex(candidate.browseName) === namespace.uri);
    if (position < 0) position = free.findIndex((candidate) => browseNameIndex(candidate.browseName) === namespace.index);
    if (position < 0) continue;
    matched.set(namespace.index, free[position]);
    free.splice(position, 1);
  }
  return matched;
}

function browseOperation(nodeId: string) {
  return {
    operation: "Browse",
    view: {},
    requestedMaxReferencesPerNode: 0,
    nodeToBrowse: {
      nodeId,
      browseDirection: 0,
      referenceTypeId: "i=33",
      includeSubtypes: true,
      nodeClassMask: 0,
      resultMask: 63,
    },
  };
}

// The typed value model comes with the node's details pane, after the main window's first
// screen; a namespace's reads wait for it with their answers.
const loadValueModel = onceLoader(() => import("../values/model"));
type ValueModel = Awaited<ReturnType<typeof loadValueModel>>;

function isLocal(reference: ReferenceRecord): boolean {
  return !reference.isRemote && reference.nodeId !== "";
}

function propertyValue(values: ValueModel, answer: OperationResult | undefined): string {
  if (!answer || answer.serviceResult !== 0) {
    return "Read failed: " + formatStatusCodeNumber(answer ? answer.serviceResult : 0x80010000);
  }
  if (answer.result === undefined || answer.result === null) return "No value";
  if (typeof answer.result === "string") return answer.result;
  try {
    return values.documentSummary(values.typedValueDocument(answer.result), undefined);
  } catch (error) {
    return error instanceof Error ? error.message : String(error);
  }
}

export class NamespaceCache {
  private connectionActive = false;
  private generation = 0;
  private entries: NamespaceCacheEntry[] | undefined;
  private arrayRequest: Promise<NamespaceCacheEntry[]> | undefined;
  private metadataRequest: Promise<MetadataIndex> | undefined;
  private readonly details = new Map<number, NamespaceDetails>();
  private readonly detailRequests = new Map<number, Promise<NamespaceDetails>>();
  private readonly listeners = new Set<() => void>();

  constructor(private readonly bridge: NamespaceBridge) {}

  get active(): boolean {
    return this.connectionActive;
  }

  private clear(): void {
    this.generation += 1;
    this.entries = undefined;
    this.arrayRequest = undefined;
    this.metadataRequest = undefined;
    this.details.clear();
    this.detailRequests.clear();
    for (const listener of [...this.listeners]) listener();
  }

  private activate(): void {
    if (this.connectionActive) return;
    this.connectionActive = true;
    this.clear();
  }

  beginConnection(): void {
    this.activate();
    this.namespaceArray().catch(() => undefined);
  }

  endConnection(): void {
    if (!this.connectionActive) return;
    this.connectionActive = false;
    this.clear();
  }

  peekNamespaceArray(): readonly NamespaceCacheEntry[] | undefined {
    return this.entries;
  }

  subscribeNamespaceArray(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  namespaceArray(): Promise<NamespaceCacheEntry[]> {
    this.activate();
    if (this.entries) return Promise.resolve(this.entries);
    if (this.arrayRequest) return this.arrayRequest;
    const generation = this.generation;
    const request = (async () => {
      const { readTypedValue } = await loadValueModel();
      const document = await readTypedValue(this.bridge as BridgeClient, namespaceArrayNodeId, 13, namespaceTimeoutMilliseconds);
      const uris = document.value.Value;
      if (!Array.isArray(uris) || !uris.every((uri) => typeof uri === "string")) {
        throw new Error("Server_NamespaceArray did not contain a String array");
      }
      return (uris as string[]).map((uri, index) => ({ index, uri, properties: [] }));
    })();
    this.arrayRequest = request;
    request.then(
      (entries) => {
        if (generation !== this.generation) return;
        this.entries = entries;
        this.arrayRequest = undefined;
        for (const listener of [...this.listeners]) listener();
      },
      () => {
        if (generation === this.generation) this.arrayRequest = undefined;
      },
    );
    return request;
  }

  peekNamespaceDetails(index: number): NamespaceDetails | undefined {
    return this.details.get(index);
  }

  namespaceDetails(index: number): Promise<NamespaceDetails> {
    this.activate();
    const cached = this.details.get(index);
    if (cached) return Promise.resolve(cached);
    const running = this.detailRequests.get(index);
    if (running) return running;
    const generation = this.generation;
    const request = (async () => {
      const [entries, metadata] = await Promise.all([this.namespaceArray(), this.metadataIndex()]);
      const entry = entries.find((candidate) => candidate.index === index);
      if (!entry) throw new Error(`Namespace index ${index} is not in Server_NamespaceArray`);
      const object = metadata.objects.get(index);
      if (!object) return { ...entry, properties: [], metadataError: metadata.error ?? noMetadataMessage };
      return this.loadDetails(entry, object);
    })();
    this.detailRequests.set(index, request);
    request.then(
      (details) => {
        if (generation !== this.generation) return;
        this.details.set(index, details);
        this.detailRequests.delete(index);
      },
      () => {
        if (generation === this.generation) this.detailRequests.delete(index);
      },
    );
    return request;
  }

  private metadataIndex(): Promise<MetadataIndex> {
    if (this.metadataRequest) return this.metadataRequest;
    const request = (async (): Promise<MetadataIndex> => {
      try {
        const entries = await this.namespaceArray();
        const [answer] = await this.bridge.sendOperations([browseOperation(serverNamespacesNodeId)], namespaceTimeoutMilliseconds);
        if (!answer || answer.serviceResult !== 0) {
          const status = formatStatusCodeNumber(answer ? answer.serviceResult : 0x80010000);
          return { objects: new Map(), error: "Namespace metadata is unavailable: " + status };
        }
        const candidates = this.references(answer).filter((reference) => isLocal(reference) && reference.nodeClass === 1);
        return { objects: matchMetadataObjects(entries, candidates) };
      } catch (error) {
        return { objects: new Map(), error: error instanceof Error ? error.message : String(error) };
      }
    })();
    this.metadataRequest = request;
    return request;
  }

  private references(answer: OperationResult | undefined): ReferenceRecord[] {
    if (!answer || answer.serviceResult !== 0) return [];
    const list = (answer.result as { references?: unknown } | undefined)?.references;
    return (Array.isArray(list) ? list : []).map(normalizeReference);
  }

  private async browseLocal(nodeId: string): Promise<ReferenceRecord[]> {
    const [answer] = await this.bridge.sendOperations([browseOperation(nodeId)], namespaceTimeoutMilliseconds);
    if (!answer || answer.serviceResult !== 0) {
      throw new Error(`Browse ${nodeId} failed with status ${formatStatusCodeNumber(answer ? answer.serviceResult : 0x80010000)}`);
    }
    return this.references(answer).filter(isLocal);
  }

  private async readProperties(variables: readonly ReferenceRecord[], group?: "NamespaceFile"): Promise<NamespaceProperty[]> {
    if (variables.length === 0) return [];
    // Shown as text only: a large value comes as its summary and first part.
    const [answers, values] = await Promise.all([
      this.bridge.sendOperations(
        variables.map((variable) => ({ operation: "ReadTypedValue", nodeId: variable.nodeId, attributeId: 13, preview: true })),
        namespaceTimeoutMilliseconds,
      ),
      loadValueModel(),
    ]);
    return variables.map((variable, position) => {
      const property: NamespaceProperty = {
        name: withoutIndex(variable.browseName),
        nodeId: variable.nodeId,
        value: propertyValue(values, answers[position]),
      };
      if (group) property.group = group;
      return property;
    });
  }

  private async loadDetails(entry: NamespaceCacheEntry, object: ReferenceRecord): Promise<NamespaceDetails> {
    const children = await this.browseLocal(object.nodeId);
    const properties = await this.readProperties(children.filter((child) => child.nodeClass === 2));
    const file = children.find((child) => child.nodeClass === 1 && withoutIndex(child.browseName) === "NamespaceFile");
    if (file) {
      properties.push({ name: "NamespaceFile", nodeId: file.nodeId, value: file.displayName || withoutIndex(file.browseName) });
      const fileChildren = await this.browseLocal(file.nodeId);
      properties.push(...(await this.readProperties(fileChildren.filter((child) => child.nodeClass === 2), "NamespaceFile")));
    }
    return {
      ...entry,
      properties: sortNamespaceProperties(properties),
      metadataNodeId: object.nodeId,
      metadataBrowseName: object.browseName,
    };
  }
}

// The Connection Manager of OPC UA FX as the pane finds and reads it: browsing in collect-all
// mode, the search for manager instances through the type hierarchy, a manager's objects and
// connection configuration sets, and the values of a page of children. No React here.
import type { BridgeOperation, OperationResult } from "../bridge/messages";
import { normalizeReference, type NamespaceEntry, type ReferenceRecord } from "../address-space";
import { normalizeNodeId } from "../shared/node-id";
import { formatStatusCodeNumber } from "../shared/status-code";
import { typedValueDocument, type TypedValueDocument } from "../values";

export const fxNamespaceUri = "http://opcfoundation.org/UA/FX/CM/";
export const fxTimeoutMilliseconds = 15000;
export const maximumManagerTypes = 256;
export const valueBatchSize = 16;
export const liveIntervalMilliseconds = 2000;
export const connectionManagerTypeId = 1002;

export const referenceTypes = Object.freeze({
  hierarchical: "i=33",
  hasModellingRule: "i=37",
  hasTypeDefinition: "i=40",
  hasSubtype: "i=45",
});

export const nodeClasses = Object.freeze({ object: 1, variable: 2, method: 4, objectType: 8 });

export interface FxBridge {
  sendOperations(operations: readonly BridgeOperation[], timeoutMilliseconds?: number): Promise<OperationResult[]>;
}

export interface FxNamespaceSource {
  peekNamespaceArray(): readonly NamespaceEntry[] | undefined;
  subscribeNamespaceArray(listener: () => void): () => void;
  /** Reads the array when it is not cached yet; without it only the cached array counts. */
  namespaceArray?(): Promise<readonly NamespaceEntry[]>;
}

export interface LoadedManager {
  node: ReferenceRecord;
  children: ReferenceRecord[];
  sets: ReferenceRecord[];
}

/** A node's value: its typed document, or the text of why it could not be read. */
export type FxValue = TypedValueDocument | string;

export function fxLabel(reference: ReferenceRecord): string {
  return reference.displayName || reference.browseName.replace(/^\d+:/, "");
}

/** A browse name without its namespace index. */
export function localName(browseName: string): string {
  return browseName.replace(/^\d+:/, "");
}

const naturalOrder = new Intl.Collator(undefined, { numeric: true });
const plainOrder = new Intl.Collator();

function abortError(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException("The operation was aborted.", "AbortError");
}

function checkAborted(signal: AbortSignal): void {
  if (signal.aborted) throw abortError(signal);
}

export function isAbort(error: unknown, signal: AbortSignal): boolean {
  return signal.aborted && (error === signal.reason || (error instanceof DOMException && error.name === "AbortError"));
}

export async function fxBrowse(
  bridge: FxBridge,
  nodeId: string,
  signal: AbortSignal,
  referenceTypeId: string = referenceTypes.hierarchical,
  browseDirection = 0,
): Promise<ReferenceRecord[]> {
  checkAborted(signal);
  const [answer] = await bridge.sendOperations(
    [
      {
        operation: "Browse",
        collectAll: true,
        view: {},
        requestedMaxReferencesPerNode: 0,
        nodeToBrowse: { nodeId, referenceTypeId, browseDirection, includeSubtypes: true, resultMask: 63 },
      },
    ],
    fxTimeoutMilliseconds,
  );
  checkAborted(signal);
  if (!answer || answer.serviceResult !== 0) {
    throw new Error("FX browse failed: " + formatStatusCodeNumber(answer ? answer.serviceResult : 0x80010000));
  }
  const result = answer.result as { references?: unknown } | undefined;
  if (!result || !Array.isArray(result.references)) throw new Error("FX browse returned no reference list");
  // One record per node: where it first appeared, with what it said last.
  const byNode = new Map<string, ReferenceRecord>();
  for (const raw of result.references) {
    const reference = normalizeReference(raw);
    if (reference.isRemote || reference.nodeId === "") continue;
    byNode.set(reference.nodeId, reference);
  }
  return [...byNode.values()].sort((a, b) => naturalOrder.compare(fxLabel(a), fxLabel(b)));
}

export function fxNamespaceIndex(namespaces: readonly NamespaceEntry[] | undefined): number | undefined {
  return namespaces?.find((entry) => entry.uri === fxNamespaceUri)?.index;
}

export async function findConnectionManagers(
  bridge: FxBridge,
  cache: FxNamespaceSource,
  signal: AbortSignal,
): Promise<ReferenceRecord[]> {
  const namespaces = cache.namespaceArray ? await cache.namespaceArray() : cache.peekNamespaceArray();
  checkAborted(signal);
  const index = fxNamespaceIndex(namespaces);
  if (index === undefined) return [];

  const queue = [normalizeNodeId(`ns=${index};i=${connectionManagerTypeId}`)];
  const visited = new Set<string>();
  const managers = new Map<string, ReferenceRecord>();
  while (queue.length > 0) {
    const type = queue.shift() as string;
    if (visited.has(type)) continue;
    if (visited.size >= maximumManagerTypes) throw new Error(`FX ConnectionManager subtype limit exceeded (${maximumManagerTypes})`);
    visited.add(type);
    for (const subtype of await fxBrowse(bridge, type, signal, referenceTypes.hasSubtype, 0)) {
      if (subtype.nodeClass === nodeClasses.objectType) queue.push(subtype.nodeId);
    }
    for (const instance of await fxBrowse(bridge, type, signal, referenceTypes.hasTypeDefinition, 1)) {
      if (instance.nodeClass !== nodeClasses.object || managers.has(instance.nodeId)) continue;
      // An object with a modelling rule belongs to a type definition, not to the server's plant.
      const rules = await fxBrowse(bridge, instance.nodeId, signal, referenceTypes.hasModellingRule, 0);
      if (rules.length === 0) managers.set(instance.nodeId, instance);
    }
  }
  return [...managers.values()].sort((a, b) => plainOrder.compare(fxLabel(a), fxLabel(b)));
}

export const setsFolderName = "ConnectionConfigurationSets";

export async function loadConnectionManager(
  bridge: FxBridge,
  manager: ReferenceRecord,
  signal: AbortSignal,
  namespaceIndex: number,
): Promise<LoadedManager> {
  const children = await fxBrowse(bridge, manager.nodeId, signal);
  const folder = children.find(
    (child) => child.nodeClass === nodeClasses.object && child.browseName === `${namespaceIndex}:${setsFolderName}`,
  );
  const sets = folder
    ? (await fxBrowse(bridge, folder.nodeId, signal)).filter((child) => child.nodeClass === nodeClasses.object)
    : [];
  return { node: manager, children, sets };
}

export function managerMethod(manager: LoadedManager, namespaceIndex: number | undefined, name: string): ReferenceRecord | undefined {
  if (namespaceIndex === undefined) return undefined;
  return manager.children.find((child) => child.nodeClass === nodeClasses.method && child.browseName === `${namespaceIndex}:${name}`);
}

export async function readFxValues(
  bridge: FxBridge,
  references: readonly ReferenceRecord[],
  signal: AbortSignal,
): Promise<Map<string, FxValue>> {
  const values = new Map<string, FxValue>();
  const variables = references.filter((reference) => reference.nodeClass === nodeClasses.variable);
  for (let offset = 0; offset < variables.length; offset += valueBatchSize) {
    checkAborted(signal);
    const batch = variables.slice(offset, offset + valueBatchSize);
    // A large value comes as its summary and first part; its dialog reads the whole one.
    const answers = await bridge.sendOperations(
      batch.map((reference) => ({ operation: "ReadTypedValue", nodeId: reference.nodeId, attributeId: 13, preview: true })),
      fxTimeoutMilliseconds,
    );
    checkAborted(signal);
    batch.forEach((reference, position) => {
      const answer = answers[position];
      if (!answer || answer.serviceResult !== 0 || answer.result === undefined || answer.result === null) {
        values.set(reference.nodeId, formatStatusCodeNumber(answer ? answer.serviceResult : 0x80010000));
        return;
      }
      try {
        values.set(reference.nodeId, typedValueDocument(answer.result));
      } catch (error) {
        values.set(reference.nodeId, error instanceof Error ? error.message : String(error));
      }
    });
  }
  return values;
}

/** The details view's children: a set's CurrentState comes first when it has a state machine. */
export async function detailChildren(bridge: FxBridge, nodeId: string, signal: AbortSignal): Promise<ReferenceRecord[]> {
  const children = await fxBrowse(bridge, nodeId, signal);
  const machine = children.find((child) => localName(child.browseName) === "ConnectionConfigurationSetStateMachine");
  if (!machine) return children;
  const state = (await fxBrowse(bridge, machine.nodeId, signal)).find(
    (child) => child.nodeClass === nodeClasses.variable && localName(child.browseName) === "CurrentState",
  );
  return state ? [state, ...children.filter((child) => child.nodeId !== state.nodeId)] : children;
}

/** The location after opening a reference: cut back to it when it is already on the path. */
export function openInLocation(location: readonly ReferenceRecord[], reference: ReferenceRecord): ReferenceRecord[] {
  const at = location.findIndex((entry) => entry.nodeId === reference.nodeId);
  return at >= 0 ? location.slice(0, at + 1) : [...location, reference];
}

// Server data types the page learns while showing values: the shared "all types" answer and the
// per-connection store that loads the types of decoded ExtensionObjects on demand.
import type { BridgeClient } from "../bridge/client";
import { normalizeNodeId } from "../shared/node-id";
import { formatStatusCodeNumber } from "../shared/status-code";
import { builtInSchemas, isValueSchema, normalizeSchema, type ValueSchema } from "./value-schema";

export const maximumStoredTypes = 256;
export const maximumWalkedNodes = 50000;
export const maximumWalkDepth = 64;

const allTypesRequests = new WeakMap<BridgeClient, Promise<ValueSchema[]>>();

async function requestDataType(bridge: BridgeClient, dataTypeId?: string): Promise<ValueSchema[]> {
  const operation = dataTypeId === undefined ? { operation: "ResolveDataType" } : { operation: "ResolveDataType", dataTypeId };
  const [answer] = await bridge.sendOperations([operation]);
  if (!answer || answer.serviceResult !== 0) {
    throw new Error(`Cannot load datatype: ${formatStatusCodeNumber(answer?.serviceResult ?? 0x80010000)}`);
  }
  const schemas = (answer.result as { schemas?: unknown } | undefined)?.schemas;
  if (!Array.isArray(schemas)) throw new Error("Missing datatype schemas");
  return schemas.filter(isValueSchema).map(normalizeSchema);
}

/**
 * Without an id the native side answers the standard types; that answer is shared by every
 * caller of one bridge and forgotten when it fails, so the next caller tries again.
 */
export function resolveDataType(bridge: BridgeClient, dataTypeId?: string): Promise<ValueSchema[]> {
  if (dataTypeId !== undefined) return requestDataType(bridge, dataTypeId);
  let pending = allTypesRequests.get(bridge);
  if (!pending) {
    pending = requestDataType(bridge);
    allTypesRequests.set(bridge, pending);
    pending.catch(() => allTypesRequests.delete(bridge));
  }
  return pending;
}

/** The "UaTypeId" of every decoded ExtensionObject in the values, within the walk limits. */
export function collectTypeIds(values: readonly unknown[]): string[] {
  const ids = new Set<string>();
  let visited = 0;
  const walk = (value: unknown, depth: number) => {
    if (visited >= maximumWalkedNodes || depth > maximumWalkDepth) return;
    visited += 1;
    if (Array.isArray(value)) {
      for (const element of value) walk(element, depth + 1);
      return;
    }
    if (typeof value !== "object" || value === null) return;
    const object = value as Record<string, unknown>;
    if (typeof object.UaTypeId === "string" && object.UaEncoding === undefined) ids.add(normalizeNodeId(object.UaTypeId));
    for (const member of Object.values(object)) walk(member, depth + 1);
  };
  for (const value of values) walk(value, 0);
  return [...ids];
}

type Listener = () => void;

export class ValueSchemaStore {
  private registry: ReadonlyMap<string, ValueSchema> = new Map(builtInSchemas.map((schema) => [schema.id, schema]));
  private requested = new Set<string>();
  private generation = 0;
  private connected = false;
  private readonly listeners = new Set<Listener>();
  private readonly unsubscribe: () => void;

  constructor(private readonly bridge: BridgeClient | undefined) {
    this.unsubscribe =
      bridge?.subscribeNotifications((notification) => {
        if (notification.type !== "clientState") return;
        this.connected = (notification as { state?: unknown }).state === "connected";
        this.reset();
      }) ?? (() => undefined);
  }

  /** For a store made while the connection state is already known. */
  setConnected(connected: boolean): void {
    this.connected = connected;
  }

  snapshot(): ReadonlyMap<string, ValueSchema> {
    return this.registry;
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  ensure(values: readonly unknown[]): void {
    const bridge = this.bridge;
    if (!bridge) return;
    for (const id of collectTypeIds(values)) {
      if (!this.connected || this.requested.size >= maximumStoredTypes) return;
      if (this.registry.has(id) || this.requested.has(id)) continue;
      this.requested.add(id);
      const generation = this.generation;
      resolveDataType(bridge, id).then(
        (schemas) => {
          if (generation === this.generation) this.merge(schemas);
        },
        () => undefined,
      );
    }
  }

  dispose(): void {
    this.unsubscribe();
    this.listeners.clear();
  }

  private merge(schemas: readonly ValueSchema[]): void {
    if (schemas.length === 0) return;
    const next = new Map(this.registry);
    for (const schema of schemas) next.set(schema.id, schema);
    this.registry = next;
    this.notify();
  }

  private reset(): void {
    this.generation += 1;
    this.requested = new Set();
    this.registry = new Map(builtInSchemas.map((schema) => [schema.id, schema]));
    this.notify();
  }

  private notify(): void {
    for (const listener of this.listeners) listener();
  }
}

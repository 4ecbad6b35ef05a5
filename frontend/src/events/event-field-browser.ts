// The declarations an event type offers as event fields: the type's own and its supertypes'
// instance declarations, grouped by browse name so a field declared along the chain is one
// entry. Browse answers are cached per node; a failed browse is forgotten and tried again.
import type { BridgeClient } from "../bridge/client";
import { formatStatusCode } from "../shared/status-code";
import { normalizeNodeId } from "../shared/node-id";
import { baseEventType, qualifiedNameText } from "./event-model";

export type BrowseBridge = Pick<BridgeClient, "sendOperations">;

export interface Declaration {
  nodeId: string;
  browseName: string;
  displayName: string;
  nodeClass: number;
  isRemote: boolean;
}

/** A node of the field tree: one browse name, declared by one or more types of the chain. */
export interface FieldTreeNode {
  key: string;
  browseName: string;
  displayName: string;
  nodeClass: number;
  /** The browse-path names from the event type down to this node. */
  path: string[];
  /** Every declaration this entry stands for, with the type that declares it. */
  declarations: { nodeId: string; declaringType: string }[];
}

export interface EventTypeChain {
  /** From the event type up to BaseEventType. */
  types: { nodeId: string; name: string }[];
}

export const maximumChainLength = 64;
export const maximumPathLength = 64;
export const maximumDeclarations = 10000;

const objectClass = 1;
const variableClass = 2;
const objectTypeClass = 8;

function browseOperation(nodeId: string, inverse: boolean, referenceTypeId: string) {
  return {
    operation: "Browse",
    view: {},
    requestedMaxReferencesPerNode: 0,
    nodeToBrowse: { nodeId, browseDirection: inverse ? 1 : 0, referenceTypeId, includeSubtypes: true, nodeClassMask: 0, resultMask: 63 },
  };
}

const text = (value: unknown) => (typeof value === "string" ? value : "");

// "1:Name" shows as is; a name of namespace 0 loses its prefix.
function shownName(browseName: string): string {
  return browseName.startsWith("0:") ? browseName.slice(2) : browseName;
}

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

export class EventFieldBrowser {
  private readonly cache = new Map<string, Promise<Declaration[]>>();
  private declarationCount = 0;

  constructor(
    private readonly bridge: BrowseBridge,
    readonly eventType: string,
  ) {}

  browse(nodeId: string, inverse: boolean, referenceTypeId: string): Promise<Declaration[]> {
    const key = JSON.stringify([nodeId, inverse, referenceTypeId]);
    let entry = this.cache.get(key);
    if (!entry) {
      entry = this.bridge.sendOperations([browseOperation(nodeId, inverse, referenceTypeId)]).then(([answer]) => {
        if (!answer || answer.serviceResult !== 0) {
          throw new Error(`Browse ${nodeId} failed with status ${formatStatusCode(answer ? answer.serviceResult : 0x80010000)}`);
        }
        const references = (answer.result as { references?: unknown[] } | undefined)?.references ?? [];
        return references.map((raw) => {
          const reference = (raw ?? {}) as Record<string, unknown>;
          return {
            nodeId: normalizeNodeId(text(reference.nodeId)),
            browseName: text(reference.browseName),
            displayName: text(reference.displayName) || shownName(text(reference.browseName)),
            nodeClass: typeof reference.nodeClass === "number" ? reference.nodeClass : 0,
            isRemote: reference.isRemote === true,
          };
        });
      });
      entry.catch(() => this.cache.delete(key));
      this.cache.set(key, entry);
    }
    return entry;
  }

  private chainLoad: Promise<EventTypeChain> | undefined;

  /** The event type and its supertypes up to BaseEventType. */
  chain(): Promise<EventTypeChain> {
    this.chainLoad ??= this.walkChain();
    this.chainLoad.catch(() => (this.chainLoad = undefined));
    return this.chainLoad;
  }

  private async readName(nodeId: string): Promise<string> {
    if (nodeId === baseEventType) return "BaseEventType";
    const [answer] = await this.bridge.sendOperations([
      { operation: "Read", maxAge: 0, timestampsToReturn: 3, nodeToRead: { nodeId, attributeId: 3 } },
    ]);
    const value = (answer?.result as { valueText?: unknown } | undefined)?.valueText;
    if (!answer || answer.serviceResult !== 0 || typeof value !== "string" || value.trim() === "") {
      throw new Error("Cannot read the EventType BrowseName");
    }
    return shownName(value.trim());
  }

  private async walkChain(): Promise<EventTypeChain> {
    const start = normalizeNodeId(this.eventType.trim() || baseEventType);
    const types = [{ nodeId: start, name: await this.readName(start) }];
    const seen = new Set([start]);
    let current = start;
    while (current !== baseEventType) {
      const parents = (await this.browse(current, true, "i=45")).filter((entry) => !entry.isRemote && entry.nodeClass === objectTypeClass);
      if (parents.length !== 1) throw new Error("EventType must have a single ancestry leading to BaseEventType");
      const parent = parents[0];
      if (seen.has(parent.nodeId) || types.length >= maximumChainLength) throw new Error("Invalid or excessively deep EventType inheritance");
      seen.add(parent.nodeId);
      types.push({ nodeId: parent.nodeId, name: shownName(parent.browseName) || parent.displayName });
      current = parent.nodeId;
    }
    return { types };
  }

  /** The fields directly below a node of the tree (the root when `parent` is undefined). */
  async children(parent?: FieldTreeNode): Promise<FieldTreeNode[]> {
    const chain = await this.chain();
    const sources = parent ? parent.declarations : chain.types.map((type) => ({ nodeId: type.nodeId, declaringType: type.nodeId }));
    const path = parent ? parent.path : [];
    if (path.length >= maximumPathLength) throw new Error("Event field paths are limited to 64 levels");
    const ancestors = new Set([...chain.types.map((type) => type.nodeId), ...sources.map((source) => source.nodeId)]);
    const groups = new Map<string, FieldTreeNode>();
    for (const source of sources) {
      const found = await this.browse(source.nodeId, false, "i=33");
      for (const entry of found) {
        if (entry.isRemote || (entry.nodeClass !== objectClass && entry.nodeClass !== variableClass) || ancestors.has(entry.nodeId)) continue;
        this.declarationCount += 1;
        if (this.declarationCount > maximumDeclarations) throw new Error("Too many event declarations; narrow the EventType");
        const name = shownName(entry.browseName);
        let node = groups.get(name);
        if (!node) {
          node = {
            key: [...path, name].join("/"),
            browseName: name,
            displayName: entry.displayName || name,
            nodeClass: entry.nodeClass,
            path: [...path, name],
            declarations: [],
          };
          groups.set(name, node);
        }
        node.declarations.push({ nodeId: entry.nodeId, declaringType: source.declaringType });
      }
    }
    return [...groups.values()].sort((a, b) => collator.compare(a.displayName, b.displayName));
  }

  /** The declaring type's name of a tree node: the supertype farthest up that declares it. */
  async declaringTypeName(node: FieldTreeNode): Promise<{ nodeId: string; name: string }> {
    const chain = await this.chain();
    const declaring = new Set(node.declarations.map((entry) => entry.declaringType));
    const found = [...chain.types].reverse().find((type) => declaring.has(type.nodeId)) ?? chain.types[0];
    return found;
  }

  /** Checks that an operand names a field of this type's hierarchy. */
  async resolve(operand: { TypeDefinitionId: string; BrowsePath: unknown[]; AttributeId: number }): Promise<FieldTreeNode | undefined> {
    const chain = await this.chain();
    const type = normalizeNodeId(operand.TypeDefinitionId || baseEventType);
    if (!chain.types.some((entry) => entry.nodeId === type)) throw new Error("The field EventType is outside the selected hierarchy");
    let node: FieldTreeNode | undefined;
    for (const raw of operand.BrowsePath) {
      const name = shownName(qualifiedNameText(raw));
      const next = (await this.children(node)).find((entry) => entry.browseName === name);
      if (!next) throw new Error("Field " + name + " is not available on this EventType");
      node = next;
    }
    if (node && !attributesOf(node.nodeClass).some((entry) => entry.id === operand.AttributeId)) {
      throw new Error("The selected attribute does not apply to this field");
    }
    return node;
  }

  /**
   * The built-in type (the Variant type id, 1-25) of what an operand selects, read from the
   * server: the attribute's own type, or for a Value the DataType of the declaration the event
   * type's chain names last. Undefined when the server describes no built-in type for it.
   */
  async fieldBuiltInType(operand: { TypeDefinitionId: string; BrowsePath: unknown[]; AttributeId: number }): Promise<number | undefined> {
    const node = await this.resolve(operand);
    if (operand.AttributeId !== 13) return attributeBuiltInTypes[operand.AttributeId];
    if (!node || node.nodeClass !== variableClass) return undefined;
    const [answer] = await this.bridge.sendOperations([{ operation: "ReadTypedValue", nodeId: node.declarations[0].nodeId, attributeId: 13 }]);
    if (!answer || answer.serviceResult !== 0) {
      throw new Error(`Reading the field's DataType failed with status ${formatStatusCode(answer ? answer.serviceResult : 0x80010000)}`);
    }
    return declaredBuiltInType(answer.result);
  }
}

// The types of the attributes a field may select other than its Value.
const attributeBuiltInTypes: Record<number, number> = { 1: 17, 2: 6, 3: 20, 4: 21, 5: 21, 12: 3, 14: 17, 15: 6, 16: 7, 17: 3 };

/**
 * The built-in type of a typed read's declared DataType: its schema's Variant type, or nothing
 * for an abstract type, a structure or a type the read did not describe.
 */
export function declaredBuiltInType(typedRead: unknown): number | undefined {
  const result = (typedRead ?? {}) as { dataTypeId?: unknown; schemas?: unknown };
  const id = normalizeNodeId(typeof result.dataTypeId === "string" ? result.dataTypeId : "");
  if (id === "" || !Array.isArray(result.schemas)) return undefined;
  const schema = result.schemas.find((entry) => normalizeNodeId(text((entry as { id?: unknown } | null)?.id)) === id) as
    | { variantType?: unknown; kind?: unknown }
    | undefined;
  const variantType = schema?.variantType;
  if (typeof variantType !== "number" || !Number.isInteger(variantType) || variantType < 1 || variantType > 21) return undefined;
  return variantType;
}

/** The additional fields that no longer fit the event type, each with the reason. */
export async function misfittingFields(
  browser: Pick<EventFieldBrowser, "resolve">,
  fields: readonly { text: string; operand: { TypeDefinitionId: string; BrowsePath: unknown[]; AttributeId: number } }[],
): Promise<{ text: string; message: string }[]> {
  const found: { text: string; message: string }[] = [];
  for (const field of fields) {
    try {
      await browser.resolve(field.operand);
    } catch (error) {
      found.push({ text: field.text, message: error instanceof Error ? error.message : String(error) });
    }
  }
  return found;
}

const commonAttributes = [
  { id: 1, name: "NodeId" },
  { id: 2, name: "NodeClass" },
  { id: 3, name: "BrowseName" },
  { id: 4, name: "DisplayName" },
  { id: 5, name: "Description" },
];

/** The attributes of a node class, in attribute id order. */
export function attributesOf(nodeClass: number): { id: number; name: string }[] {
  if (nodeClass === variableClass) {
    return [
      ...commonAttributes,
      { id: 13, name: "Value" },
      { id: 14, name: "DataType" },
      { id: 15, name: "ValueRank" },
      { id: 16, name: "ArrayDimensions" },
      { id: 17, name: "AccessLevel" },
    ];
  }
  return [...commonAttributes, { id: 12, name: "EventNotifier" }];
}

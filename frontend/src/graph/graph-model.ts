// The graph view's records: the nodes and references it shows, the visible nodes and edges of a
// snapshot, the limits, the standard reference types, and how references are labelled and
// sorted into sections.
import type { BridgeOperation, OperationResult } from "../bridge/messages";

export const graphNodeLimit = 10000;
export const graphReferenceLimit = 50000;
export const graphBridgeSlots = 4;
export const browseTimeoutMilliseconds = 10000;


export function nodeLimitMessage(): string {
  return "Graph node limit reached (" + graphNodeLimit.toLocaleString() + "). Fold or remove nodes first.";
}

/** Only the operation sender of the bridge client is used here. */
export interface GraphBridge {
  sendOperations(operations: readonly BridgeOperation[], timeoutMilliseconds?: number): Promise<OperationResult[]>;
}

export interface NodeSummary {
  nodeId: string;
  browseName: string;
  browsePathElement: string;
  displayName: string;
  nodeClass: number;
  referenceTypeId: string;
  typeDefinitionId: string;
  isForward: boolean;
  isRemote: boolean;
}

export type ReferenceKind =
  | "association"
  | "hierarchical"
  | "event-source"
  | "type-definition"
  | "subtype"
  | "property"
  | "component"
  | "interface";

export interface ReferenceType {
  nodeId: string;
  forwardName: string;
  inverseName?: string;
  symmetric: boolean;
  hierarchical: boolean;
  kind: ReferenceKind;
  supertypeId?: string;
}

export interface GraphReference {
  id: string;
  ownerNodeId: string;
  other: NodeSummary;
  sourceNodeId: string;
  targetNodeId: string;
  forwardFromOwner: boolean;
  type: ReferenceType;
}

export interface NodeRecord extends NodeSummary {
  references: readonly GraphReference[];
}

export interface GraphPoint {
  x: number;
  y: number;
}

export interface GraphPort {
  id: string;
  type: "source" | "target";
  x: number;
  y: number;
}

export interface VisibleNode {
  nodeId: string;
  seed: NodeSummary;
  x: number;
  y: number;
  pinned: boolean;
  loading: boolean;
  error?: string;
  record?: NodeRecord;
  ports?: readonly GraphPort[];
}

export interface EdgeRoute {
  sourceHandle: string;
  targetHandle: string;
  sections: readonly (readonly GraphPoint[])[];
  label?: GraphPoint;
  labelHidden: boolean;
}

export interface VisibleEdge {
  id: string;
  sourceNodeId: string;
  targetNodeId: string;
  label: string;
  referenceTypeId: string;
  symmetric: boolean;
  hierarchical: boolean;
  kind: ReferenceKind;
  route?: EdgeRoute;
}

export interface GraphSnapshot {
  readonly revision: number;
  readonly titleOnly: boolean;
  readonly hideReferenceLabels: boolean;
  readonly expansion?: { readonly completed: number; readonly total: number };
  readonly nodes: readonly VisibleNode[];
  readonly edges: readonly VisibleEdge[];
}

export interface GraphLayout {
  revision: number;
  nodes: Readonly<Record<string, { x: number; y: number; ports: readonly GraphPort[] }>>;
  routes: Readonly<Record<string, EdgeRoute>>;
}

// ---- Reference types --------------------------------------------------------------------

function standardType(
  nodeId: string,
  forwardName: string,
  inverseName: string | undefined,
  hierarchical: boolean,
  kind: ReferenceKind,
): ReferenceType {
  return Object.freeze({ nodeId, forwardName, inverseName, symmetric: false, hierarchical, kind });
}

export const standardReferenceTypes: ReadonlyMap<string, ReferenceType> = new Map(
  [
    standardType("i=32", "NonHierarchicalReferences", undefined, false, "association"),
    standardType("i=33", "HierarchicalReferences", undefined, true, "hierarchical"),
    standardType("i=34", "HasChild", "ChildOf", true, "hierarchical"),
    standardType("i=35", "Organizes", "OrganizedBy", true, "hierarchical"),
    standardType("i=36", "HasEventSource", "EventSourceOf", true, "event-source"),
    standardType("i=37", "HasModellingRule", "ModellingRuleOf", false, "association"),
    standardType("i=38", "HasEncoding", "EncodingOf", false, "association"),
    standardType("i=39", "HasDescription", "DescriptionOf", false, "association"),
    standardType("i=40", "HasTypeDefinition", "TypeDefinitionOf", false, "type-definition"),
    standardType("i=41", "GeneratesEvent", "GeneratedBy", false, "association"),
    standardType("i=44", "Aggregates", "AggregatedBy", true, "hierarchical"),
    standardType("i=45", "HasSubtype", "HasSupertype", true, "subtype"),
    standardType("i=46", "HasProperty", "PropertyOf", true, "property"),
    standardType("i=47", "HasComponent", "ComponentOf", true, "component"),
    standardType("i=48", "HasNotifier", "NotifierOf", true, "hierarchical"),
    standardType("i=49", "HasOrderedComponent", "OrderedComponentOf", true, "component"),
    standardType("i=17603", "HasInterface", "InterfaceOf", false, "interface"),
  ].map((type) => [type.nodeId, type]),
);

// ---- Labels and sections ----------------------------------------------------------------

/** The name of a reference as read from its owner. */
export function referenceLabel(reference: GraphReference): string {
  const { type } = reference;
  if (type.symmetric || reference.forwardFromOwner) return type.forwardName;
  return type.inverseName ?? "Inverse " + type.forwardName;
}

export interface ReferenceSection {
  id: "properties" | "components" | "methods" | "hierarchical" | "nonhierarchical";
  title: string;
  references: readonly GraphReference[];
}

const sectionOrder: ReadonlyArray<[ReferenceSection["id"], string]> = [
  ["properties", "Properties"],
  ["components", "Components"],
  ["methods", "Methods"],
  ["hierarchical", "Hierarchical references"],
  ["nonhierarchical", "Non-hierarchical references"],
];

const numericCollator = new Intl.Collator("en", { numeric: true });

function sectionOf(reference: GraphReference): ReferenceSection["id"] {
  const forward = reference.forwardFromOwner;
  if (forward && reference.type.kind === "property") return "properties";
  if (forward && reference.type.kind === "component") {
    return reference.other.nodeClass === 4 ? "methods" : "components";
  }
  return reference.type.hierarchical ? "hierarchical" : "nonhierarchical";
}

function compareInSection(a: GraphReference, b: GraphReference): number {
  if (a.forwardFromOwner !== b.forwardFromOwner) return a.forwardFromOwner ? -1 : 1;
  return (
    numericCollator.compare(referenceLabel(a), referenceLabel(b)) ||
    numericCollator.compare(a.other.browseName, b.other.browseName) ||
    (a.other.nodeId < b.other.nodeId ? -1 : a.other.nodeId > b.other.nodeId ? 1 : 0)
  );
}

const sectionCache = new WeakMap<NodeRecord, readonly ReferenceSection[]>();

export function referenceSections(record: NodeRecord): readonly ReferenceSection[] {
  const cached = sectionCache.get(record);
  if (cached) return cached;
  const groups = new Map<ReferenceSection["id"], GraphReference[]>();
  for (const reference of record.references) {
    const id = sectionOf(reference);
    let group = groups.get(id);
    if (!group) groups.set(id, (group = []));
    group.push(reference);
  }
  const sections: ReferenceSection[] = [];
  for (const [id, title] of sectionOrder) {
    const group = groups.get(id);
    if (group) sections.push(Object.freeze({ id, title, references: Object.freeze(group.sort(compareInSection)) }));
  }
  const frozen = Object.freeze(sections);
  sectionCache.set(record, frozen);
  return frozen;
}

// What a NodeId picker lets the user choose: the node its tree starts at, the references it
// follows, the node classes and ids it accepts, and the standard presets (type hierarchies, the
// role set). Pure data, shared by the pickers and the value editors that host them.

export const hasSubtypeId = "i=45";

export interface ConstraintRoot {
  nodeId: string;
  browseName: string;
  displayName: string;
  nodeClass: number;
  typeDefinitionId?: string;
}

export interface NodeSelectionConstraint {
  root?: ConstraintRoot;
  referenceTypeId?: string;
  nodeClasses?: readonly number[];
  allowedNodeIds?: readonly string[];
  excludeRoot?: boolean;
}

function typeRoot(nodeId: string, name: string, nodeClass: number): ConstraintRoot {
  return { nodeId, browseName: "0:" + name, displayName: name, nodeClass };
}

function typePreset(nodeId: string, name: string, rootClass: number, nodeClass: number): NodeSelectionConstraint {
  return { root: typeRoot(nodeId, name, rootClass), referenceTypeId: hasSubtypeId, nodeClasses: [nodeClass] };
}

export const nodeSelectionPresets = {
  References: typePreset("i=31", "References", 32, 32),
  HierarchicalReferences: typePreset("i=33", "HierarchicalReferences", 32, 32),
  BaseObjectType: typePreset("i=58", "BaseObjectType", 8, 8),
  BaseVariableType: typePreset("i=62", "BaseVariableType", 16, 16),
  BaseDataType: typePreset("i=24", "BaseDataType", 64, 64),
  BaseEventType: typePreset("i=2041", "BaseEventType", 8, 8),
  ObjectsAndViews: { nodeClasses: [1, 128] },
  Roles: {
    root: { nodeId: "i=15606", browseName: "0:RoleSet", displayName: "Roles", nodeClass: 1 },
    nodeClasses: [1],
    excludeRoot: true,
  },
} satisfies Record<string, NodeSelectionConstraint>;

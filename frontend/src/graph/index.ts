// The graph feature's public module.
export { referenceLabel, referenceSections } from "./graph-model";
export { GraphRepository, browseReferences } from "./graph-repository";
export { GraphWorkspace } from "./graph-workspace";
export type {
  GraphBridge,
  GraphLayout,
  GraphReference,
  GraphSnapshot,
  NodeRecord,
  NodeSummary,
  ReferenceSection,
  ReferenceType,
  VisibleEdge,
  VisibleNode,
} from "./graph-model";
export { graphNodeHeight, handleSides } from "./graph-geometry";
export { layoutGraph, restrictLayout } from "./graph-layout";
// The workbench loads this module on demand and takes `GraphPane` from it; the sheet export is
// loaded by the pane itself on first use, so only its types are named here.
export { GraphPane } from "./GraphPane";
export type { GraphPaneProps, GraphShowRequest } from "./GraphPane";
export type { GraphExportColors, GraphExportFormat } from "./graph-export";

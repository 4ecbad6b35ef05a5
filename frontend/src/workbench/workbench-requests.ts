// What the main window's parts ask of each other: a node to monitor, a monitored item to create
// in the DataChange pane, a node dialog to open.
import type { ReferenceEntry } from "./NodeDetailPane";

export interface MonitorTarget {
  nodeId: string;
  browseName: string;
  displayName: string;
  nodeClass: number;
}

export interface MonitorRequest {
  revision: number;
  node: MonitorTarget;
  attributeId: number;
}


export type NodeDialog =
  | { kind: "add-node" | "add-reference" | "delete-node"; node: MonitorTarget }
  | { kind: "call"; node: MonitorTarget; objectId?: string }
  | { kind: "delete-reference"; sourceNodeId: string; reference: ReferenceEntry };

// Nodes dragged out of the address-space tree travel as JSON text under their own type, so a
// drop target can tell a node from any other text a user drags in.
//
// WebKit shows a type of its own making only to pages of the origin that set it, and every
// window of the program is its own origin: a detached window sees only the "text/plain" node id
// of a tree drag. The main window therefore also tells the detached windows which node it is
// dragging (the relayed node), and such a window takes a drop without the node type only when
// its text is that node's id. Text dragged in from any other program stays text.
import { normalizeNodeId } from "../shared/node-id";

export const nodeDragType = "application/x-xq-address-space-node";
const textType = "text/plain";

export interface NodeDragPayload {
  readonly nodeId: string;
  readonly browseName: string;
  readonly displayName: string;
  readonly nodeClass: number;
}

/** The drag data a drop target can read: a browser's DataTransfer fits. */
export interface NodeDragData {
  readonly types: ArrayLike<string> | Iterable<string>;
  getData(type: string): string;
}

export function encodeNodeDrag(payload: NodeDragPayload): string {
  const { nodeId, browseName, displayName, nodeClass } = payload;
  return JSON.stringify({ nodeId, browseName, displayName, nodeClass });
}

/** The node a parsed value describes, with only the four fields kept; else undefined. */
export function nodeDragPayloadOf(value: unknown): NodeDragPayload | undefined {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return undefined;
  const { nodeId, browseName, displayName, nodeClass } = value as Record<string, unknown>;
  if (typeof nodeId !== "string" || nodeId === "") return undefined;
  if (typeof browseName !== "string" || typeof displayName !== "string") return undefined;
  if (typeof nodeClass !== "number" || !Number.isFinite(nodeClass)) return undefined;
  return { nodeId: normalizeNodeId(nodeId), browseName, displayName, nodeClass };
}

// Drag data can come from any page or program, so everything is checked and only the four
// fields are kept.
export function decodeNodeDrag(text: string): NodeDragPayload | undefined {
  try {
    return nodeDragPayloadOf(JSON.parse(text));
  } catch {
    return undefined;
  }
}

/**
 * Whether a drag may be a node, judged from its types alone (all a page sees before the drop):
 * the node type, or text while another window of the program says it drags a node.
 */
export function dragMayCarryNode(types: NodeDragData["types"], relayed?: NodeDragPayload): boolean {
  const listed = Array.from(types);
  return listed.includes(nodeDragType) || (relayed !== undefined && listed.includes(textType));
}

/**
 * What a drop carries: "none" when it is not a node drag at all, undefined when it has the node
 * type but its data cannot be read, else the node.
 */
export function droppedNode(data: NodeDragData, relayed?: NodeDragPayload): NodeDragPayload | undefined | "none" {
  const types = Array.from(data.types);
  if (types.includes(nodeDragType)) return decodeNodeDrag(data.getData(nodeDragType));
  if (relayed === undefined || !types.includes(textType)) return "none";
  const text = data.getData(textType).trim();
  return text !== "" && normalizeNodeId(text) === relayed.nodeId ? relayed : "none";
}
